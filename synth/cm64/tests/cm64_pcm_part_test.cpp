#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"
#include "test_kit/signal_measures.hpp"

namespace {

constexpr uint8_t kPart1 = cm64_kit::kPcmFirstChannel;  // MIDI channel of CM-32P part 1, 0-based
constexpr double kRate = 48000.0;

// A looping triangle of period P played at key n over root 60: (32000 / P) x 2^((n - 60) / 12) Hz.
double pcm_pitch(int period, int key) {
    return 32000.0 / period * std::pow(2.0, (key - 60) / 12.0);
}

class Cm64PcmPart : public cm64_test::ModuleTest {
protected:
    // Lets the effect sequencers of a fresh build finish their start-up (about 60 ms) before notes are measured.
    void settle() { render(9600); }

    void select(uint8_t channel, uint8_t program) {
        send({uint8_t(0xC0 | channel), program});
        render(4800);
    }

    // Holds the note for half a second; the left channel after its onset. The note has faded 200 ms after.
    std::vector<float> play(uint8_t channel, uint8_t key) {
        send({uint8_t(0x90 | channel), key, 100});
        const cm64_test::Stereo out = render(24000);
        send({uint8_t(0x80 | channel), key, 0});
        render(9600);
        return std::vector<float>(out.left.begin() + 4800, out.left.end());
    }
};

}  // namespace

TEST_F(Cm64PcmPart, ACm64BuildsBothPartsWithThirtyTwoVoicesAndTheSecondGeneratorIdle) {
    ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    ASSERT_NE(module().cm32p, nullptr);
    EXPECT_EQ(module().cm32p->state->voice_limit, 32);
    settle();
    // A chord far larger than the limit: voices 0-31 take it, the second generator and its DSP unit stay idle.
    for (uint8_t k = 0; k < 40; ++k) send({uint8_t(0x90 | kPart1), uint8_t(40 + k), 100});
    render(9600);
    const Cm32pPartState& s = *module().cm32p->state;
    EXPECT_EQ(s.active_mask >> 32, 0u);
    EXPECT_EQ(std::popcount(s.active_mask), 32);
    EXPECT_EQ(module().cm32p->sound->generators[1].key_on, 0u);
    EXPECT_TRUE(pdsp_is_idle(module().cm32p->sound->dsp[1]));

    ASSERT_TRUE(cm64_load_card(cm64_kit::pcm_card()));
    EXPECT_EQ(module().cm32p->rom_set->card_present, 1);
    EXPECT_EQ(module().cm32p->state->voice_limit, 32);
    EXPECT_EQ(module().cm32p->clock, 0u);
}

TEST_F(Cm64PcmPart, InternalAndCardTonesSoundAtTheirSamplesPitches) {
    struct Case {
        const char* what;
        uint8_t program;
        int period;
        uint8_t key;
    };
    const Case cases[] = {
        {"tone 0, period 64, an octave up", 0, 64, 72}, {"tone 1, period 48, a fifth up", 1, 48, 67},
        {"tone 2, period 80, at the root", 2, 80, 60},  {"tone 3, period 32, a third up", 3, 32, 64},
        {"card tone 0, period 40", 64, 40, 67},
    };
    ASSERT_TRUE(create(cm64_kit::cm64_files(), cm64_kit::pcm_card())) << message_;
    EXPECT_EQ(module().cm32p->rom_set->card_present, 1);
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(kPart1, c.program);
        const std::vector<float> held = play(kPart1, c.key);
        ASSERT_GT(test_kit::peak(held), 1000.0);
        const double f = test_kit::zeroCrossingFrequency(held, kRate);
        EXPECT_NEAR(test_kit::cents(f, pcm_pitch(c.period, c.key)), 0.0, 3.0) << f;
    }
}

TEST_F(Cm64PcmPart, WithoutACardACardProgramIsSilentUntilTheCardIsLoaded) {
    ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    settle();
    select(kPart1, 64);
    EXPECT_LT(test_kit::peak(play(kPart1, 67)), 1.0);

    ASSERT_TRUE(cm64_load_card(cm64_kit::pcm_card()));
    settle();
    select(kPart1, 64);
    const std::vector<float> held = play(kPart1, 67);
    EXPECT_NEAR(test_kit::cents(test_kit::zeroCrossingFrequency(held, kRate), pcm_pitch(40, 67)), 0.0, 3.0);
}

