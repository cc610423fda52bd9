// What a note-on sets up beside the registers: the element's vibrato against the part's depth, the pitch envelope's
// start, the filter attack, random pan, insertion routing and, for a mono part with portamento, the glide and the
// legato take-over of the previous note's envelope state. Measured on the buses where a listener would hear it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;
using testing::note_rig;

constexpr uint32_t pitch_depth_curve = 0x1E63F0;
constexpr uint32_t pitch_depth_codes = 0x1E6596;
constexpr uint32_t cent_table = 0x1E6D14;
constexpr uint32_t glide_rate_pairs = 0x1E6C94;
constexpr uint32_t cutoff_table = 0x1E5B58;
constexpr uint32_t filter_steps = 0x1E5C58;
constexpr uint32_t part_pan_table = 0x1E6B90;  // left at + pan, right at + 128 - pan
constexpr uint32_t portamento_rates = 0x1E6698;
constexpr double root_hz = note_rig::rate / note_rig::cycle;

double cents_between(double hz, double reference) {
    return 1200.0 * std::log2(hz / reference);
}

// The measured frequency of each run of `window` frames from `from` on.
std::vector<double> window_frequencies(const note_rig& rig, size_t from, size_t window, size_t count) {
    std::vector<double> hz;
    for (size_t w = 0; w < count; ++w) {
        hz.push_back(test_kit::zeroCrossingFrequency(rig.recorded(from + w * window, window), note_rig::rate));
    }
    return hz;
}

// The cent table the pitch envelope converts through: 1,024 pitch steps per octave.
void put_cent_table(note_rig& rig) {
    for (uint32_t c = 0; c <= 4800; ++c) rig.roms().program().put_u16(cent_table + 2 * c, uint16_t(c * 1024 / 1200));
}

TEST(VoiceSetup, AnXgVibratoDepthOf63TakesAwayAnElementsOwnVibrato) {
    element_bytes e = testing::neutral_element();
    e[9] = 1;    // triangle
    e[11] = 40;  // LFO speed
    e[14] = 40;  // LFO pitch depth
    struct depth_case {
        uint8_t part_depth;
        bool wobbles;
    };
    for (const depth_case c : {depth_case{64, true}, depth_case{63, false}}) {
        SCOPED_TRACE(int(c.part_depth));
        note_rig rig(std::vector<element_bytes>{e});
        rig.roms().program().put_u8(pitch_depth_curve + 40, 40);
        rig.roms().program().put_u8(pitch_depth_codes + 40, 60);
        rig.start();
        ASSERT_EQ(rig.engine().params.system.xg_mode, 1);
        rig.engine().params.parts[0].bytes[0x16] = c.part_depth;
        rig.send({0x90, 60, 100});
        rig.render(44100);
        const std::vector<double> hz = window_frequencies(rig, 2048, 1024, 40);
        const auto [low, high] = std::minmax_element(hz.begin(), hz.end());
        const double spread = cents_between(*high, *low);
        if (c.wobbles) {
            EXPECT_GT(spread, 20.0) << "the element's vibrato";
        } else {
            EXPECT_LT(spread, 1.0) << "steady";
            EXPECT_EQ(rig.engine().tg.voice(0).lfo_pitch_depth, 0);
        }
    }
}

TEST(VoiceSetup, APitchEnvelopeStartsAtItsInitialLevelAndGlidesToItsFirstLevelAfterTheKeyOn) {
    element_bytes flat = testing::neutral_element();
    element_bytes rising = flat;
    rising[30] = 52;  // initial level twelve steps down: 900 cents at range code 64
    for (const element_bytes& e : {flat, rising}) {
        note_rig rig(std::vector<element_bytes>{e});
        put_cent_table(rig);
        rig.roms().program().put_u16(glide_rate_pairs + 2 * 63, 0x0130);  // a slow segment-0 rate
        rig.start();
        rig.send({0x90, 60, 100});
        rig.render(128);
        const tg_voice& t = rig.engine().tg.voice(0);
        if (e[30] == 64) {
            EXPECT_EQ(t.glide_target, 0) << "levels all 64: no pitch envelope at note-on";
            rig.render(8192);
            EXPECT_EQ(t.glide_target, 0) << "nor after the key-on";
            continue;
        }
        EXPECT_EQ(t.glide_target, 0) << "after the key-on the glide heads for the first level";
        rig.render(44100);
        const double start = test_kit::zeroCrossingFrequency(rig.recorded(80, 256), note_rig::rate);
        EXPECT_NEAR(cents_between(start, root_hz), -900.0, 60.0) << "sounds from the initial level";
        const double settled =
            test_kit::zeroCrossingFrequency(rig.recorded(rig.frames_recorded() - 4096, 4096), note_rig::rate);
        EXPECT_NEAR(cents_between(settled, root_hz), 0.0, 1.0);
    }
}

