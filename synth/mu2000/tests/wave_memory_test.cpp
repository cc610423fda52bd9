// Wave memory: region resolution, the four sample formats, mirroring, the compressed decoder and interpolation.
#include "synth/mu2000/tone_generator/wave_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"
#include "synth/mu2000/tone_generator/decoder_lanes.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

using testing::tone_generator_rig;

std::vector<int16_t> fetch(tone_generator& tg, int32_t voice, int64_t p, int32_t count) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    tg.fetch_samples(voice, p, count, out.data());
    return out;
}

TEST(WaveFormats, SixteenBitSamplesAtAnOddPositionStartAtByteTwo) {
    tone_generator_rig rig;
    rig.waves().put_word(0x100, 0x44332211);
    rig.waves().put_word(0x101, 0x88776655);
    rig.set_wave(0, 0x100, 100, 0);
    EXPECT_EQ(fetch(rig.tg(), 0, 1, 2), (std::vector<int16_t>{0x4433, int16_t(0x6655)}));
    EXPECT_EQ(fetch(rig.tg(), 0, 0, 1), (std::vector<int16_t>{0x2211}));
}

TEST(WaveFormats, TwelveBitSamplesPackEightToThreeWords) {
    // Codes 0x001, 0x002, ... at bit offsets 0, 12, 24 (across words 0 and 1), 36, ...; the ninth starts word 3.
    tone_generator_rig rig;
    std::vector<int16_t> samples;
    for (int32_t i = 1; i <= 9; ++i) samples.push_back(int16_t(i << 4));
    rig.waves().put_12bit(0x200, samples);
    EXPECT_EQ(rig.waves().word(0x200), 0x001u | 0x002u << 12 | 0x003u << 24);
    EXPECT_EQ(rig.waves().word(0x203) & 0xFFF, 9u);
    rig.set_wave(0, 0x200, 100, 1);
    EXPECT_EQ(fetch(rig.tg(), 0, 0, 9), samples);
    EXPECT_EQ(fetch(rig.tg(), 0, 2, 1), (std::vector<int16_t>{3 << 4}));
    std::vector<int16_t> negative = {-32768, -16, 32752};
    rig.waves().put_12bit(0x300, negative);
    rig.set_wave(1, 0x300, 100, 1);
    EXPECT_EQ(fetch(rig.tg(), 1, 0, 3), negative);
}

TEST(WaveFormats, EightBitSamplesAreTheHighByte) {
    tone_generator_rig rig;
    rig.waves().put_word(0x400, 0x00017F80);
    rig.set_wave(0, 0x400, 100, 2);
    EXPECT_EQ(fetch(rig.tg(), 0, 0, 3), (std::vector<int16_t>{-32768, 32512, 256}));
}

// Long forward reads from every start within a word and of lengths around the eight- and sixteen-sample steps
// give the samples as written.
TEST(WaveFormats, LongForwardReadsOfTwelveAndEightBitSamplesGiveEverySample) {
    tone_generator_rig rig;
    std::vector<int16_t> twelve, eight;
    for (int32_t i = 0; i < 96; ++i) {
        twelve.push_back(int16_t(((i * 2731 + 977) & 0xFFF) << 4));
        eight.push_back(int16_t(((i * 89 + 13) & 0xFF) << 8));
    }
    rig.waves().put_12bit(0x800, twelve);
    rig.waves().put_8bit(0x900, eight);
    rig.set_wave(0, 0x800, 1000, 1);
    rig.set_wave(1, 0x900, 1000, 2);
    for (const int32_t start : {0, 1, 2, 3, 8}) {
        for (const int32_t count : {10, 11, 12, 16, 17, 27, 40, 64}) {
            SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
            const auto from = size_t(start);
            EXPECT_EQ(fetch(rig.tg(), 0, start, count),
                      std::vector<int16_t>(twelve.begin() + from, twelve.begin() + from + size_t(count)));
            EXPECT_EQ(fetch(rig.tg(), 1, start, count),
                      std::vector<int16_t>(eight.begin() + from, eight.begin() + from + size_t(count)));
        }
    }
}

