/*
 * Drives the event scheduler by hand and compares which slots fire, in what order and at which
 * picosecond. The fixture's slots share one callback that appends to a list as runUntil moves time
 * forward, so the list's order is the firing order. Slices are simulated: the context pointer
 * leads back to the test object, which supplies the elapsed time and counts requests to stop. A
 * scheduler is reset first, then given its slots, and only then scheduled. The long-run tests turn
 * to 64-bit range and rounding, at machine times as large as ten hours.
 */
#include "machine/scheduler.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "machine/cycle_clock.hpp"

namespace x68k {
namespace {

struct Firing {
    int32_t slot;
    uint64_t now;
    int32_t argument;
};

// A scheduler with slice glue the test drives: the elapsed time inside a slice is set by hand and end-of-slice
// requests are counted.
class SchedulerTest : public ::testing::Test {
protected:
    // Slots 0 to 7 share one callback and are told apart by the slot number it receives. A test
    // that adds a slot of its own gets the next index, 8.
    void SetUp() override {
        scheduler.reset(&elapsed, &endSlice, this);
        for (int i = 0; i < 8; ++i) scheduler.addSlot(&record, this);
    }

    static uint64_t elapsed(void* context) { return static_cast<SchedulerTest*>(context)->sliceElapsedPs; }
    static void endSlice(void* context) { ++static_cast<SchedulerTest*>(context)->endSliceRequests; }
    // Reads now() from inside the callback, where it must stand at the event's own due time and
    // not yet at the end passed to runUntil.
    static void record(void* context, int32_t argument, int32_t slot) {
        auto* self = static_cast<SchedulerTest*>(context);
        self->fired.push_back({slot, self->scheduler.now(), argument});
    }

    Scheduler scheduler;
    // Picoseconds the core is taken to have run since beginSlice. currentTime() adds this to now()
    // while a slice is open.
    uint64_t sliceElapsedPs = 0;
    int endSliceRequests = 0;
    std::vector<Firing> fired;
};

// Three events tie at 1000 and are scheduled in the order 5, 2, 0, so firing as 0, 2, 5 shows that
// the slot number breaks the tie and not the order of the calls. Each argument is ten times its
// slot, which would expose an argument delivered to the wrong slot.
TEST_F(SchedulerTest, SimultaneousEventsFireInSlotOrder) {
    scheduler.schedule(5, 1000, 50);
    scheduler.schedule(2, 1000, 20);
    scheduler.schedule(7, 400, 70);
    scheduler.schedule(0, 1000, 0);
    scheduler.runUntil(5000);
    ASSERT_EQ(fired.size(), 4u);
    const int32_t expectedSlots[] = {7, 0, 2, 5};
    const uint64_t expectedTimes[] = {400, 1000, 1000, 1000};
    for (std::size_t i = 0; i < fired.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fired[i].slot, expectedSlots[i]);
        EXPECT_EQ(fired[i].now, expectedTimes[i]);
        EXPECT_EQ(fired[i].argument, expectedSlots[i] * 10);
    }
    // Time ends at the limit of the run, not at the last event's 1000.
    EXPECT_EQ(scheduler.now(), 5000u);
    EXPECT_EQ(scheduler.nextDue(), kNever);
}

// Every one of the 32 slots armed, the last included, due in an order unlike the slots': slot i is due at
// (i x 7) mod 32 times 100, and slots 31 and 0 tie at time 0 after 31 was scheduled first. Cancelled and
// fired slots drop out of the search, and one rescheduled from its own callback joins it again.
TEST(SchedulerFullTable, ThirtyTwoArmedSlotsFireInDueThenSlotOrder) {
    struct Probe {
        Scheduler scheduler;
        std::vector<int32_t> order;
        static void fire(void* c, int32_t argument, int32_t slot) {
            auto* p = static_cast<Probe*>(c);
            p->order.push_back(slot);
            // Argument 1 marks the slot that rearms itself. The second firing carries 0, so the
            // chain stops after one repeat.
            if (argument == 1) p->scheduler.schedule(slot, 5000, 0);
        }
    } probe;
    probe.scheduler.reset(nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < Scheduler::kSlotCount; ++i) probe.scheduler.addSlot(&Probe::fire, &probe);
    probe.scheduler.schedule(31, 0, 0);
    // Since 7 is odd, i x 7 mod 32 differs for each slot and no other tie arises. Slot 9 gets 63
    // mod 32 = 31, so it fires last of the first round, at 3100, and then again at 5000.
    for (int32_t i = 0; i < Scheduler::kSlotCount - 1; ++i) {
        probe.scheduler.schedule(i, static_cast<uint64_t>(i * 7 % 32) * 100, i == 9 ? 1 : 0);
    }
    // Slot 5 was due at 300 (35 mod 32 = 3).
    probe.scheduler.cancel(5);
    probe.scheduler.runUntil(10000);
    // The expected order is rebuilt by walking the due times upwards and looking up the slot that
    // has each one. Due 25 finds no slot, because it would belong to slot 31, which was put at
    // time 0 instead.
    std::vector<int32_t> expected = {0, 31};
    for (int32_t due = 1; due < 32; ++due) {
        for (int32_t i = 1; i < 31; ++i) {
            if (i * 7 % 32 == due && i != 5) expected.push_back(i);
        }
    }
    expected.push_back(9);
    EXPECT_EQ(probe.order, expected);
    EXPECT_EQ(probe.scheduler.nextDue(), kNever);
}

// The end of a run is inclusive: an event at 3000 stays armed through runUntil(2999) and fires in
// runUntil(3000).
TEST_F(SchedulerTest, EventsBeyondTheEndWaitAndTimeStopsAtTheEnd) {
    scheduler.schedule(1, 3000, 0);
    scheduler.runUntil(2999);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(scheduler.now(), 2999u);
    scheduler.runUntil(3000);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].now, 3000u);
}

