// A voice's samples as the tone generator interpolates them, against each frame worked out alone from its position
// and phase: waves read where they lie in wave memory and through fetched windows, loops that wrap within a
// sub-block (short and long, across the ends of the base and extra regions), waves that end mid-block, sub-blocks of
// odd lengths, and the first pass, which reads its first sample as 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"
#include "synth/mu2000/tone_generator/interpolation_wide.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/wave_memory.hpp"

namespace smu2000 {
namespace {

using testing::synthetic_wave_memory;
using testing::tone_generator_rig;

int32_t cubic_alone(const std::array<int16_t, 4>& s, int32_t t) {
    const interp_weight_tables& w = interp_weights();
    const auto u = size_t(t), v = size_t(2047 - t);
    const int32_t acc = w.w1[v] * s[1] + w.w1[u] * s[2] - w.w0[v] * s[0] - w.w0[u] * s[3];
    return std::clamp(acc >> 10, -32768, 32767);
}

// Sample p of a forward 16-bit wave at the word address, read word by word from the memory as the tests wrote it:
// the low half of word p / 2 for an even p, the high half for an odd one; base-region addresses wrap.
int16_t forward_sample(const synthetic_wave_memory& waves, uint32_t address, int64_t p) {
    const int64_t word = int64_t(address) + (p >= 0 ? p / 2 : -((-p + 1) / 2));
    const uint32_t value = waves.word(uint32_t(word) & (synthetic_wave_memory::base_words - 1));
    return static_cast<int16_t>((p & 1) != 0 ? value >> 16 : value & 0xFFFF);
}

struct wave_case {
    const char* name;
    int32_t format;
    uint32_t address;
    int32_t loop_length;
    uint32_t start_offset;
    bool reverse;
    bool one_shot;
    uint16_t pitch;
    uint16_t lfo;
};

constexpr uint32_t base_end = synthetic_wave_memory::base_words;
constexpr uint32_t near_base_end = base_end - 700;
constexpr uint32_t extra_start = 0x1000000;
constexpr uint32_t extra_end = extra_start + synthetic_wave_memory::extra_words;

// Loop lengths around the longest window shared over a wrap, pitches that wrap several times a sub-block, an LFO
// that moves the pitch frame by frame.
const wave_case wave_cases[] = {
    {"a short forward loop wrapping often", 0, 0x10000, 64, 0, false, false, 3500, 0},
    {"a forward loop whose wrap spans 132 samples", 0, 0x10000, 128, 0, false, false, 2600, 0},
    {"a forward loop whose wrap spans more", 0, 0x10001, 140, 7, false, false, 3500, 0x4A40},
    {"a long forward loop across the base region's end", 0, near_base_end, 3000, 100, false, false, 2048, 0x4520},
    {"a short forward loop across the base region's end", 0, base_end - 20, 64, 0, false, false, 3500, 0},
    {"a short 12-bit loop across the base region's end", 1, base_end - 20, 61, 0, false, false, 3400, 0},
    {"a mirrored 16-bit wave", 0, 0x20000, 900, 0, true, false, 2400, 0x4630},
    {"a 12-bit loop", 1, 0x30000, 100, 0, false, false, 3000, 0x4830},
    {"a 12-bit loop of odd length wrapping often", 1, 0x30001, 61, 3, false, false, 3400, 0},
    {"a 12-bit loop across the base region's end", 1, near_base_end, 3000, 100, false, false, 2048, 0x4520},
    {"a 12-bit wave from below the extra region's start", 1, extra_start + 4, 500, 30, false, false, 300, 0},
    {"an 8-bit loop across the extra region's end", 2, extra_end - 300, 3000, 50, false, false, 2900, 0x4630},
    {"an 8-bit loop longer than the shared window", 2, 0x40000, 200, 0, false, false, 3300, 0},
    {"a forward wave that ends", 0, 0x50000, 700, 0, false, true, 2048, 0},
    {"a mirrored one-shot wave", 0, 0x50000, 600, 5, true, true, 1800, 0},
    {"a slow 16-bit wave, its first pass over several frames", 0, 0x60000, 700, 0, false, false, 0x3A00, 0},
    {"a slow 8-bit wave, its first pass over several frames", 2, 0x60000, 700, 0, false, false, 0x3A00, 0},
};

void write_wave(synthetic_wave_memory& waves, const wave_case& c) {
    // Samples on both sides of the loop's start, which a mirrored wave reads backwards from.
    const uint32_t before = (uint32_t(c.loop_length) + c.start_offset + 16 + 7) & ~7u;
    std::vector<int16_t> samples(size_t(2 * before));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(int32_t((i * 7919) % 60001) - 30000);
    const uint32_t bits = c.format == 0 ? 16 : c.format == 1 ? 12 : 8;
    const uint32_t first = c.address - before * bits / 32;
    if (c.format == 0) {
        // Word by word, so that a wave across the base region's end wraps to its start as the reads do.
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
            const uint32_t word = (first + uint32_t(i / 2)) & (synthetic_wave_memory::base_words - 1);
            waves.put_word(word, uint16_t(samples[i]) | uint32_t(uint16_t(samples[i + 1])) << 16);
        }
    } else if (c.format == 1) {
        waves.put_12bit(first, samples);
    } else {
        waves.put_8bit(first, samples);
    }
}

TEST(VoiceInterpolation, EachFrameMatchesItsFourSamplesTakenAlone) {
    constexpr std::array<int32_t, 14> sub_blocks = {1, 2, 3, 5, 7, 8, 9, 13, 16, 17, 31, 32, 4, 11};
    for (const wave_case& c : wave_cases) {
        SCOPED_TRACE(c.name);
        tone_generator_rig rig;
        write_wave(rig.waves(), c);
        tone_generator& tg = rig.tg();
        rig.set_wave(0, c.address, c.loop_length, c.format, c.start_offset);
        if (c.one_shot) tg.write_register(0, start_offset_hi_reg, uint16_t(1 << 14 | (c.start_offset >> 16 & 0xFF)));
        if (c.reverse) tg.write_register(0, loop_length_hi_reg, uint16_t(0x8000 | (c.loop_length >> 16 & 0xFF)));
        rig.set_plain_envelope(0);
        tg.write_register(0, pitch_reg, c.pitch);
        tg.write_register(0, lfo_reg, c.lfo);
        rig.key_on(0);
        uint32_t clock = 0;
        int32_t compared = 0;
        int32_t first_passes = 0;
        bool ended = false;
        for (int32_t block = 0; block < 60 && !ended; ++block) {
            const int32_t frames = sub_blocks[size_t(block) % sub_blocks.size()];
            voice_plan plan;
            tg.plan_voice(0, frames, clock, plan);
            group_buffer buffer;
            const int32_t rendered = tg.finish_voice(0, frames, plan, 0, buffer);
            clock += uint32_t(frames);
            ended = plan.steps.end_frame >= 0;
            if (plan.was_ended) continue;
            const int32_t end = plan.steps.end_frame >= 0 ? plan.steps.end_frame + 1 : rendered;
            // On the first pass, the frames up to the first wrap read the sub-block's first sample as 0.
            const auto wrap = std::find(plan.steps.wrapped.begin(), plan.steps.wrapped.begin() + end, uint8_t{1});
            const int32_t zeroed = plan.first_pass ? int32_t(wrap - plan.steps.wrapped.begin()) : -1;
            first_passes += plan.first_pass;
            int32_t y = 0;
            for (int32_t j = 0; j < rendered; ++j) {
                if (j < end) {
                    const int64_t p = plan.steps.position(j);
                    std::array<int16_t, 4> taps{};
                    if (c.format == 0 && !c.reverse) {
                        for (int32_t k = 0; k < 4; ++k) taps[size_t(k)] = forward_sample(rig.waves(), c.address, p + k);
                    } else {
                        tg.fetch_samples(0, p, 4, taps.data());
                    }
                    for (int32_t k = 0; k < 4 && j <= zeroed; ++k) {
                        if (p + k == plan.steps.position(0)) taps[size_t(k)] = 0;
                    }
                    y = cubic_alone(taps, plan.steps.phase[size_t(j)]);
                }
                ASSERT_EQ(buffer.sample[0][size_t(j)], float(y) * 0x1p-17f) << "block " << block << " frame " << j;
                ++compared;
            }
        }
        EXPECT_GT(compared, 100);
        EXPECT_GT(first_passes, 0);
    }
}

// A write to a register that moves a voice onto another wave, or turns it round, once the voice has read its wave
// where it lies: from then on it sounds as a generator that looks every wave up again (as a newly attached wave
// memory makes it), and not as before the write.
struct wave_move {
    const char* name;
    int32_t format;
    int32_t reg;
    uint16_t value;
};

TEST(VoiceInterpolation, AWriteThatMovesTheWaveIsReadFromTheNewWave) {
    constexpr uint32_t first_wave = 0x10000, second_wave = 0x18000, third_wave = 0x20000;
    constexpr int32_t loop = 2048;
    // Each wave's codes lie past its samples.
    constexpr uint32_t codes_after = 4 * loop;
    const wave_move moves[] = {
        {"the address's low word", 0, wave_address_lo_reg, uint16_t(second_wave)},
        {"the address's high word, its upper bits", 0, wave_address_hi_reg, uint16_t(third_wave >> 16)},
        {"the address's high word, its format", 0, wave_address_hi_reg, uint16_t(2 << 14 | first_wave >> 16)},
        {"the loop length's high word, its direction", 0, loop_length_hi_reg, 0x8000},
        {"a compressed wave's address", 3, wave_address_lo_reg, uint16_t(second_wave + codes_after)},
    };
    for (const wave_move& m : moves) {
        SCOPED_TRACE(m.name);
        std::array<tone_generator_rig, 3> rigs;  // moved, moved and looked up again, not moved
        for (tone_generator_rig& rig : rigs) {
            for (const uint32_t at : {first_wave, second_wave, third_wave}) {
                // Samples from a loop's length before each wave on, which a mirrored wave reads backwards from.
                std::vector<int16_t> samples(size_t(4 * loop));
                for (size_t i = 0; i < samples.size(); ++i) {
                    samples[i] = int16_t(int32_t((i * 7919 + at) % 50001) - 25000);
                }
                rig.waves().put_16bit(at - loop / 2, samples);
                std::vector<uint8_t> codes(size_t(2 * loop));
                for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t((i * 37 + at / 0x1000) % 251);
                if (at != third_wave) rig.waves().put_codes(at + codes_after, codes);
            }
            const uint32_t start = m.format == 3 ? first_wave + codes_after : first_wave;
            rig.set_wave(0, start, loop, m.format);
            rig.set_plain_envelope(0);
            rig.route_to_all_buses(0);
            rig.tg().write_register(0, pitch_reg, 0x0180);
            rig.key_on(0);
            rig.render(200);
        }
        for (size_t r = 0; r < 2; ++r) rigs[r].tg().write_register(0, m.reg, m.value);
        rigs[1].tg().attach_wave_memory(rigs[1].waves().base(), rigs[1].waves().extra());
        const std::vector<float> moved = rigs[0].render(300);
        EXPECT_EQ(moved, rigs[1].render(300));
        EXPECT_NE(moved, rigs[2].render(300));
    }
}

TEST(VoiceInterpolation, PositionRangesAndBoundsFindTheEndsWhereverTheyLie) {
    if (!interpolation_wide_supported()) GTEST_SKIP() << "no AVX2 on this machine";
    for (int32_t count = 1; count <= 32; ++count) {
        for (int32_t at = 0; at < count; ++at) {
            SCOPED_TRACE(::testing::Message() << count << " positions, the ends at " << at);
            // A rising run that wraps to below its start, far from 0: the lowest and highest land by turns on every
            // frame, with extreme values past the count that must not be taken.
            const int64_t base = int64_t(1) << 40;
            std::array<int32_t, 40> offset{};
            offset.fill(INT32_MAX);
            for (int32_t j = 0; j < count; ++j) offset[size_t(j)] = -5 + j;
            offset[size_t(at)] = at % 2 == 0 ? -(1 << 30) : 1 << 30;
            const int64_t lowest = base + *std::min_element(offset.begin(), offset.begin() + count);
            const int64_t highest = base + *std::max_element(offset.begin(), offset.begin() + count);
            const position_range range = position_range_wide(base, offset.data(), count);
            EXPECT_EQ(range.lowest, lowest);
            EXPECT_EQ(range.highest, highest);
            for (size_t j = size_t(count); j < offset.size(); ++j) offset[j] = INT32_MIN;
            const position_range again = position_range_wide(base, offset.data(), count);
            EXPECT_EQ(again.lowest, lowest);
            EXPECT_EQ(again.highest, highest);
            // Within bounds that take the ends exactly, not within bounds one short at either end; bounds further
            // from the base than 32 bits reach hold all or none.
            EXPECT_TRUE(positions_within_wide(base, offset.data(), count, lowest, highest));
            EXPECT_FALSE(positions_within_wide(base, offset.data(), count, lowest + 1, highest));
            EXPECT_FALSE(positions_within_wide(base, offset.data(), count, lowest, highest - 1));
            const int64_t far = int64_t(1) << 35;
            EXPECT_TRUE(positions_within_wide(base, offset.data(), count, base - far, base + far));
            EXPECT_FALSE(positions_within_wide(base, offset.data(), count, base + far, base + 2 * far));
            EXPECT_FALSE(positions_within_wide(base, offset.data(), count, base - 2 * far, base - far));
        }
    }
}

}  // namespace
}  // namespace smu2000