TEST(WaveMemory, ReadsCrossIntoTheExtraRegionAndWrapInTheBase) {
    tone_generator_rig rig;
    auto& w = rig.waves();
    w.put_word(0x7FFFFE, 0x00020001);
    w.put_word(0x7FFFFF, 0x00040003);
    w.put_word(0x1000000, 0x00060005);
    w.put_word(0x1000001, 0x00080007);
    w.put_word(0x100000, 0x0000BEEF);
    rig.set_wave(0, 0xFFFFFE, 100, 0);
    EXPECT_EQ(fetch(rig.tg(), 0, 0, 8), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    rig.set_wave(1, 0x1100000, 100, 0);
    EXPECT_EQ(fetch(rig.tg(), 1, 0, 1), (std::vector<int16_t>{int16_t(0xBEEF)}));
    // The end of the extra region runs on into the base region at the same address's wrap.
    w.put_word(0x10FFFFF, 0x0000000A);
    rig.set_wave(2, 0x10FFFFF, 100, 0);
    EXPECT_EQ(fetch(rig.tg(), 2, 0, 3), (std::vector<int16_t>{10, 0, int16_t(0xBEEF)}));
}

TEST(WaveMemory, AMirroredWaveReadsBackwardsFromTwoPastThePosition) {
    tone_generator_rig rig;
    std::vector<int16_t> ramp;
    for (int32_t i = 0; i < 16; ++i) ramp.push_back(int16_t(100 + i));
    rig.waves().put_16bit(0x500, ramp);
    rig.set_wave(0, 0x500, 100, 0);
    rig.tg().write_register(0, loop_length_hi_reg, 0x8000);  // reverse, loop length 0x00XXXX from register 15
    EXPECT_EQ(fetch(rig.tg(), 0, -5, 3), (std::vector<int16_t>{107, 106, 105}));
    // At key-on (position -start_offset - 1) the first output sample s1 is the physical sample start_offset + 2.
    rig.set_wave(1, 0x500, 100, 0, 4);
    rig.tg().write_register(1, loop_length_hi_reg, 0x8000);
    rig.set_plain_envelope(1);
    rig.key_on(1);
    group_buffer buffer;
    rig.tg().control_voice(1, 1, 0, 0, buffer);
    EXPECT_EQ(buffer.sample[0][0], float(100 + 4 + 2) / 131072.0f);
}

// Codes for a compressed wave, each masked to 9Fh, from a small generator whose state runs on from call to call.
std::vector<uint8_t> looped_codes(size_t count, uint32_t& seed) {
    std::vector<uint8_t> codes(count);
    for (uint8_t& c : codes) {
        seed = seed * 1103515245u + 12345u;
        c = uint8_t(seed >> 24 & 0x9F);
    }
    return codes;
}

// A format-3 voice whose code bytes are given, decoded from its first sample.
struct compressed_voice {
    compressed_voice(std::vector<uint8_t> codes, int32_t shift, int32_t predictor) {
        rig.waves().put_codes(0x600, codes);
        rig.set_wave(0, 0x600, 1000, 3);
        rig.tg().write_register(0, wave_address_hi_reg, uint16_t(3 << 14 | shift << 11 | predictor << 9));
        rig.tg().voice(0).decode_index = 0;
    }
    std::vector<int16_t> decode(int64_t last) {
        std::vector<int16_t> out(64);
        out.resize(size_t(rig.tg().decode_compressed(0, last, out.data(), 64)));
        return out;
    }
    tone_generator_rig rig;
};

TEST(CompressedFormat, CodesStepTheSampleWithTheirDeltas) {
    compressed_voice v({0x80, 0x81, 0x05, 0x20, 0x60, 0xFF}, 0, 3);
    // 0x80 +136, 0x81 -1, 5 +5, 0x20 +32, 0x60 +224, 0xFF -472.
    EXPECT_EQ(v.decode(5), (std::vector<int16_t>{136, 135, 140, 172, 396, -76}));
    EXPECT_EQ(v.decode(4), (std::vector<int16_t>{})) << "decodes only forwards";
}

TEST(CompressedFormat, TheShiftScalesAndTheCeilingClamps) {
    // Shift 3: steps of 472 x 8; the ceiling 32768 - 8 = 32760.
    compressed_voice v(std::vector<uint8_t>(12, 0x7F), 3, 3);
    const auto out = v.decode(11);
    EXPECT_EQ(out[0], 472 * 8);
    EXPECT_EQ(out[8], 32760);
    EXPECT_EQ(out[11], 32760);
    compressed_voice down(std::vector<uint8_t>(12, 0xFF), 3, 3);
    EXPECT_EQ(down.decode(11)[11], -32768);
}

TEST(CompressedFormat, PredictorTwoPredictsHalfTheLastStep) {
    compressed_voice v({10, 10, 0}, 0, 2);
    const auto out = v.decode(1);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 10 + 10 + 5) << "the step of 10 predicts 5";
    EXPECT_EQ(v.rig.tg().voice(0).decode_pred, 7) << "the step of 15 predicts 7, 1 left over";
    EXPECT_EQ(v.rig.tg().voice(0).decode_residue, 1);
    EXPECT_EQ(v.decode(2), (std::vector<int16_t>{25 + 7 + 0}));
}

