// Control changes, RPN/NRPN and pitch bend of a part: the levels they set, the tuning and drum parameters data
// entry reaches, and the bend heard on the buses from the next point of the tick grid on.
#include "synth/mu2000/controllers/control_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/notes/drum_notes.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;
using testing::note_rig;

// Checks control changes, RPN/NRPN data entry and pitch bend on part 0, from the MIDI bytes to the
// part bytes, the drum setups and the registers of a sounding voice. Most tests go through cc(),
// rpn() and nrpn(), which send a controller and render a little so that it has taken effect before
// the next one. A selected parameter stays selected, so later data entry, increments and
// decrements act on it. The bend tests also follow the voice in time, since a bend reaches its
// pitch register only on a grid of 441 samples.
constexpr double root_hz = note_rig::rate / note_rig::cycle;
// This part byte holds the bend range as 0x40 plus semitones: 0x42 is two semitones, 0x58 is 24.
constexpr size_t bend_pitch_control = 0x23;
constexpr size_t vibrato_rate = 0x15;
constexpr size_t cutoff = 0x18;
constexpr uint32_t lfo_speeds_xg = 0x1E647E;

class ControlChange : public ::testing::Test {
protected:
    ControlChange() : rig_(std::vector<element_bytes>{testing::neutral_element()}) {
        // Written before the rig starts; the NRPN test expects this 40 in the voice's LFO rate
        // after it sets vibrato rate 127.
        rig_.roms().program().put_u8(lfo_speeds_xg + 127, 40);  // the LFO speed of vibrato rate 127
        rig_.start();
    }
    native_engine& engine() { return rig_.engine(); }
    part_params& part() { return engine().params.parts[0]; }
    // Status 0xB0 is the first MIDI channel, which part 0 listens to here. The 256 frames let the
    // change be dispatched before the caller reads or sends more.
    void cc(uint8_t controller, uint8_t value) {
        rig_.send({0xB0, controller, value});
        rig_.render(256);
    }
    // Controllers 101 and 100 select a registered parameter; data entry through controller 6 or 38
    // then acts on it.
    void rpn(uint8_t msb, uint8_t lsb) {
        cc(101, msb);
        cc(100, lsb);
    }
    void nrpn(uint8_t msb, uint8_t lsb) {
        cc(99, msb);
        cc(98, lsb);
    }
    // The byte holds a signed value: -24 is stored as 232, so it has to be read back as int8_t.
    int32_t coarse_tune() { return int8_t(part().bytes[part_byte::coarse_tune]); }

    note_rig rig_;
};

TEST_F(ControlChange, VolumeAndExpressionSetThePartLevel) {
    struct level_case {
        uint8_t volume;
        uint8_t expression;
        uint8_t level;
    };
    // Held at 127 so that the expected levels depend on volume and expression alone.
    engine().params.system.master_volume = 127;
    // Full expression turns volume 100 into 101, expression 0 silences the part, and 1 with 1
    // still gives 1 instead of vanishing to 0.
    for (const level_case c : {level_case{100, 127, 101}, level_case{100, 0, 0}, level_case{1, 1, 1}}) {
        SCOPED_TRACE(int(c.volume));
        cc(7, c.volume);
        cc(11, c.expression);
        EXPECT_EQ(part().bytes[part_byte::part_level], c.level);
        EXPECT_EQ(part().bytes[part_byte::effect_input_level], c.level);
    }
}

TEST_F(ControlChange, PanZeroIsStoredAsOneForZeroWouldMeanRandom) {
    cc(10, 0);
    EXPECT_EQ(part().bytes[0x0E], 1);
    cc(10, 90);
    EXPECT_EQ(part().bytes[0x0E], 90);
}

TEST_F(ControlChange, ControllerZeroActsAsAnAssignableControllerOnlyWhenItsNumberIsZero) {
    struct assign_case {
        uint8_t ac1_number;
        int32_t ac1;
    };
    // With bank select reception off, controller 0 is free to act as the assignable controller.
    part().bytes[part_byte::bank_select_receive] = 0;
    for (const assign_case c : {assign_case{16, 0}, assign_case{0, 50}}) {
        SCOPED_TRACE(int(c.ac1_number));
        part().bytes[0x59] = c.ac1_number;
        // Cleared for each case, so a value left by an earlier one cannot pass for a result.
        engine().core.parts[0].ac1 = 0;
        cc(0, 50);
        EXPECT_EQ(engine().core.parts[0].ac1, c.ac1);
    }
}

