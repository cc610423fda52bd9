#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/generator/sc55_generator_render.hpp"
#include "synth/sc55/generator/sc55_voice_lanes.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

namespace {

using sc55test::GeneratorRig;

class RandomVoices {
public:
    explicit RandomVoices(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    int32_t signed20() { return int32_t(below(1u << 20)) - (1 << 19); }

    std::vector<uint32_t> bank() {
        std::vector<uint32_t> words(kSc55WaveBankWords);
        for (uint32_t& w : words) w = uint32_t(int32_t(below(1u << 18)) - (1 << 17));
        return words;
    }

    uint16_t rampControl() {
        // Mostly real rate codes, with the tick-gated and exponential kinds well represented.
        static constexpr uint8_t kRates[] = {0x00, 0x0A, 0x2F, 0x5C, 0x7F, 0x8B, 0xAF,
                                             0xB6, 0xC2, 0xD3, 0xE5, 0xF5, 0xFF};
        const uint8_t rate = below(4) == 0 ? uint8_t(below(256)) : kRates[below(sizeof(kRates))];
        return uint16_t(below(256) << 8 | rate);
    }

    void ramp(Sc55Ramp& r) {
        sc55_ramp_set_control(r, rampControl());
        r.current = int32_t(below(0x80000));
    }

    void voice(Sc55Generator& g, uint32_t v) {
        Sc55Voice& voice = g.voices[v];
        const uint32_t bank = below(g.wave_banks.size() + 1);
        voice.wave = bank < g.wave_banks.size() ? g.wave_banks[bank].data() : &sc55_silent_wave_word;
        voice.wave_mask = bank < g.wave_banks.size() ? kSc55WaveAddressMask : 0;
        const bool shortLoop = below(2);
        voice.loop_start = below(1u << 20);
        voice.loop_end = shortLoop ? (voice.loop_start + below(40)) & kSc55WaveAddressMask : below(1u << 20);
        voice.reverse = uint8_t(below(3) == 0);
        if (voice.reverse && shortLoop) voice.loop_end = (voice.loop_start - below(40)) & kSc55WaveAddressMask;
        voice.alternate = uint8_t(below(2));
        voice.backward = uint8_t(voice.alternate && below(2));
        voice.address = shortLoop ? (voice.loop_start + below(20) - 10) & kSc55WaveAddressMask : below(1u << 20);
        voice.phase = uint16_t(below(0x4000));
        voice.pitch_slot = uint8_t(below(128));
        voice.base_sample = signed20();
        voice.filter_low = signed20();
        voice.filter_band = signed20();
        voice.filter_q = below(128);
        voice.filter_high_pass = uint8_t(below(2));
        ramp(voice.amp);
        ramp(voice.level);
        ramp(voice.cutoff);
        for (uint32_t& s : voice.sends) s = below(256);
        voice.running = uint8_t(below(8) != 0);
        voice.report_loop = uint8_t(below(10) == 0);
        voice.loop_reported = 0;
    }

    // Steps below `step_limit` only (e.g. 0x8000: at most two addresses per sample), or any step.
    void generator(Sc55Generator& g, uint32_t step_limit = 0x10000) {
        for (uint16_t& s : g.pitch_steps) {
            const uint32_t kind = below(4);
            s = kind == 0 && step_limit > 0xC000 ? uint16_t(0xC000 + below(0x4000)) : uint16_t(below(step_limit));
        }
        for (uint32_t v = 0; v < kSc55Voices; ++v) voice(g, v);
        for (uint32_t& word : g.active_mask) word = uint32_t(rng_()) | uint32_t(rng_());
    }

private:
    std::mt19937 rng_;
};

void expectSameVoices(const Sc55Generator& a, const Sc55Generator& b) {
    for (uint32_t v = 0; v < kSc55Voices; ++v) {
        SCOPED_TRACE(v);
        const Sc55Voice& x = a.voices[v];
        const Sc55Voice& y = b.voices[v];
        ASSERT_EQ(x.address, y.address);
        ASSERT_EQ(x.phase, y.phase);
        ASSERT_EQ(x.backward, y.backward);
        ASSERT_EQ(x.base_sample, y.base_sample);
        ASSERT_EQ(x.filter_low, y.filter_low);
        ASSERT_EQ(x.filter_band, y.filter_band);
        ASSERT_EQ(x.amp.current, y.amp.current);
        ASSERT_EQ(x.level.current, y.level.current);
        ASSERT_EQ(x.cutoff.current, y.cutoff.current);
        ASSERT_EQ(x.running, y.running);
        ASSERT_EQ(x.loop_reported, y.loop_reported);
    }
}

class Sc55EightLanes : public testing::Test {
protected:
    void SetUp() override {
        if (!sc55_cpu_has_avx2) GTEST_SKIP() << "the processor has no AVX2";
    }
};

TEST_F(Sc55EightLanes, EightLaneKernelMatchesTheOneVoicePathForEveryGroupSize) {
    RandomVoices random(1);
    GeneratorRig lanes;
    sc55_generator_add_wave_bank(lanes.generator(), random.bank());
    GeneratorRig single;
    single.generator().wave_banks = lanes.generator().wave_banks;
    uint16_t ticks[kSc55MaxBlock];
    for (uint32_t k = 0; k < kSc55MaxBlock; ++k) ticks[k] = uint16_t((0x3FFF - k * 3) & 0x3FFF);

    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Low pitches keep every lane within two addresses per sample, where words carry over.
        random.generator(lanes.generator(), round % 3 == 0 ? 0x10000 : round % 3 == 1 ? 0x8000 : 0x4800);
        const uint32_t count = 1 + uint32_t(round % 8);
        uint32_t voices[8];
        for (uint32_t i = 0; i < count; ++i) {
            voices[i] = uint32_t(round * 8 + int(i) * 13) % kSc55Voices;
            lanes.voice(voices[i]).running = 1;
            lanes.voice(voices[i]).report_loop = 0;
        }
        // Same records, re-pointed at the copy's banks.
        single.generator().pitch_steps = lanes.generator().pitch_steps;
        for (uint32_t v = 0; v < kSc55Voices; ++v) {
            Sc55Voice copy = lanes.voice(v);
            for (size_t b = 0; b < lanes.generator().wave_banks.size(); ++b) {
                if (copy.wave == lanes.generator().wave_banks[b].data())
                    copy.wave = single.generator().wave_banks[b].data();
            }
            single.voice(v) = copy;
        }
        const uint32_t samples = 1 + uint32_t(round * 37) % kSc55MaxBlock;
        for (auto* rig : {&lanes, &single}) {
            for (auto& bus : rig->generator().mix) bus.fill(0);
        }
        sc55_render_voices_x8(lanes.generator(), voices, count, samples, ticks);
        for (uint32_t i = 0; i < count; ++i) sc55_render_voice(single.generator(), voices[i], samples, ticks);
        ASSERT_EQ(lanes.generator().mix, single.generator().mix);
        expectSameVoices(lanes.generator(), single.generator());
    }
}

TEST_F(Sc55EightLanes, GeneratorRendersTheSameWithAndWithoutTheEightLanePath) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        RandomVoices random(seed);
        GeneratorRig fast({}, {}, {}, 128);
        sc55_generator_add_wave_bank(fast.generator(), random.bank());
        GeneratorRig plain({}, {}, {}, 128);
        plain.generator().wave_banks = fast.generator().wave_banks;
        plain.generator().allow_x8 = 0;
        Sc55Effects& fx = *fast.generator().effects;
        for (size_t i = 0; i < kSc55EffectOffsets; ++i) fx.offsets[i] = uint16_t(random.below(0x4000));
        for (auto& c : fx.coefficients) c = sc55_decode_effect_coefficient(uint16_t(random.below(0x10000)));
        fx.feedback_ramp.control = 0x40B6;
        *plain.generator().effects = fx;