struct lane_case {
    int32_t shift;
    int32_t predictor;
    int32_t count;
    int32_t residue;  // left by an earlier predictor: one without a predictor keeps it
};

using lane_cases = std::span<const lane_case, 8>;

// Decoders side by side give each lane what one decoder alone gives: every sample shift and predictor, lanes of
// different lengths (the shorter keep their state while the longer run on), the ceiling and floor reached, every
// code, and codes read backwards among lanes read forwards; or every lane forwards, whose rows are read as they lie.
void expect_side_by_side_as_alone(lane_cases cases, bool odd_lanes_backwards) {
    SCOPED_TRACE(odd_lanes_backwards ? "odd lanes backwards" : "every lane forwards");
    decoder_lane_set set;
    std::vector<std::vector<int16_t>> alone;
    std::vector<std::array<int32_t, 3>> alone_state;
    std::vector<std::vector<uint8_t>> forwards(8), backwards(8);
    std::array<lane_codes, 8> lane_code{};
    std::array<std::array<int16_t, decode_ahead_samples>, 8> rows{};
    uint32_t seed = 99;
    for (size_t l = 0; l < 8; ++l) {
        const lane_case& c = cases[l];
        std::vector<uint8_t> codes(decode_ahead_samples);
        for (size_t j = 0; j < codes.size(); ++j) {
            seed = seed * 1103515245u + 12345u;
            // Runs of large steps of one sign reach the clamps; the rest wander. Lanes 0 and 5 go through every
            // code.
            codes[j] = uint8_t((seed >> 16) % 3 == 0 ? (l % 2 ? 0x7F : 0xFF) : seed >> 24);
            if (l == 0 || l == 5) codes[j] = uint8_t(j + (l == 0 ? 128 : 0));
        }
        // Odd lanes may read their codes backwards from the last; both have the slack the lanes may read past them.
        forwards[l] = codes;
        forwards[l].resize(codes.size() + decoder_code_slack, 0xFF);
        backwards[l].assign(decoder_code_slack, 0xFF);
        backwards[l].insert(backwards[l].end(), codes.rbegin(), codes.rend());
        lane_code[l] = l % 2 && odd_lanes_backwards ? lane_codes{backwards[l].data() + backwards[l].size() - 1, 1}
                                                    : lane_codes{forwards[l].data(), 0};
        compressed_voice v(codes, c.shift, c.predictor);
        v.rig.tg().voice(0).decode_residue = c.residue;
        std::vector<int16_t> out(size_t(std::max(c.count, 1)));
        out.resize(size_t(v.rig.tg().decode_compressed(0, c.count - 1, out.data(), decode_ahead_samples)));
        alone.push_back(out);
        const tg_voice& voice = v.rig.tg().voice(0);
        alone_state.push_back({voice.decode_prev, voice.decode_pred, voice.decode_residue});
        set.sample_shift[l] = c.shift;
        set.predictor_shift[l] = 3 - c.predictor;
        set.prev[l] = 0;
        set.pred[l] = 0;
        set.residue[l] = c.residue;
        set.count[l] = c.count;
    }
    fill_lane_deltas(set, lane_code);
    run_decoder_lanes(set);
    store_lane_samples(set, {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(),
                             rows[5].data(), rows[6].data(), rows[7].data()});
    for (size_t l = 0; l < 8; ++l) {
        SCOPED_TRACE(l);
        const std::vector<int16_t> side_by_side(rows[l].begin(), rows[l].begin() + cases[l].count);
        EXPECT_EQ(side_by_side, alone[l]);
        EXPECT_EQ((std::array<int32_t, 3>{set.prev[l], set.pred[l], set.residue[l]}), alone_state[l]);
    }
}

TEST(CompressedFormat, DecodersSideBySideMatchOneDecoderAlone) {
    if (!decoder_lanes_supported()) GTEST_SKIP() << "this machine decodes one voice at a time";
    // A lane without codes among the rest; then sample shift 6, whose lane was the one without codes, at each
    // predictor and clamped with the other shifts beside it.
    const lane_case with_an_empty_lane[] = {{0, 0, 128, 0}, {1, 1, 100, 0}, {2, 2, 37, 0}, {3, 3, 1, 5},
                                            {4, 0, 64, 0},  {5, 1, 128, 0}, {7, 3, 90, 3}, {6, 2, 0, 0}};
    const lane_case shift_six[] = {{6, 0, 128, 0}, {6, 1, 77, 0},  {6, 2, 128, 0}, {6, 3, 50, 2},
                                   {7, 0, 128, 0}, {0, 3, 128, 1}, {1, 2, 9, 0},   {5, 0, 128, 0}};
    for (const lane_cases cases : {lane_cases(with_an_empty_lane), lane_cases(shift_six)}) {
        expect_side_by_side_as_alone(cases, true);
        expect_side_by_side_as_alone(cases, false);
    }
}