TEST_F(ControlChange, DataEntryOnTheSelectedParameter) {
    struct entry_case {
        const char* what;
        uint8_t msb, lsb;  // 127/127 is the null selection
        bool nrpn;
        std::vector<std::pair<uint8_t, uint8_t>> controllers;  // after the selection
        int32_t bend_control, coarse;                          // expected part bytes (-99: unchanged)
    };
    // Data entry is clamped: range 30 becomes 24, coarse 100 - 64 = 36 becomes +24, and 10 - 64 =
    // -54 becomes -24. Increment and decrement move by one and stop at the same limits.
    const std::vector<entry_case> cases = {
        {"bend range 30 is 24 semitones", 0, 0, false, {{6, 30}}, 0x58, -99},
        {"an increment at 24 stays", 0, 0, false, {{6, 30}, {96, 0}}, 0x58, -99},
        {"bend range 2", 0, 0, false, {{6, 2}}, 0x42, -99},
        {"coarse 100 is +24", 0, 2, false, {{6, 100}}, -99, 24},
        {"a decrement at -24 stays", 0, 2, false, {{6, 10}, {97, 0}}, -99, -24},
        {"coarse 70 is +6, an increment +7", 0, 2, false, {{6, 70}, {96, 0}}, -99, 7},
        {"the data LSB does nothing to coarse tune", 0, 2, false, {{38, 90}}, -99, 0},
        {"a null selection takes no data", 127, 127, false, {{6, 30}, {96, 0}}, -99, 0},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one engine, so both bytes go back to neutral first; -99 in a case means
        // that they must still hold these values.
        part().bytes[bend_pitch_control] = 0x40;
        part().bytes[part_byte::coarse_tune] = 0;
        // No case selects fine tune, so its two bytes must come through each of them unchanged.
        const std::array<uint8_t, 2> fine = {part().bytes[part_byte::fine_tune],
                                             part().bytes[part_byte::fine_tune + 1]};
        c.nrpn ? nrpn(c.msb, c.lsb) : rpn(c.msb, c.lsb);
        for (const auto& [controller, value] : c.controllers) cc(controller, value);
        EXPECT_EQ(part().bytes[bend_pitch_control], c.bend_control == -99 ? 0x40 : c.bend_control);
        EXPECT_EQ(coarse_tune(), c.coarse == -99 ? 0 : c.coarse);
        EXPECT_EQ(part().bytes[part_byte::fine_tune], fine[0]);
        EXPECT_EQ(part().bytes[part_byte::fine_tune + 1], fine[1]);
    }
}

TEST_F(ControlChange, FineTuneTakesTheDataMsbAndLsb) {
    rpn(0, 1);
    cc(6, 72);
    // The MSB counts in steps of 128 around 8192: 72 gives 9216 - 8192 = 1024, and the LSB 5 then
    // makes it 1029.
    EXPECT_EQ(part().fine_tune(), 72 * 128 - 8192);
    cc(38, 5);
    EXPECT_EQ(part().fine_tune(), 72 * 128 + 5 - 8192);
}

TEST_F(ControlChange, NrpnPartParametersRefreshOnlyWhatTheirParameterMoves) {
    rig_.send({0x90, 60, 100});
    rig_.render(1024);
    // A reference to the live voice, so each later read shows its current registers; the values to
    // compare with are copied out.
    const tg_voice& t = engine().tg.voice(0);
    // Straight into the part's control change, as the render loop hands it over: the voice's filter ticks would
    // take a new cutoff up by themselves.
    const auto control = [this](uint8_t controller, uint8_t value) { engine().control_change(0, controller, value); };
    const float lp = t.lp_freq;
    control(99, 1);
    control(98, 32);
    control(6, 20);
    EXPECT_EQ(part().bytes[cutoff], 20) << "the cutoff byte is set";
    EXPECT_EQ(t.lp_freq, lp) << "the sounding voice keeps its filter";
    const int32_t rate = t.lfo_rate;
    // Only the LSB is sent again; MSB 1 is still selected from above.
    control(98, 8);
    control(6, 127);
    EXPECT_EQ(part().bytes[vibrato_rate], 127);
    EXPECT_EQ(t.lfo_rate, 40) << "the vibrato rate rewrites the sounding voice's LFO rate";
    // Makes sure that the rate was not already 40, in which case the check before would prove
    // nothing.
    EXPECT_NE(rate, 40);
}