        random.generator(fast.generator(), seed % 2 ? 0x10000 : 0x6000);
        plain.generator().pitch_steps = fast.generator().pitch_steps;
        plain.generator().active_mask = fast.generator().active_mask;
        for (uint32_t v = 0; v < kSc55Voices; ++v) {
            Sc55Voice copy = fast.voice(v);
            if (copy.wave == fast.generator().wave_banks[3].data()) copy.wave = plain.generator().wave_banks[3].data();
            plain.voice(v) = copy;
        }
        for (int block = 0; block < 60; ++block) {
            SCOPED_TRACE(block);
            const std::vector<Sc55Frame> a = fast.render(128);
            const std::vector<Sc55Frame> b = plain.render(128);
            ASSERT_EQ(a, b);
            ASSERT_EQ(fast.generator().reported_voice, plain.generator().reported_voice);
            fast.generator().reported_voice = -1;
            plain.generator().reported_voice = -1;
        }
        expectSameVoices(fast.generator(), plain.generator());
        EXPECT_EQ(fast.generator().noise, plain.generator().noise);
        EXPECT_EQ(std::memcmp(fast.generator().effects->delay.data(), plain.generator().effects->delay.data(),
                              sizeof(float) * kSc55EffectDelaySize),
                  0);
    }
}