TEST(VoiceSetup, AnInstantFilterAttackStartsAtTheAttackLevelAndMovesOnToTheDecay) {
    element_bytes e = testing::neutral_element();
    e[37] = 1;
    e[50] = 63;   // attack rate above 62: instant
    e[54] = 0;    // initial level
    e[55] = 127;  // attack level
    e[56] = 100;  // decay-1 level
    e[51] = 20;
    note_rig rig(std::vector<element_bytes>{e});
    rig.roms().program().put_u16(cutoff_table + 2, 2048);
    rig.roms().program().put_u16(filter_steps + 2 * 20, 64);
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(100);
    const voice_slot& v = rig.engine().core.voices[0];
    EXPECT_EQ(v.filter_value, (2 * 127 - 128) * 64) << "at the attack level from the start";
    EXPECT_EQ(v.filter_segment, 1) << "already in the decay";
    EXPECT_EQ(v.filter_target, (2 * 100 - 128) * 64);
    rig.render(2048);
    EXPECT_GT(test_kit::rms(rig.recorded(64, 512)), 0.5 * test_kit::rms(rig.recorded(1536, 512)))
        << "open from the first samples";
}

TEST(VoiceSetup, APartOnInsertionTwoRoutesItsVoicesThere) {
    note_rig rig(std::vector<element_bytes>{testing::neutral_element()});
    rig.start();
    rig.engine().params.insertion[1][0x0C] = 0;  // insertion 2 takes part 0
    rig.send({0x90, 60, 100});
    rig.render(256);
    const tg_voice& t = rig.engine().tg.voice(0);
    for (int32_t reg = output_select_regs; reg < output_select_regs + 3; ++reg) {
        EXPECT_EQ(t.shadow[size_t(reg - start_offset_hi_reg)], 1) << reg;
    }
    EXPECT_EQ(t.shadow[size_t(send23_reg - start_offset_hi_reg)] & 0xFF, 0x10) << "no variation send";
}

TEST(VoiceSetup, RandomPanPutsEachNoteWhereItsDrawLands) {
    note_rig rig(std::vector<element_bytes>{testing::neutral_element()});
    // Attenuation codes across the pan range: one code per four pan steps, the other side mirrored.
    for (uint32_t i = 0; i <= 128; ++i) rig.roms().program().put_u8(part_pan_table + i, uint8_t(i / 4));
    rig.start();
    rig.engine().params.parts[0].bytes[0x0E] = 0;  // random
    std::vector<int32_t> pans;
    for (int32_t note = 0; note < 4; ++note) {
        const size_t start = rig.frames_recorded();
        rig.send({0x90, 60, 100});
        rig.render(2048);
        const voice_slot& v = rig.engine().core.voices[size_t(note)];
        ASSERT_GE(v.pan, 0);
        pans.push_back(v.pan);
        const double left = test_kit::rms(std::span(rig.recorder().left).subspan(start + 512, 1024));
        const double right = test_kit::rms(std::span(rig.recorder().right).subspan(start + 512, 1024));
        // Attenuation code c halves the level every 16 and takes 1/32 off per step between; the dry bus's own
        // attenuation adds to the pan's code.
        const auto gain = [](int32_t c) { return (1.0 - (c % 16) / 32.0) / std::pow(2.0, c / 16); };
        const int32_t dry = rig.engine().tg.voice(note).send_att[0];
        const double expected = test_kit::decibels(gain(dry + v.pan / 4) / gain(dry + (128 - v.pan) / 4));
        EXPECT_NEAR(test_kit::decibels(left / right), expected, 0.2) << "pan " << v.pan;
        rig.send({0x80, 60, 0});
        rig.render(30000);
    }
    std::sort(pans.begin(), pans.end());
    EXPECT_EQ(std::unique(pans.begin(), pans.end()), pans.end()) << "four notes, four places";
}