TEST_F(ControlChange, AnNrpnDrumParameterChangesTheDrumSetupOfThePartsModeOnly) {
    part().bytes[part_byte::part_mode] = 3;  // drum setup 2
    // A copy of the whole setup. Comparing it at the end, with only the expected slots changed,
    // also shows that key 92 wrote nowhere else in it.
    const drum_setup setups_before = engine().drum_setups[1];
    // The NRPN MSB picks the drum parameter and the LSB the key.
    nrpn(26, 40);  // level of key 40
    cc(6, 33);
    EXPECT_EQ(engine().drum_setups[1][40 - first_drum_key][drum_slot::level], 33);
    nrpn(23, 40);  // decay: both decays
    cc(6, 44);
    EXPECT_EQ(engine().drum_setups[1][40 - first_drum_key][drum_slot::decay1], 44);
    EXPECT_EQ(engine().drum_setups[1][40 - first_drum_key][drum_slot::decay2], 44);
    nrpn(26, 92);  // no drum key
    cc(6, 1);
    drum_setup expected = setups_before;
    expected[40 - first_drum_key][drum_slot::level] = 33;
    expected[40 - first_drum_key][drum_slot::decay1] = 44;
    expected[40 - first_drum_key][drum_slot::decay2] = 44;
    EXPECT_EQ(engine().drum_setups[1], expected);
}

TEST_F(ControlChange, ABendReachesTheVoiceOnTheNextPointOfTheTickGrid) {
    part().bytes[bend_pitch_control] = 0x42;  // two semitones
    rig_.send({0x90, 60, 100});
    rig_.render(2000);
    const size_t sent = rig_.recorder().event_times.size();
    rig_.send({0xE0, 0x7F, 0x7F});
    while (rig_.recorder().event_times.size() == sent) rig_.render(1);
    const uint64_t now = rig_.recorder().event_times.back();
    // Finds the next grid point from the time of the bend. With now 2100 and an offset of 100,
    // 2100 / 441 x 441 + 100 = 1864 is already past, so the bend is due at 2305.
    uint64_t due = now / 441 * 441 + engine().core.tick_offset;
    if (due < now) due += 441;
    // The time step at the start of the frame before `due` sees the clock at `due`.
    if (due - 1 > engine().now) rig_.render(int32_t(due - 1 - engine().now));
    EXPECT_EQ(engine().tg.voice(0).pitch, 0) << "not before the grid point";
    rig_.render(1);
    EXPECT_NE(engine().tg.voice(0).pitch, 0) << "at the grid point";
    rig_.render(4096);
    // The register has 1024 steps to the octave; integer division gives 170, about 199.2 cents,
    // which is why the measurement below allows 1.2 cents.
    EXPECT_EQ(engine().tg.voice(0).pitch, 2 * 1024 / 12 + 0) << "200 cents in the pitch register";
    const double hz =
        test_kit::zeroCrossingFrequency(rig_.recorded(rig_.frames_recorded() - 3072, 3072), note_rig::rate);
    EXPECT_NEAR(1200.0 * std::log2(hz / root_hz), 200.0, 1.2) << "a frequency ratio of 2^(1/6)";
}

TEST_F(ControlChange, ABendWithNeutralDepthsTouchesOnlyThePitch) {
    rig_.send({0x90, 60, 100});
    rig_.render(2000);
    const tg_voice before = engine().tg.voice(0);
    // 0x30 x 128 = 6144, a downward bend from the centre 8192.
    rig_.send({0xE0, 0x00, 0x30});
    // Two grid periods, so that at least one grid point falls after the bend.
    rig_.render(441 * 2);
    const tg_voice& after = engine().tg.voice(0);
    EXPECT_NE(after.pitch, before.pitch);
    EXPECT_EQ(after.total_level, before.total_level);
    EXPECT_EQ(after.lp_freq, before.lp_freq);
    EXPECT_EQ(after.lfo_pitch_depth, before.lfo_pitch_depth);
    EXPECT_EQ(after.lfo_amp_depth, before.lfo_amp_depth);
    EXPECT_EQ(after.pan_att, before.pan_att);
    EXPECT_EQ(after.send_att, before.send_att);
}

}  // namespace
}  // namespace smu2000