TEST_F(Cm64PcmPart, ASysexMovesPart1OntoPart2sChannel) {
    ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    settle();
    const uint8_t part2 = kPart1 + 1;
    const auto power_at = [](const std::vector<float>& s, double hz) { return test_kit::tonePower(s, hz, kRate); };
    const double own_channel = power_at(play(kPart1, 72), pcm_pitch(64, 72));
    std::vector<float> before = play(part2, 60);
    // Part 2 plays tone 1 (period 48); part 1's tone 0 (period 64) is not heard on its channel.
    EXPECT_GT(power_at(before, pcm_pitch(48, 60)), 1000 * power_at(before, pcm_pitch(64, 60)));
    // F0 41 10 16 12 52 00 0A ch sum F7: part 1's channel.
    const uint8_t sum = uint8_t((128 - (0x52 + 0x0A + part2) % 128) % 128);
    send({0xF0, 0x41, 0x10, 0x16, 0x12, 0x52, 0x00, 0x0A, part2, sum, 0xF7});
    render(4800);
    std::vector<float> after = play(part2, 60);
    const double ratio = power_at(after, pcm_pitch(64, 60)) / power_at(after, pcm_pitch(48, 60));
    // Both tones now, each at its triangle's amplitude: slope x period / 4, so 64 / 48 apart (2.50 dB).
    EXPECT_NEAR(10.0 * std::log10(ratio), 20.0 * std::log10(64.0 / 48.0), 0.2);
    EXPECT_LT(power_at(play(kPart1, 72), pcm_pitch(64, 72)), own_channel * 1e-6);
}

TEST_F(Cm64PcmPart, DueMessagesReachThePartsRingAtItsClockPlusTheirOffset) {
    ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    render(960);
    Cm64Module& m = module();
    Cm32pMidiRing& ring = *m.cm32p->midi_ring;
    const uint64_t start = m.engine_clock;
    // The part's clock runs apart from the engine clock: a rebuild restarts it, the module's clocks too.
    m.cm32p->clock = 5000;
    const uint8_t note[] = {uint8_t(0x90 | kPart1), 60, 100};
    m.store.assign(note, note + 3);
    m.store.resize(kCm64StoreBytes);
    m.store_fill = 3;
    m.events = {{start - 40, 0, 3}, {start + 7, 0, 3}, {start + 3, 0, 3}, {start + 40, 0, 3}};
    const uint64_t first = ring.message_start + ring.message_count;
    cm64_hand_over_events(m);
    ASSERT_EQ(ring.message_count, 3u);
    const uint64_t times[] = {5000, 5007, 5003};  // no maximum against the earlier times
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.messages[(first + i) % ring.messages.size()].time, times[i]);
    }
    EXPECT_EQ(m.events.size(), 1u);
}

namespace {

constexpr double kEchoSeconds = cm32p_kit::kEchoDelay / 32000.0;

// The module's output, both channels summed, from `begin` to `end` seconds after the first frame.
double level(const cm64_test::Stereo& out, double begin, double end) {
    std::vector<float> window;
    for (size_t i = size_t(begin * kRate); i < size_t(end * kRate) && i < out.left.size(); ++i) {
        window.push_back(out.left[i] + out.right[i]);
    }
    return test_kit::rms(window);
}

class Cm64EffectTail : public Cm64PcmPart {
protected:
    // A 20 ms note; the output from its onset until well after its echo.
    cm64_test::Stereo burst(uint8_t channel) {
        send({uint8_t(0x90 | channel), 67, 127});
        cm64_test::Stereo out = render(960);
        send({uint8_t(0x80 | channel), 67, 0});
        const cm64_test::Stereo rest = render(size_t((kEchoSeconds + 0.2) * kRate));
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    }
};

}  // namespace

TEST_F(Cm64EffectTail, APartSentIntoTheEffectComesBackOnceTheFadeInIsOverAndADryPartDoesNot) {
    for (int program = 0; program < 3; ++program) {
        SCOPED_TRACE(program);
        cm64_destroy();
        const cm64_kit::ScopedDigests digests(cm64_kit::effect_roms(program));
        ASSERT_TRUE(create(cm64_kit::cm64_effect_files(program))) << message_;
        const PdspUnit& unit = module().cm32p->sound->dsp[0];
        // Straight after the build the effect fades out, clears and waits: a note then leaves no echo.
        const cm64_test::Stereo early = burst(kPart1);
        render(9600);
        ASSERT_EQ(unit.program_index, program);
        const cm64_test::Stereo wet = burst(kPart1);
        const cm64_test::Stereo dry = burst(uint8_t(kPart1 + 1));
        const double note = level(wet, 0.0, 0.02);
        EXPECT_GT(note, 1000.0);
        EXPECT_GT(level(wet, kEchoSeconds, kEchoSeconds + 0.02), note / 4);  // one echo of half the sends
        EXPECT_LT(level(wet, 0.12, kEchoSeconds - 0.01), note / 100);
        EXPECT_GT(level(dry, 0.0, 0.02), 1000.0);
        EXPECT_LT(level(dry, kEchoSeconds, kEchoSeconds + 0.02), note / 100);
        EXPECT_LT(level(early, kEchoSeconds, kEchoSeconds + 0.02), note / 100);
        EXPECT_GT(unit.chunk_samples, 0u);  // the recognised program runs on its fast path
    }
}