// A mono part with portamento: the second note glides from the first note's key and takes over its filter state.
class MonoPortamento : public ::testing::Test {
protected:
    explicit MonoPortamento(std::vector<element_bytes> elements = {testing::neutral_element()}) : rig_(elements) {
        rig_.roms().program().put_u16(cutoff_table + 2, 2048);
        rig_.roms().program().put_u16(filter_steps + 2 * 20, 100);
        rig_.roms().program().put_u16(portamento_rates + 2 * 10, 1);  // 512/256 cent every 441 samples
        rig_.start();
        part_control& c = rig_.engine().core.parts[0];
        c.mono = 1;
        c.portamento_switch = 1;
        c.portamento_time = 10;
    }
    // A filter that opens over about a second.
    static std::vector<element_bytes> slow_filter() {
        element_bytes e = testing::neutral_element();
        e[37] = 1;
        e[50] = 20;
        e[54] = 64;
        e[55] = 127;
        e[56] = 127;
        e[57] = 127;
        return {e};
    }

    note_rig rig_;
};

TEST_F(MonoPortamento, TheSecondNoteGlidesFromTheFirstKeyOverItsPortamentoTime) {
    rig_.send({0x90, 60, 100});
    rig_.render(4096);
    const size_t start = rig_.frames_recorded();
    rig_.send({0x90, 62, 100});
    rig_.render(60000);
    const double target = root_hz * std::pow(2.0, 2.0 / 12.0);
    // 200 cents at 2 cents per 441 samples: 100 steps, 44,100 samples.
    const double early = test_kit::zeroCrossingFrequency(rig_.recorded(start + 100, 441), note_rig::rate);
    const double middle = test_kit::zeroCrossingFrequency(rig_.recorded(start + 22050, 441), note_rig::rate);
    const double late = test_kit::zeroCrossingFrequency(rig_.recorded(start + 50000, 4096), note_rig::rate);
    EXPECT_NEAR(cents_between(early, target), -200.0, 8.0) << "starts at the first key";
    EXPECT_NEAR(cents_between(middle, target), -100.0, 8.0) << "half way after half the time";
    EXPECT_NEAR(cents_between(late, target), 0.0, 1.2) << "arrives, within the pitch register's step";
}

class MonoFilter : public MonoPortamento {
protected:
    MonoFilter() : MonoPortamento(slow_filter()) {}
};

TEST_F(MonoFilter, TheSecondNoteTakesOverTheFilterStateOfTheFirst) {
    rig_.send({0x90, 60, 100});
    rig_.render(20000);
    const voice_slot first = rig_.engine().core.voices[0];
    const double before = test_kit::rms(rig_.recorded(rig_.frames_recorded() - 600, 441));
    const size_t start = rig_.frames_recorded();
    rig_.send({0x90, 62, 100});
    rig_.render(1024);
    const voice_slot& second = rig_.engine().core.voices[1];
    EXPECT_EQ(second.legato_takeover, 1);
    EXPECT_EQ(second.filter_segment, first.filter_segment);
    EXPECT_EQ(second.filter_target, first.filter_target);
    EXPECT_EQ(rig_.engine().tg.voice(1).attack_rate, 0x3A) << "the attack starts high";
    EXPECT_EQ(rig_.engine().core.voices[0].cut, 1) << "the first note is cut";
    rig_.render(5000);
    // The take-over's attack starts from a raised level and settles within a few thousand samples.
    const double after = test_kit::rms(rig_.recorded(start + 5000, 441));
    EXPECT_NEAR(test_kit::decibels(after / before), 3.0, 4.0) << "the half-open filter goes on opening";

    // The same two notes on a poly part: the second starts with its filter closed.
    note_rig poly(slow_filter());
    poly.roms().program().put_u16(cutoff_table + 2, 2048);
    poly.roms().program().put_u16(filter_steps + 2 * 20, 100);
    poly.start();
    poly.send({0x90, 60, 100});
    poly.render(20000);
    const size_t poly_start = poly.frames_recorded();
    poly.send({0x80, 60, 0, 0x90, 62, 100});
    poly.render(6000);
    EXPECT_LT(test_kit::decibels(test_kit::rms(poly.recorded(poly_start + 5000, 441)) / after), -20.0);
}

}  // namespace
}  // namespace smu2000