// Cancelling slot 6 leaves the earliest due time alone. Cancelling slot 3 then forces a new
// search, which must give 300 and not the 200 of the slot already cancelled.
TEST_F(SchedulerTest, CancelRecomputesTheEarliestDue) {
    scheduler.schedule(3, 100, 0);
    scheduler.schedule(1, 300, 0);
    scheduler.schedule(6, 200, 0);
    EXPECT_EQ(scheduler.nextDue(), 100u);
    scheduler.cancel(6);
    EXPECT_EQ(scheduler.nextDue(), 100u);
    scheduler.cancel(3);
    EXPECT_EQ(scheduler.nextDue(), 300u);
    scheduler.cancel(1);
    EXPECT_EQ(scheduler.nextDue(), kNever);
    scheduler.runUntil(10'000);
    EXPECT_TRUE(fired.empty());
}

// A slot holds one event, so the second schedule replaces the first. Stopping at 200, past the old
// due time, shows that nothing of it is left.
TEST_F(SchedulerTest, PostponingTheEarliestEventDoesNotFireItEarly) {
    scheduler.schedule(2, 100, 0);
    scheduler.schedule(2, 500, 0);
    EXPECT_EQ(scheduler.nextDue(), 500u);
    scheduler.runUntil(200);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(scheduler.now(), 200u);
    scheduler.runUntil(600);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].now, 500u);
}

TEST_F(SchedulerTest, ACallbackMayScheduleItsOwnSlotAgain) {
    struct Periodic {
        Scheduler* scheduler;
        std::vector<uint64_t> times;
        static void tick(void* context, int32_t, int32_t slot) {
            auto* self = static_cast<Periodic*>(context);
            self->times.push_back(self->scheduler->now());
            // No slice is open here, so currentTime() equals now() and the ticks stay exactly 250
            // apart. A single runUntil also fires the events that are armed while it runs.
            self->scheduler->schedule(slot, self->scheduler->currentTime() + 250, 0);
        }
    } periodic{&scheduler, {}};
    const int32_t slot = scheduler.addSlot(&Periodic::tick, &periodic);
    scheduler.schedule(slot, 250, 0);
    scheduler.runUntil(1100);
    EXPECT_EQ(periodic.times, (std::vector<uint64_t>{250, 500, 750, 1000}));
    EXPECT_EQ(scheduler.nextDue(), 1250u);
}