TEST(CompressedFormat, ALongLoopedNoteDecodesAcrossItsLoopPoint) {
    // The decoder continues over the loop wrap with its state; the loop holds codes of +1.
    tone_generator_rig rig;
    rig.waves().put_codes(0x700, std::vector<uint8_t>(64, 1));
    rig.set_wave(0, 0x700, 64, 3);
    rig.tg().write_register(0, wave_address_hi_reg, uint16_t(3 << 14 | 3 << 9));
    rig.set_plain_envelope(0);
    rig.key_on(0);
    group_buffer buffer;
    for (uint32_t c = 0; c < 10; ++c) rig.tg().control_voice(0, 32, 32 * c, 0, buffer);
    // 320 frames read positions up to 320 - 1 + 3 in the loop of 64: the decoder stands past its last sample.
    EXPECT_EQ(rig.tg().voice(0).decode_index - 1, rig.tg().voice(0).position + 2);
    EXPECT_GT(buffer.sample[0][31], 0.0f);
}

struct code_place {
    const char* name;
    uint32_t address;
};

// The decoder reads a compressed wave's codes where they lie in one piece of wave memory and fetches those of a
// sub-block whose words run on into the next piece: the same looped codes sound the same inside one piece as across
// the base region's end (wrapping to its start), across the extra region's end (running on into the base region)
// and from below the extra region's start, pitched up so that each sub-block takes about two codes a frame.
TEST(CompressedFormat, CodesAcrossTwoPiecesOfWaveMemorySoundAsInOne) {
    constexpr int32_t loop = 3001;
    constexpr uint32_t base_end = testing::synthetic_wave_memory::base_words;
    constexpr uint32_t extra_start = 0x1000000;
    constexpr uint32_t extra_end = extra_start + testing::synthetic_wave_memory::extra_words;
    const code_place places[] = {{"inside the base region", 0x200000},
                                 {"across the base region's end", base_end - 301},
                                 {"across the extra region's end", extra_end - 299},
                                 {"from below the extra region's start", extra_start - 300}};
    uint32_t seed = 7;
    const std::vector<uint8_t> codes = looped_codes(loop + 64, seed);
    std::vector<std::vector<float>> outs;
    for (const code_place& place : places) {
        tone_generator_rig rig;
        rig.waves().put_codes(place.address, codes);
        rig.set_wave(0, place.address, loop, 3);
        rig.tg().write_register(0, wave_address_hi_reg, uint16_t(3 << 14 | 2 << 11 | 1 << 9 | (place.address >> 16)));
        rig.set_plain_envelope(0);
        rig.route_to_all_buses(0);
        rig.tg().write_register(0, pitch_reg, 0x0400);
        rig.key_on(0);
        outs.push_back(rig.render(4000));
    }
    for (size_t p = 1; p < outs.size(); ++p) {
        SCOPED_TRACE(places[p].name);
        EXPECT_EQ(outs[p], outs[0]);
    }
    EXPECT_GT(*std::max_element(outs[0].begin(), outs[0].end()), 0.01f);
}

// Two voices decoded side by side whose codes each cross from one piece of wave memory into the next: each keeps its
// own codes, so the pair sounds as the same pair with its codes inside one piece. Both cross in the same sub-block.
TEST(CompressedFormat, TwoVoicesWithCodesAcrossPiecesDecodeTheirOwnCodes) {
    constexpr int32_t loop = 3001;
    constexpr uint32_t base_end = testing::synthetic_wave_memory::base_words;
    constexpr uint32_t extra_end = 0x1000000 + testing::synthetic_wave_memory::extra_words;
    std::array<std::vector<uint8_t>, 2> codes;
    uint32_t seed = 11;
    for (std::vector<uint8_t>& voice_codes : codes) voice_codes = looped_codes(loop + 64, seed);
    const auto render_pair = [&](std::array<uint32_t, 2> addresses) {
        tone_generator_rig rig;
        for (int32_t v = 0; v < 2; ++v) {
            const uint32_t address = addresses[size_t(v)];
            rig.waves().put_codes(address, codes[size_t(v)]);
            rig.set_wave(v, address, loop, 3);
            rig.tg().write_register(v, wave_address_hi_reg, uint16_t(3 << 14 | 2 << 11 | 1 << 9 | (address >> 16)));
            rig.set_plain_envelope(v);
            rig.route_to_all_buses(v);
            rig.tg().write_register(v, pitch_reg, 0x0400);
            rig.key_on(v);
        }
        return rig.render(4000);
    };
    const std::vector<float> inside = render_pair({0x200000, 0x280000});
    EXPECT_EQ(render_pair({base_end - 301, extra_end - 301}), inside);
    EXPECT_GT(*std::max_element(inside.begin(), inside.end()), 0.01f);
}