TEST_F(Sc55EightLanes, BanksFarApartGiveTheSameResultAsNearOnes) {
    RandomVoices random(7);
    std::vector<std::vector<uint32_t>> banks = {random.bank(), random.bank()};
    Sc55VoiceLanes lanes{};
    for (int l = 0; l < kSc55Lanes; ++l) {
        lanes.wave[l] = banks[size_t(l % 2)].data();
        lanes.wave_mask[l] = int32_t(kSc55WaveAddressMask);
        lanes.address[l] = int32_t(random.below(1u << 20));
        lanes.loop_start[l] = int32_t(random.below(1u << 20));
        lanes.loop_end[l] = int32_t(random.below(1u << 20));
        lanes.direction[l] = random.below(2) ? 1 : -1;
        lanes.phase[l] = int32_t(random.below(0x4000));
        lanes.step[l] = int32_t(random.below(0x10000));
        lanes.base_sample[l] = random.signed20();
        lanes.filter_q[l] = int32_t(random.below(128));
        for (auto& r : lanes.ramps) {
            r.current[l] = int32_t(random.below(0x80000));
            r.target[l] = int32_t(random.below(256) << 11);
            r.step[l] = 0x2600;
            r.shift[l] = int32_t(random.below(16));
        }
        for (auto& send : lanes.sends) send[l] = int32_t(random.below(256));
    }
    // The word offsets of the second bank from the first, as the eight-lane packing computes them.
    const int64_t apart =
        int64_t(reinterpret_cast<uintptr_t>(banks[1].data()) - reinterpret_cast<uintptr_t>(banks[0].data())) / 4;
    ASSERT_TRUE(apart > INT32_MIN && apart < INT32_MAX - int64_t(kSc55WaveBankWords));
    lanes.base = banks[0].data();
    Sc55VoiceLanes near = lanes;
    near.near_banks = 1;
    for (int l = 0; l < kSc55Lanes; ++l) near.wave_index[l] = l % 2 ? int32_t(apart) : 0;
    Sc55VoiceLanes far = lanes;
    far.near_banks = 0;

    uint16_t ticks[kSc55MaxBlock];
    for (uint32_t k = 0; k < kSc55MaxBlock; ++k) ticks[k] = uint16_t(k);
    std::vector<int32_t> nearBuses(4 * kSc55MaxBlock, 0);
    std::vector<int32_t> farBuses(4 * kSc55MaxBlock, 0);
    const std::array<int32_t, 128> packed = [] {
        std::array<int32_t, 128> rows{};
        for (size_t i = 0; i < rows.size(); ++i) {
            const Sc55InterpRow& row = sc55_interp_table[i];
            rows[i] = int32_t(uint32_t(4096 - row[0]) | uint32_t(row[1]) << 10 | uint32_t(row[2]) << 22);
        }
        return rows;
    }();
    sc55_render_lanes_avx2(near, packed.data(), kSc55MaxBlock, ticks, nearBuses.data(), kSc55MaxBlock);
    sc55_render_lanes_avx2(far, packed.data(), kSc55MaxBlock, ticks, farBuses.data(), kSc55MaxBlock);
    EXPECT_EQ(nearBuses, farBuses);
    EXPECT_NE(nearBuses, std::vector<int32_t>(4 * kSc55MaxBlock, 0));
    EXPECT_EQ(std::memcmp(near.base_sample, far.base_sample, sizeof(near.base_sample)), 0);
    EXPECT_EQ(std::memcmp(near.address, far.address, sizeof(near.address)), 0);
}

}  // namespace