// The slice starts at 10000 and is 3000 in, so the current time is 13000. An event at 33000 lies
// past the slice end of 20000 and changes nothing. One at 13500 falls inside, so the core is asked
// to stop and the slice end moves up to 13500.
TEST_F(SchedulerTest, ScheduleDuringASliceEndsTheSliceOnlyWhenDueBeforeItsEnd) {
    scheduler.runUntil(10'000);
    scheduler.beginSlice(20'000);
    sliceElapsedPs = 3'000;
    EXPECT_EQ(scheduler.currentTime(), 13'000u);

    scheduler.schedule(0, scheduler.currentTime() + 20'000, 0);
    EXPECT_EQ(endSliceRequests, 0);
    EXPECT_EQ(scheduler.sliceEnd(), 20'000u);

    scheduler.schedule(1, scheduler.currentTime() + 500, 0);
    EXPECT_EQ(endSliceRequests, 1);
    EXPECT_EQ(scheduler.sliceEnd(), 13'500u);
    EXPECT_EQ(scheduler.nextDue(), 13'500u);
    scheduler.endSlice();
    // Ending a slice does not move time: now() is still the 10000 where the slice began, and it
    // takes a runUntil to go on.
    EXPECT_EQ(scheduler.currentTime(), 10'000u);
}

// The event is due at the current time, as early as it can be, yet with no slice open there is
// nothing to cut short.
TEST_F(SchedulerTest, OutsideASliceScheduleNeverAsksTheCoreToStop) {
    scheduler.schedule(0, 0, 0);
    EXPECT_EQ(endSliceRequests, 0);
}

// addSlot returns the new slot's index, counting up from 0, or -1 once the table is full.
TEST_F(SchedulerTest, ThirtyTwoSlotsAtMost) {
    Scheduler full;
    full.reset(nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < Scheduler::kSlotCount; ++i) EXPECT_EQ(full.addSlot(&record, this), i);
    EXPECT_EQ(full.addSlot(&record, this), -1);
}

// Products just under, at and over 2^64 take the 64-bit and the 128-bit division alike (figures by hand).
TEST(SchedulerLongRun, MulDivIsExactEitherSideOfSixtyFourBits) {
    struct Case {
        uint64_t a, b, c, floor, ceil;
    };
    constexpr uint64_t k2to32 = 1ull << 32;
    // The first product divides by 3 without remainder, so floor and ceiling agree. The second
    // leaves 1 and the third leaves 6, so the ceiling is one higher. The last is about 206.16.
    const Case cases[] = {
        {k2to32, k2to32 - 1, 3, 6148914689804861440ull, 6148914689804861440ull},
        {k2to32, k2to32, 3, 6148914691236517205ull, 6148914691236517206ull},
        {k2to32, k2to32 + 1, 7, 2635249154000645558ull, 2635249154000645559ull},
        {k2to32, 48000, kPsPerSecond, 206, 207},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.floor);
        EXPECT_EQ(mulDivCeil(c.a, c.b, c.c), c.ceil);
    }
}

// The frame loop's conversions between CPU cycles and picoseconds stay exact when machine time is ten hours.
TEST(SchedulerLongRun, ConversionsAreExactAtTenHoursOfMachineTime) {
    constexpr uint64_t kTenHoursPs = 36'000ull * kPsPerSecond;
    for (int32_t mhz : {10, 16, 25, 33, 50, 100, 200, 300}) {
        SCOPED_TRACE(mhz);
        CycleClock clock;
        clock.setMhz(mhz);
        const uint64_t tenHoursOfCycles = 36'000ull * 1'000'000ull * static_cast<uint64_t>(mhz);
        EXPECT_EQ(clock.cyclesWithin(kTenHoursPs), tenHoursOfCycles);
        EXPECT_EQ(clock.cyclesCovering(kTenHoursPs), tenHoursOfCycles);
        // A single picosecond past a cycle boundary already needs one more whole cycle to cover
        // it.
        EXPECT_EQ(clock.cyclesCovering(kTenHoursPs + 1), tenHoursOfCycles + 1);

        // Ten hours in slices of an odd cycle count: the carried remainder loses nothing.
        const uint64_t slice = 7'777'777;
        // At 33 MHz a slice lasts 235,690,212,121 and 7/33 ps. Dropping that fraction each time
        // would leave the sum short of ten hours.
        uint64_t ps = 0;
        uint64_t cycles = 0;
        while (cycles + slice <= tenHoursOfCycles) {
            ps += clock.advance(slice);
            cycles += slice;
        }
        // The cycles left over from the whole slices, fewer than one slice, bring the count to the
        // exact total.
        ps += clock.advance(tenHoursOfCycles - cycles);
        EXPECT_EQ(ps, kTenHoursPs);
        EXPECT_EQ(clock.remainder(), 0u);
    }
}

TEST(SchedulerLongRun, EventsFireOnTheirPicosecondAfterTenHours) {
    constexpr uint64_t kTenHoursPs = 36'000ull * kPsPerSecond;
    struct Probe {
        Scheduler scheduler;
        CycleClock clock;
        int run = 0;
        uint64_t firedAt = 0;
        // The scheduler asks for this while a slice is open. It converts the cycles run so far
        // into picoseconds.
        static uint64_t elapsed(void* c) {
            auto* p = static_cast<Probe*>(c);
            return p->clock.elapsed(static_cast<uint64_t>(p->run));
        }
        static void fire(void* c, int32_t, int32_t) {
            auto* p = static_cast<Probe*>(c);
            p->firedAt = p->scheduler.now();
        }
    } probe;
    probe.clock.setMhz(33);
    probe.scheduler.reset(&Probe::elapsed, nullptr, &probe);
    const int32_t slot = probe.scheduler.addSlot(&Probe::fire, &probe);
    probe.scheduler.runUntil(kTenHoursPs);
    ASSERT_EQ(probe.scheduler.now(), kTenHoursPs);

    // A slice at ten hours: 1000 cycles at 33 MHz in, a device asks for an event 1 µs from now.
    probe.scheduler.beginSlice(kTenHoursPs + 2 * kPsPerSecond);
    // 1000 cycles at 33 MHz are 30,303,030.3 ps, rounded down to 30,303,030 for the current time.
    probe.run = 1000;
    const uint64_t due = probe.scheduler.currentTime() + kPsPerMicrosecond;
    EXPECT_EQ(due, kTenHoursPs + 30'303'030 + kPsPerMicrosecond);
    probe.scheduler.schedule(slot, due, 0);
    probe.scheduler.endSlice();
    // 33 more cycles are exactly 1 µs at 33 MHz, so 1033 cycles advance 31,303,030 ps, which lands
    // on the due time itself. The event must fire in this run, with nothing to spare.
    probe.scheduler.runUntil(probe.scheduler.now() + probe.clock.advance(1000 + 33));
    EXPECT_EQ(probe.firedAt, due);
}

}  // namespace
}  // namespace x68k