// More compressed voices in one batch than decode side by side: the lanes a later, smaller set leaves empty store
// nothing into the rows of the voices set before them, so every voice sounds as it does alone.
TEST(CompressedFormat, EveryVoiceOfABatchOfMoreThanEightCompressedSoundsAsAlone) {
    constexpr int32_t voices = 11, loop = 2000;
    std::array<std::vector<uint8_t>, voices> codes;
    uint32_t seed = 23;
    for (std::vector<uint8_t>& voice_codes : codes) voice_codes = looped_codes(loop + 64, seed);
    // Each voice's output, sub-block by sub-block, with every voice keyed on or the one alone.
    const auto outputs = [&](int32_t alone) {
        tone_generator_rig rig;
        for (int32_t v = 0; v < voices; ++v) {
            const auto address = uint32_t(0x200000 + 0x1000 * v);
            rig.waves().put_codes(address, codes[size_t(v)]);
            rig.set_wave(v, address, loop, 3);
            rig.set_plain_envelope(v);
            rig.tg().write_register(v, pitch_reg, uint16_t(0x0200 + 0x40 * v));
            if (alone < 0 || alone == v) rig.key_on(v);
        }
        std::array<std::vector<float>, voices> out;
        mix_buses buses{};
        for (uint32_t clock = 0; clock < 32 * 40; clock += 32) {
            rig.tg().render(32, clock, buses[0], buses[1]);
            for (int32_t v = 0; v < voices; ++v) {
                const auto& row = rig.tg().voice_out(v);
                out[size_t(v)].insert(out[size_t(v)].end(), row.begin(), row.end());
            }
        }
        return out;
    };
    const auto together = outputs(-1);
    for (int32_t v = 0; v < voices; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(together[size_t(v)], outputs(v)[size_t(v)]);
        EXPECT_GT(*std::max_element(together[size_t(v)].begin(), together[size_t(v)].end()), 0.01f);
    }
}

TEST(Interpolation, WeightsFormACubicThatSumsToUnity) {
    const interp_weight_tables& w = interp_weights();
    for (int32_t t = 0; t < 2048; ++t) {
        ASSERT_EQ(w.w1[size_t(2047 - t)] + w.w1[size_t(t)] - w.w0[size_t(2047 - t)] - w.w0[size_t(t)], 1024) << t;
    }
    EXPECT_EQ(w.w1[1023], 576);
    EXPECT_EQ(w.w1[1024], 576);
    EXPECT_EQ(w.w0[1023], 64);
    EXPECT_EQ(w.w0[1024], 64);
    EXPECT_EQ(w.w1[2047], 1024);
    EXPECT_EQ(w.w0[0], 0);
}

TEST(Interpolation, HalfwayWeighsTheFourSamplesAndPhaseZeroGivesTheSecond) {
    // Pitch -1024 (half a sample per frame): the phases alternate 0 and 1024 (fraction 0x4000 >> 4).
    tone_generator_rig rig;
    rig.waves().put_16bit(0x800, std::vector<int16_t>{1000, 2000, 5000, 3000, 7000, 1000, 0, 0});
    rig.set_wave(0, 0x800, 100, 0);
    rig.set_plain_envelope(0);
    rig.tg().write_register(0, pitch_reg, 0x3C00);
    rig.key_on(0);
    group_buffer buffer;
    rig.tg().control_voice(0, 4, 0, 0, buffer);
    const auto& s = buffer.sample[0];
    // Frame 0: position -1, phase 0 -> s1 = 1000. Frame 1: phase 1024 over (0 [first pass], 1000, 2000, 5000).
    EXPECT_EQ(s[0], 1000.0f / 131072.0f);
    EXPECT_EQ(s[1], float((576 * 1000 + 576 * 2000 - 64 * 0 - 64 * 5000) / 1024) / 131072.0f);
    // Frame 3: position 0, phase 1024 over (1000, 2000, 5000, 3000).
    EXPECT_EQ(s[3], float((576 * 2000 + 576 * 5000 - 64 * 1000 - 64 * 3000) / 1024) / 131072.0f);
}

}  // namespace
}  // namespace smu2000
