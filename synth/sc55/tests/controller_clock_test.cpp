#include <gtest/gtest.h>

#include "synth/sc55/controller/sc55_controller_clock.hpp"
#include "synth/sc55/controller/sc55_event_ring.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using sc55test::ControllerRig;

constexpr uint64_t kPeriod = 160256;
constexpr uint64_t kSensing = 2400064;

TEST(Sc55ControllerClock, FreshControllerRendersInTime) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    EXPECT_EQ(rig.run(0), 0u);
    EXPECT_EQ(c.clock, 0u);
    EXPECT_EQ(rig.run(64), 64u);
    EXPECT_EQ(c.clock, 64 * 625u);
    EXPECT_EQ(c.work_pending, 0);
    EXPECT_EQ(rig.generator().sample_count, 64u);
    EXPECT_EQ(rig.run(192), 192u);
    EXPECT_EQ(c.voice_control.update_phase, 256 * 625u);
    EXPECT_EQ(c.voice_control.update_due, 0);
    // Tick 160,256 falls in sample 256: that single sample ends the first update period.
    EXPECT_EQ(rig.run(1), 1u);
    EXPECT_EQ(c.voice_control.update_phase, 257 * 625 - kPeriod);
    EXPECT_EQ(c.voice_control.update_due, 0);  // consumed by the tick that followed it
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55ControllerClock, AdvanceCountsPeriodsAndWraps) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    Sc55VoiceControl& v = c.voice_control;
    sc55_controller_advance(c, kPeriod - 1);
    EXPECT_EQ(v.update_due, 0);
    sc55_controller_advance(c, 1);
    EXPECT_EQ(v.update_due, 1);
    EXPECT_EQ(v.update_periods, 1);
    EXPECT_EQ(v.update_phase, 0u);
    sc55_controller_advance(c, 300 * kPeriod + 5);
    EXPECT_EQ(v.update_periods, uint8_t(301));
    EXPECT_EQ(v.update_phase, 5u);
    EXPECT_EQ(c.clock, 301 * kPeriod + 5);
}

TEST(Sc55ControllerClock, DueEventsDrainSixtyFourAtATime) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sc55_ring_push(c.ring, {kSc55ShortMessage, 0xC0, 1, 0, 1, 0}));
    ASSERT_TRUE(sc55_ring_push(c.ring, {kSc55ShortMessage, 0xC0, 2, 0, 1, 10000}));
    sc55_controller_drain_events(c);
    EXPECT_EQ(c.ring.event_count, 37u);
    sc55_controller_drain_events(c);
    EXPECT_EQ(c.ring.event_count, 1u);  // the last is stamped in the future
    c.clock = 9999;
    sc55_controller_drain_events(c);
    EXPECT_EQ(c.ring.event_count, 1u);
    c.clock = 10000;
    sc55_controller_drain_events(c);
    EXPECT_EQ(c.ring.event_count, 0u);
    EXPECT_EQ(c.ring.event_head, 101u);
}

TEST(Sc55ControllerClock, EventIsTakenAtTheFirstStepOnceDue) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    rig.run(10);
    rig.midi({0xC1, 0x05});
    EXPECT_EQ(c.ring.event_count, 1u);
    EXPECT_EQ(c.work_pending, 1);
    // Pending work makes the loop go one sample at a time; the step before the first sample takes it.
    EXPECT_EQ(rig.run(1), 1u);
    EXPECT_EQ(c.ring.event_count, 0u);
}

TEST(Sc55ControllerClock, SensingTimeoutEventIsQueuedWhenNoByteCame) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    rig.midi({0xFE});
    // The first check falls at the third period boundary (7,200,192 ticks, about 360 ms); the 0xFE was seen in
    // that window, so the sender counts as alive and the next check comes four periods later.
    sc55_controller_advance(c, 3 * kSensing);
    EXPECT_EQ(c.ring.event_count, 0u);
    EXPECT_EQ(c.sensing_phase, 0);
    sc55_controller_advance(c, 4 * kSensing - 1);
    EXPECT_EQ(c.ring.event_count, 0u);
    sc55_controller_advance(c, 1);
    ASSERT_EQ(c.ring.event_count, 1u);
    EXPECT_EQ(sc55_ring_event(c.ring, 0).kind, kSc55SensingTimeout);
    EXPECT_EQ(sc55_ring_event(c.ring, 0).time, 7 * kSensing);
    EXPECT_EQ(c.sensing_active, 0);
    EXPECT_EQ(c.work_pending, 1);
}

TEST(Sc55ControllerClock, SteadySensingNeverTimesOut) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[4].expression = 20;
    // A byte every 300 ms (6,000,000 ticks = 9,600 samples) for five seconds.
    for (int i = 0; i < 17; ++i) {
        rig.midi({0xFE});
        ASSERT_EQ(rig.run(9600), 9600u);
    }
    EXPECT_EQ(c.sensing_resets, 0u);
    EXPECT_EQ(c.parts[4].expression, 20);
}

TEST(Sc55ControllerClock, SensingTimeoutResetsThePartControllers) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.parts[4].expression = 20;
    c.parts[4].rpn_msb = 0;
    rig.midi({0xFE});
    // One second: the check at 360 ms sees the 0xFE, the one at 840 ms finds the silence.
    ASSERT_EQ(rig.run(32000), 32000u);
    EXPECT_EQ(c.sensing_resets, 1u);
    EXPECT_EQ(c.parts[4].expression, 127);
    EXPECT_EQ(c.parts[4].rpn_msb, 0x7F);
    EXPECT_EQ(c.ring.event_count, 0u);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55ControllerClock, SensingTimeoutWithAFullRingFails) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    rig.midi({0xFE});
    sc55_controller_advance(c, 3 * kSensing);
    while (c.ring.event_count < kSc55EventRingSize) sc55_ring_push(c.ring, {kSc55ShortMessage, 0xC0, 1, 0, 1, 0});
    sc55_controller_advance(c, 4 * kSensing);
    EXPECT_EQ(c.failed, 1);
}

TEST(Sc55ControllerClock, LoopReportsBecomeFinishedVoices) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.work_pending = 0;
    rig.generator().reported_voice = 7;
    sc55_controller_step(c);
    EXPECT_EQ(rig.generator().reported_voice, -1);
    EXPECT_FALSE(sc55_controller_stopped(c));
    EXPECT_EQ(c.voice_control.finished_voices[0], 0u);  // handled by the tick that followed
    EXPECT_EQ(c.voice_control.voice_requests[7].loop_reported, 0);

    struct Case {
        const char* name;
        int32_t voice;
        uint8_t start_pending;
    };
    const Case cases[] = {{"no such voice", 128, 0}, {"a report while a voice start holds the voices", 3, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig other;
        other.controller().voice_control.start_pending = k.start_pending;
        other.generator().reported_voice = k.voice;
        sc55_controller_step(other.controller());
        // A report of no voice fails; one that comes while a start holds the voices waits for the start.
        EXPECT_EQ(other.controller().failed, k.start_pending == 0 ? 1 : 0);
        EXPECT_EQ(other.generator().reported_voice, k.start_pending == 0 ? -1 : k.voice);
    }
}

TEST(Sc55ControllerClock, StoppedControllerRendersNothing) {
    ControllerRig rig;
    rig.controller().ring.event_ring_failed = 1;
    EXPECT_EQ(rig.run(64), 0u);
    EXPECT_EQ(rig.controller().clock, 0u);
}

}  // namespace
