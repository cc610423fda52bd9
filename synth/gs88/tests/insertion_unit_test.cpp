// The insertion unit as the effect parameter queue drives it: type selection, the timeline of a type change in
// samples and control ticks, connection fades, parameters, and the descriptors' step programs checked for what the
// interpreter relies on.

#include "synth/gs88/insertion/insertion_unit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "synth/gs88/insertion/insertion_rom_tables.hpp"
#include "synth/gs88/insertion/step_interpreter.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88 {
namespace {

// The two maps take the state at different moments: a tick goes to the state held before the
// sample, a sample to the state the step leaves. The sample that finishes a pass therefore counts
// under state 0. A state that was not seen has no entry, so at() throws for it and contains() is
// the way to check that it was skipped.
struct Timeline {
    std::map<int32_t, int> samples;  // samples that ended in each state
    std::map<int32_t, int> ticks;    // control ticks that came while in each state
};

// The unit reads the builder's image in place, so a test may still place table contents after construction.
struct UnitRig {
    // The order of these three members matters: the ROM is built from the builder's image and the
    // unit from the ROM, and members are constructed in the order they are declared.
    testkit::ControlRomBuilder builder;
    ControlRom rom{builder.image()};
    InsertionUnit unit{rom};
    // Runs on through all calls made by stepOnce, so a new type change can begin anywhere between
    // two ticks. Steps made on the unit directly do not count here.
    uint64_t sample = 0;

    void stepOnce(uint64_t input = 0) {
        // One control tick comes before every 256th sample, starting with sample 0.
        if (sample % 256 == 0) unit.tickWait();
        int32_t out[2];
        unit.step(out, input);
        ++sample;
    }
    // Runs until the unit rests, starting the follow-up passes the parameter queue would start.
    Timeline runToRest(const std::function<void()>& everySample = {}) {
        Timeline t;
        // The limit turns a unit that does not come to rest into a failed expectation instead of
        // an endless loop. Reaching it is not reported here, so tests that depend on rest check
        // the state themselves.
        for (int i = 0; i < 200000; ++i) {
            if (unit.state() == 0) {
                // State 0 alone is not the end: a parameter or connection change made meanwhile
                // can still wait for a pass of its own.
                if (!unit.hasPendingChange()) break;
                unit.startTypeChange();
            }
            // The test on sample must match the one in stepOnce and come before it, because
            // stepOnce delivers the tick and then counts the sample.
            if (sample % 256 == 0) ++t.ticks[unit.state()];
            stepOnce();
            ++t.samples[unit.state()];
            // Called after the step, so the callback sees the coefficients and offsets as this
            // sample left them.
            if (everySample) everySample();
        }
        return t;
    }
    // Starts the change without looking at the state, so the tests call it on a unit that is at
    // rest.
    Timeline change(uint8_t msb, uint8_t lsb) {
        unit.selectType(msb, lsb);
        unit.startTypeChange();
        return runToRest();
    }
    uint8_t coefficient(int16_t index) const { return unit.block().coefficients[static_cast<size_t>(index)]; }
};

TEST(InsertionUnit, SelectionFindsTheTypeOrThru) {
    UnitRig rig;
    // The pair asked for need not be the pair found: 02 0C leads to the descriptor that carries 03
    // 00, while the unknown 7F 7F falls back to 00 00.
    rig.unit.selectType(0x02, 0x0C);
    EXPECT_EQ(rig.unit.target().msb, 0x03);
    EXPECT_EQ(rig.unit.target().lsb, 0x00);
    rig.unit.selectType(0x7F, 0x7F);
    EXPECT_EQ(rig.unit.target().msb, 0x00);
    EXPECT_EQ(rig.unit.target().lsb, 0x00);
    // Thru refuses each parameter from 1 to 20.
    for (int p = 1; p <= 20; ++p) EXPECT_FALSE(rig.unit.setParameter(p, 0)) << p;
    // Parameter p lives in register p - 1, so this is parameter 20: it reads 127 and not the 0
    // that was just refused.
    EXPECT_EQ(rig.unit.registerValue(19), 127);
}

TEST(InsertionUnit, StepBeforeTheFirstProgramGivesSilenceAndKeepsThePosition) {
    UnitRig rig;
    // Preset to a value other than 0, so the zeros below show that the step wrote both outputs
    // itself.
    int32_t out[2] = {5, 5};
    rig.unit.step(out, 0x1234567800000000ull);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(rig.unit.memory().writePosition, 0u);
    EXPECT_FALSE(rig.unit.hasProgram());
}

TEST(InsertionUnit, AConnectedTypeChangeRunsTheDevicesTimeline) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    // The first change only prepares the ground: it leaves a connected type with its output fade
    // up at 127, which gives the measured change below something to fade out.
    rig.change(0x01, 0x50);
    ASSERT_EQ(rig.unit.state(), 0);
    ASSERT_TRUE(rig.unit.outputConnected());
    const InsertionTypeDescriptor& stereoDelay = rig.unit.current();
    ASSERT_EQ(rig.coefficient(stereoDelay.outputFadeIndex[0]), 127);

    const Timeline t = rig.change(0x01, 0x55);
    EXPECT_EQ(rig.unit.current().lsb, 0x55);
    EXPECT_EQ(t.samples.at(1), 127);  // both output fades from 127 to 0, two writes a sample
    EXPECT_EQ(t.ticks.at(2), 3);
    // The queue gives two writes a sample, no-ops included, so 758 / 2 = 379 samples. The other
    // counts of no-ops and gain writes follow in the same way.
    EXPECT_EQ(t.samples.at(3), 379);  // 758 no-ops
    EXPECT_EQ(t.ticks.at(4), 9);
    EXPECT_EQ(t.samples.at(5), 192);  // 384 no-ops
    EXPECT_EQ(t.samples.at(7), 192);
    EXPECT_EQ(t.ticks.at(8), 5);
    EXPECT_EQ(t.samples.at(10), 2);  // four gain writes
    // The output fades rise here and the input fades in state 12. Each pair moves by one step a
    // sample, two writes together.
    EXPECT_EQ(t.samples.at(11), 127);
    EXPECT_EQ(t.samples.at(12), 127);
    const InsertionTypeDescriptor& reverb = rig.unit.current();
    // Reaching the descriptor's own targets shows that the fades ran to their end and did not
    // merely last the right number of samples.
    EXPECT_EQ(rig.coefficient(reverb.outputFadeIndex[0]), reverb.outputFadeTarget[0]);
    EXPECT_EQ(rig.coefficient(reverb.inputFadeIndex[1]), reverb.inputFadeTarget[1]);
    EXPECT_EQ(rig.coefficient(reverb.inputGainIndex[0]), reverb.inputGainValue[0]);
    EXPECT_TRUE(rig.unit.hasProgram());
}

TEST(InsertionUnit, WithoutTheConnectionTheOutputFadesAreSkippedButTheInputFadesRise) {
    // No connection was requested, so states 1 and 11, which move the output fades, must not
    // appear at all, while state 12 still takes its full 127 samples.
    UnitRig rig;
    const Timeline t = rig.change(0x01, 0x50);
    EXPECT_FALSE(t.samples.contains(1));
    EXPECT_FALSE(t.samples.contains(11));
    EXPECT_EQ(t.samples.at(12), 127);
    EXPECT_FALSE(rig.unit.outputConnected());
    // The type is loaded and running, but its output stays shut until a connection is requested.
    EXPECT_EQ(rig.coefficient(rig.unit.current().outputFadeIndex[0]), 0);
}

TEST(InsertionUnit, TurningTheConnectionOffFadesOutThenDisconnects) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    rig.change(0x01, 0x50);
    // Read once and used for both directions, which holds because the type stays the same through
    // the test.
    const int16_t fade = rig.unit.current().outputFadeIndex[0];
    rig.unit.setConnectRequested(false);
    // The request alone only marks a change as pending. The pass starts in runToRest, and the fade
    // then runs in state 13 instead of the states of a full type change.
    ASSERT_TRUE(rig.unit.hasPendingChange());
    const Timeline off = rig.runToRest();
    EXPECT_EQ(off.samples.at(13), 127);
    EXPECT_FALSE(rig.unit.outputConnected());
    EXPECT_EQ(rig.coefficient(fade), 0);
    rig.unit.setConnectRequested(true);
    const Timeline on = rig.runToRest();
    EXPECT_EQ(on.samples.at(13), 127);
    // The connection counts as made again with the fade back at 127, the mirror of the way down,
    // which ended disconnected at 0.
    EXPECT_TRUE(rig.unit.outputConnected());
    EXPECT_EQ(rig.coefficient(fade), 127);
}

TEST(InsertionUnit, AParameterChangeRunsItsGroupPacedAfterwards) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    rig.change(0x01, 0x50);
    const InsertionParameterRecord& first = rig.unit.current().parameters[0];
    // A group of -1 means the parameter runs no steps, and then there would be no paced pass to
    // measure.
    ASSERT_GE(first.group, 0);
    // One above the maximum is refused, the maximum itself is accepted: the range includes its
    // upper end.
    EXPECT_FALSE(rig.unit.setParameter(1, first.max + 1));
    ASSERT_TRUE(rig.unit.setParameter(1, first.max));
    EXPECT_TRUE(rig.unit.hasPendingChange());
    const Timeline t = rig.runToRest();
    EXPECT_GT(t.samples.at(14), 0);  // paced: the group's writes take samples
    EXPECT_EQ(rig.unit.state(), 0);
    EXPECT_FALSE(rig.unit.hasPendingChange());
    EXPECT_EQ(rig.unit.registerValue(0), first.max);
}

TEST(InsertionUnit, AParameterSetBeforeTheLoadTakesEffectInItAndOneSetAfterRunsInAPassAfterwards) {
    // Changes from one type to another, sets parameter 1 at the first sample that finds the unit
    // in the given state, and returns how many samples were spent in state 14, where a parameter's
    // group runs paced.
    auto passSamples = [](int32_t setInState) {
        UnitRig rig;
        rig.unit.setConnectRequested(true);
        rig.change(0x01, 0x55);
        rig.unit.selectType(0x01, 0x50);
        rig.unit.startTypeChange();
        // Taken from the target and not from the current type, because the parameter is meant for
        // the type that is still on its way in.
        const uint8_t value = rig.unit.target().parameters[0].max;
        bool set = false;
        Timeline t;
        for (int i = 0; i < 200000; ++i) {
            // Tried again at each sample until it is accepted. If the state does not come up, set
            // stays false and the expectation after the loop fails.
            if (!set && rig.unit.state() == setInState) set = rig.unit.setParameter(1, value);
            if (rig.unit.state() == 0) {
                if (!rig.unit.hasPendingChange()) break;
                // Also starts the pass that a late parameter leaves behind, without which its
                // samples in state 14 would not be counted.
                rig.unit.startTypeChange();
            }
            rig.stepOnce();
            ++t.samples[rig.unit.state()];
        }
        EXPECT_TRUE(set);
        EXPECT_EQ(rig.unit.registerValue(0), value);
        return t.samples.contains(14) ? t.samples.at(14) : 0;
    };
    // State 3 lies before the load and state 8 after it: the load has just run when the unit
    // arrives in state 7.
    const int early = passSamples(3);
    const int late = passSamples(8);
    EXPECT_GT(late, early);  // the late value's group ran paced after the change
}

TEST(InsertionUnit, GroupStackHoldsEightAndAlternationCounts) {
    UnitRig rig;
    rig.change(0x01, 0x50);
    // The alternate step below names groups 0 and 1, so both must exist.
    ASSERT_GE(rig.unit.current().stepGroupCount, 2u);
    CoefficientStep push{};
    push.kind = stepKind::push;
    push.scaleRegister = -1;
    push.group = 0;
    // Ten pushes with no sample between them, so nothing is taken off the stack: eight fit and the
    // last two leave the depth as it is.
    for (int i = 0; i < 10; ++i) rig.unit.runStep(push);
    EXPECT_EQ(rig.unit.depth(), 8);
    CoefficientStep alternate{};
    alternate.kind = stepKind::alternate;
    alternate.scaleRegister = -1;
    alternate.registerCounter = 30;
    alternate.groupOdd = 0;
    alternate.groupEven = 1;
    for (int i = 1; i <= 3; ++i) {
        // The counter register goes 26, 27, 28 although the stack is full, and the depth stays at
        // 8.
        rig.unit.runStep(alternate);
        EXPECT_EQ(rig.unit.registerValue(30), (25 + i) & 0xFF);  // R30 starts at 25 after a type change
        EXPECT_EQ(rig.unit.depth(), 8);
    }
}

TEST(InsertionUnit, RunSilentAdvancesAQuietUnitByTheWholeCount) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    rig.change(0x00, 0x00);
    ASSERT_TRUE(rig.unit.isIdle());
    const uint64_t position = rig.unit.memory().writePosition;
    int32_t out[2] = {1, 1};
    // The return value is the number of samples advanced. A quiet unit takes all 5000 in one call,
    // yet the write position must move exactly as far as single steps would move it.
    EXPECT_EQ(rig.unit.runSilent(5000, out), 5000);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(rig.unit.memory().writePosition, position + 5000);
    // A count of zero is allowed and advances nothing.
    EXPECT_EQ(rig.unit.runSilent(0, out), 0);
}

TEST(InsertionUnit, OdDelaysTapTimeMovesWhileItsSignalsAreFadedOut) {
    UnitRig rig;
    // Elements are two bytes wide, hence 2 * 100. Parameter 6 set to 100 reads this element, and
    // the offset becomes 16384 + 1000 = 17384.
    rig.builder.put16(0xE231E + 2 * 100, 1000);  // table 190, element 100
    rig.unit.setConnectRequested(true);
    rig.change(0x02, 0x02);
    const InsertionTypeDescriptor& type = rig.unit.current();
    const int16_t mix = coefficientIndex(type.coefficientTable(), "mix_4", "gain");
    const int16_t chain = coefficientIndex(type.coefficientTable(), "gainChain_2", "gain2");
    ASSERT_EQ(rig.coefficient(chain), 32);
    ASSERT_TRUE(rig.unit.setParameter(6, 100));
    std::vector<std::array<int, 3>> trace;
    // One entry per sample: the mix gain, the chain gain and the delay offset, all as the sample
    // left them.
    rig.runToRest([&] {
        trace.push_back({rig.coefficient(mix), rig.coefficient(chain), rig.unit.block().delayOffsets[1]});
    });
    // Finds the first sample that shows the new offset. The two assertions after the search keep
    // moved and moved - 3 inside the trace.
    size_t moved = 0;
    while (moved < trace.size() && trace[moved][2] != 16384 + 1000) ++moved;
    ASSERT_LT(moved, trace.size());
    // Five no-ops and the offset: three samples after the fade reached 0, with both signals silent.
    ASSERT_GE(moved, 3u);
    EXPECT_EQ(trace[moved - 3][1], 0);
    EXPECT_EQ(trace[moved][1], 0);
    EXPECT_EQ(trace[moved][0], 0);
    // The old offset is still in place when the fade arrives at 0, so the tap does not move while
    // it can be heard.
    EXPECT_NE(trace[moved - 3][2], 16384 + 1000);
    EXPECT_EQ(trace.back()[1], 32);  // then ramped back
    EXPECT_EQ(trace.back()[2], 16384 + 1000);
}

TEST(InsertionUnit, APeakingBandReadsTheBandTableByGainAndQ) {
    // Table 224 (the band table) with a pattern: byte i = (37 i + 11) & 7Fh.
    auto pattern = [](int i) { return static_cast<uint8_t>((37 * i + 11) & 0x7F); };
    UnitRig rig;
    // Neighbouring bytes of the pattern differ by 37 modulo 128, so reading one entry too far
    // gives another value and fails the test.
    for (int i = 0; i < 10678; ++i) rig.builder.put8(0xE4F2C + static_cast<uint32_t>(i), pattern(i));
    rig.unit.setConnectRequested(true);
    rig.change(0x01, 0x00);
    const InsertionTypeDescriptor& eq = rig.unit.current();
    const int16_t gain = coefficientIndex(eq.coefficientTable(), "svf2_1", "gain");
    // The band's base: the operand the frequency (parameter 5) selects, by its value >> 3.
    const CoefficientStep& baseStep = eq.stepTable()[45];
    // The step is picked by its position in the program. Should the program be rearranged, this
    // stops the test before a base is read from the wrong step.
    ASSERT_EQ(baseStep.kind, stepKind::operandValue);
    // Eight neighbouring frequency values share one operand: 64 to 71, for example, all select
    // operand 8 of the step.
    const int base = eq.operandTable()[static_cast<size_t>(baseStep.operandStart + (rig.unit.registerValue(4) >> 3))];
    const int q = rig.unit.registerValue(5);
    // Boost 0 to 52 is gain step 0, 76 and up step 24.
    for (const auto& [boost, step] : {std::pair{0, 0}, std::pair{30, 0}, std::pair{52, 0}, std::pair{64, 12},
                                      std::pair{76, 24}, std::pair{127, 24}}) {
        SCOPED_TRACE(boost);
        ASSERT_TRUE(rig.unit.setParameter(7, boost));
        rig.runToRest();
        // A gain step moves the index by 25 and a Q step by 5. Boost 64 is step 64 - 52 = 12 and
        // reads base + 300 + 5 * q; boosts 76 and 127 share step 24 and read base + 600 + 5 * q.
        EXPECT_EQ(rig.coefficient(gain), pattern(base + 25 * step + 5 * q));
    }
}

TEST(InsertionUnit, OdRotarysSpeedSwitchRerunsTheSlowOrFastRateOnItsSideOf64) {
    UnitRig rig;
    // Table 183 (rotor rates): element i = 1000h + 10h x i.
    for (int i = 0; i < 128; ++i)
        rig.builder.put16(0xE079E + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(0x1000 + 0x10 * i));
    rig.unit.setConnectRequested(true);
    rig.change(0x11, 0x04);
    // The rate is a 16-bit value split over two coefficients, high byte first: element 20 is
    // 1140h, stored as 11h and 40h.
    auto rate = [&] { return rig.coefficient(91) << 8 | rig.coefficient(92); };
    // A failed assertion in here leaves only the lambda, not the test.
    auto set = [&](int parameter, int value) {
        ASSERT_TRUE(rig.unit.setParameter(parameter, value));
        rig.runToRest();
    };
    set(6, 20);  // slow rate (R5)
    set(7, 90);  // fast rate (R6)
    set(15, 0);  // slow
    // Register 22 holds the side the switch is on, 0 for slow and 127 for fast.
    EXPECT_EQ(rig.unit.registerValue(22), 0);
    EXPECT_EQ(rate(), 0x1000 + 0x10 * 20);
    set(15, 127);  // fast
    EXPECT_EQ(rig.unit.registerValue(22), 127);
    EXPECT_EQ(rate(), 0x1000 + 0x10 * 90);
    set(6, 30);  // the slow rate changes, but its steps only write below 64
    // Still the fast rate, 15A0h. The new slow value is kept in its register but does not reach
    // the coefficients.
    EXPECT_EQ(rate(), 0x1000 + 0x10 * 90);
    set(15, 10);
    // Any switch value below 64 means slow, so 10 reruns the slow steps, and they pick up the 30
    // stored earlier: 1000h + 1E0h = 11E0h.
    EXPECT_EQ(rate(), 0x1000 + 0x10 * 30);
}

TEST(InsertionUnit, WhileATypeLoadsADelayOffsetIsStoredAtOnce) {
    UnitRig rig;
    rig.builder.put16(0xE231E + 2 * 111, 1000);  // table 190 at OD -> Delay's default parameter 6
    rig.unit.selectType(0x02, 0x02);
    rig.unit.startTypeChange();
    // Stops at the first sample that ends in state 7, before any later sample could have worked
    // off queued writes.
    for (int i = 0; i < 200000 && rig.unit.state() != 7; ++i) rig.stepOnce();
    ASSERT_EQ(rig.unit.state(), 7);
    // The sample that ran the loading pass already holds the offset: no no-ops were queued for it.
    EXPECT_EQ(rig.unit.block().delayOffsets[1], 16384 + 1000);
}

TEST(InsertionUnit, AProgramHangingNearSilenceIsForcedIdle) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    rig.change(0x01, 0x10);  // Overdrive: no delay memory
    int32_t out[2];
    for (int i = 0; i < 4000; ++i) {
        const int32_t v = (i % 40 < 20 ? 0x300000 : -0x300000) & ~0x3F;
        // Each half goes through uint32_t before it is widened. A negative left sample would
        // otherwise extend its sign over the right half.
        rig.unit.step(out, uint64_t{static_cast<uint32_t>(v)} | (uint64_t{static_cast<uint32_t>(v)} << 32));
    }
    int silent = 0;
    // The limit of 20000 lies well above the bound checked below, so a program that keeps running
    // fails the test instead of hanging it.
    while (!rig.unit.isIdle() && silent < 20000) {
        rig.unit.step(out, 0);
        ++silent;
    }
    EXPECT_TRUE(rig.unit.isIdle());
    EXPECT_LE(silent, 4096 + 2);
}

TEST(InsertionUnit, EveryTypeLoadsRunsAndIsSwitchedAwayToRest) {
    UnitRig rig;
    rig.unit.setConnectRequested(true);
    for (const InsertionTypeDescriptor* type : insertionTypeTable()) {
        SCOPED_TRACE(type->displayName);
        // Each round ends back on Thru and at rest, which is what change needs at the start of the
        // next one.
        rig.change(type->msb, type->lsb);
        ASSERT_EQ(rig.unit.state(), 0);
        // Compares addresses: the unit refers to the descriptor in the table and not to a copy of
        // it.
        EXPECT_EQ(&rig.unit.current(), type);
        // A tone of 500 Hz at the internal 32000 Hz, then silence until the program rests.
        int32_t out[2];
        for (int i = 0; i < 8000; ++i) {
            const int32_t v = static_cast<int32_t>((i % 64 < 32 ? 0x200000 : -0x200000)) & ~0x3F;
            const uint64_t input = uint64_t{static_cast<uint32_t>(v)} | (uint64_t{static_cast<uint32_t>(-v)} << 32);
            rig.unit.step(out, input);
            // Outputs must fit a signed 24-bit word, from -800000h to 7FFFFFh, although they
            // travel in 32 bits.
            ASSERT_TRUE(out[0] >= -0x800000 && out[0] <= 0x7FFFFF && out[1] >= -0x800000 && out[1] <= 0x7FFFFF);
        }
        for (int i = 0; i < 8000; ++i) rig.unit.step(out, 0);
        // Switched away to Thru, the unit rests again.
        rig.change(0x00, 0x00);
        // These steps bypass stepOnce and bring no control ticks, which is enough because the
        // change is already over.
        for (int i = 0; i < 16; ++i) rig.unit.step(out, 0);
        EXPECT_TRUE(rig.unit.isIdle());
    }
}

TEST(InsertionUnit, RandomTypesParametersAndTablesStayInsideTheUnit) {
    testkit::RandomInsertionRom tables(77);
    std::mt19937& random = tables.random;
    const ControlRom& rom = tables.rom;
    InsertionUnit unit(rom);
    const auto types = insertionTypeTable();
    int32_t out[2];
    for (int round = 0; round < 120; ++round) {
        // A pick of 3 changes nothing, so the unit also runs on undisturbed.
        const uint32_t pick = random() % 4;
        if (pick == 0) {
            const InsertionTypeDescriptor* type = types[random() % types.size()];
            // One time in eight each byte is random, which mixes in pairs that name no type.
            unit.selectType(random() % 8 == 0 ? static_cast<uint8_t>(random()) : type->msb,
                            random() % 8 == 0 ? static_cast<uint8_t>(random()) : type->lsb);
        } else if (pick == 1) {
            // Parameters run from -2 to 21 and values from -20 to 279, both past the ends of the
            // valid ranges, so refusals are exercised too.
            unit.setParameter(static_cast<int32_t>(random() % 24) - 2, static_cast<int32_t>(random() % 300) - 20);
        } else if (pick == 2) {
            unit.setConnectRequested(random() % 2 == 0);
        }
        if (unit.state() == 0 && unit.hasPendingChange()) unit.startTypeChange();
        // A round may be shorter than a type change, so the next pick can land in the middle of
        // one.
        const int samples = static_cast<int>(random() % 3000);
        for (int i = 0; i < samples; ++i) {
            if (i % 256 == 0) unit.tickWait();
            unit.step(out, random() % 4 == 0 ? 0 : (uint64_t{random()} << 32 | random()));
        }
        ASSERT_LE(unit.pendingWrites(), InsertionUnit::kQueueCapacity);
        ASSERT_LE(unit.depth(), InsertionUnit::kStackDepth);
    }
}

// Programs multiply by the widened words the block keeps beside each byte, so every way the unit writes a byte
// must widen it too: the load, the writes made at once while a type loads, paced writes from the queue, ramps and
// fades. Random types, parameters and connections run every one of them.
TEST(InsertionUnit, EveryWriteKeepsTheWidenedCoefficientsWithTheBytes) {
    testkit::RandomInsertionRom tables(78);
    std::mt19937& random = tables.random;
    const ControlRom& rom = tables.rom;
    InsertionUnit unit(rom);
    const auto types = insertionTypeTable();
    // True as soon as one byte disagrees with either of its words. The byte FFh must stand beside
    // -1 as signed and 255 as unsigned.
    auto stale = [&] {
        const CoefficientBytes& bytes = unit.block().coefficients;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes.signedWord(i) != static_cast<int8_t>(bytes[i]) || bytes.unsignedWord(i) != bytes[i]) return true;
        }
        return false;
    };
    auto bytes = [&] {
        std::array<uint8_t, CoefficientBytes::kCount> copy;
        for (size_t i = 0; i < copy.size(); ++i) copy[i] = unit.block().coefficients[i];
        return copy;
    };
    int32_t out[2];
    int roundsThatWrote = 0;
    for (int round = 0; round < 60; ++round) {
        const auto atStart = bytes();
        const uint32_t pick = random() % 3;
        if (pick == 0) {
            const InsertionTypeDescriptor* type = types[random() % types.size()];
            unit.selectType(type->msb, type->lsb);
        } else if (pick == 1) {
            unit.setParameter(static_cast<int32_t>(random() % 20) + 1, static_cast<int32_t>(random() % 128));
        } else {
            unit.setConnectRequested(random() % 2 == 0);
        }
        if (unit.state() == 0 && unit.hasPendingChange()) unit.startTypeChange();
        for (int i = 0; i < 3000; ++i) {
            if (i % 256 == 0) unit.tickWait();
            unit.step(out, uint64_t{random()} << 32 | random());
            // Checked after each sample and not once per round, because a later write to the same
            // byte could cover up a missed one.
            ASSERT_FALSE(stale()) << "round " << round << " sample " << i;
        }
        // Counts a round when its bytes differ from those at its start. Without this count the
        // test would also pass if nothing had been written.
        roundsThatWrote += bytes() != atStart;
    }
    EXPECT_GT(roundsThatWrote, 20);
}

// Every step of every descriptor stays inside what the interpreter and the block hold, and no pair of groups that
// replace each other can do so without writing.
TEST(InsertionDescriptors, StepProgramsStayInsideTheirRanges) {
    for (const InsertionTypeDescriptor* type : insertionTypeTable()) {
        SCOPED_TRACE(type->displayName);
        const auto steps = type->stepTable();
        const auto groups = type->stepGroupTable();
        const auto operands = type->operandTable();
        auto validGroup = [&](int g) { return g >= 0 && static_cast<size_t>(g) < groups.size(); };
        for (const StepGroup& g : groups) {
            EXPECT_GE(g.first, 0);
            EXPECT_GE(g.count, 0);
            // The end may equal the size: a group may finish with the last step, and an empty one
            // may start there.
            EXPECT_LE(static_cast<size_t>(g.first + g.count), steps.size());
        }
        for (const InsertionParameterRecord& p : type->parameters) EXPECT_TRUE(p.group == -1 || validGroup(p.group));
        EXPECT_TRUE(type->initGroup == -1 || validGroup(type->initGroup));
        for (size_t i = 0; i < steps.size(); ++i) {
            const CoefficientStep& s = steps[i];
            SCOPED_TRACE(i);
            // An assertion rather than an expectation, since a kind out of range would make the
            // checks below meaningless.
            ASSERT_LT(s.kind, stepKind::count);
            auto validRegister = [](int r) { return r >= 0 && r < InsertionUnit::kRegisters; };
            auto coefficient = [&](int c) {
                return c >= 0 && static_cast<size_t>(c) < type->coefficientTable().size();
            };
            switch (s.kind) {
                case stepKind::rampCoefficient:
                case stepKind::writeCoefficient:
                case stepKind::flagFromTable:
                case stepKind::bandCoefficient:
                case stepKind::pushByTable:
                    EXPECT_TRUE(coefficient(s.coefficient));
                    break;
                case stepKind::rampHighByte:
                case stepKind::writePair:
                case stepKind::stepValue:
                case stepKind::pitch:
                    // These kinds spread one value over a high and a low coefficient, so both
                    // indexes must be valid.
                    EXPECT_TRUE(coefficient(s.coefficientHigh));
                    EXPECT_TRUE(coefficient(s.coefficientLow));
                    break;
                case stepKind::delayOffset:
                    EXPECT_TRUE(s.delayIndex >= 0 &&
                                static_cast<size_t>(s.delayIndex) < type->delayOffsetTable().size());
                    break;
                case stepKind::wait:
                    EXPECT_TRUE(s.waitTicks >= 0 && s.waitTicks < 1000);
                    break;
                case stepKind::push:
                case stepKind::loadAndPush:
                    EXPECT_TRUE(validGroup(s.group));
                    break;
                case stepKind::pushByValue:
                case stepKind::loadAndPushBySelect:
                case stepKind::operandValue:
                    EXPECT_GE(s.operandStart, 0);
                    EXPECT_LE(static_cast<size_t>(s.operandStart + s.operandCount), operands.size());
                    break;
                case stepKind::alternate:
                    EXPECT_TRUE(validGroup(s.groupOdd) && validGroup(s.groupEven));
                    EXPECT_TRUE(validRegister(s.registerCounter));
                    break;
                default:
                    break;
            }
            // The comparison relies on the numeric order of the kinds: one inserted before
            // delayOffset comes under these checks as well.
            if (s.kind <= stepKind::delayOffset && s.kind != stepKind::bandCoefficient) {
                // Shifting a 32-bit value by 32 or more is undefined in C++.
                EXPECT_LT(s.shiftRight, 32);
                EXPECT_LT(s.shiftLeft, 32);
                // The table number is checked only for steps that take their value from a table.
                if (s.fromTable == 1) {
                    EXPECT_LT(s.sourceTable, kStepTableCount);
                }
            }
            for (const int16_t r : {s.registerA, s.registerSource, s.registerDest, s.registerSelect, s.registerLoad}) {
                // -1 stands for no register.
                EXPECT_TRUE(r == -1 || r == 0 || validRegister(r)) << r;
            }
            if (s.kind == stepKind::alternate) {
                // A replacement group ends, or writes (or waits) before it can replace again.
                for (const int g : {s.groupOdd, s.groupEven}) {
                    const StepGroup& target = groups[static_cast<size_t>(g)];
                    // A group without an alternate step simply ends, so it starts out as safe.
                    bool safe = true;
                    bool writes = false;
                    for (int k = target.first; k < target.first + target.count; ++k) {
                        const uint8_t kind = steps[static_cast<size_t>(k)].kind;
                        if (kind == stepKind::alternate) {
                            // The first alternate step decides. A write before it is enough; a
                            // group that opens with one could swap with its partner endlessly
                            // without using up a sample.
                            safe = writes;
                            break;
                        }
                        // Kinds missing from this list do not count as writing: a group with only
                        // a rampCoefficient before its alternate step fails the check.
                        writes = writes || kind == stepKind::writeCoefficient || kind == stepKind::rampHighByte ||
                                 kind == stepKind::writePair || kind == stepKind::stepValue ||
                                 kind == stepKind::flagFromTable || kind == stepKind::delayOffset ||
                                 kind == stepKind::pitch || kind == stepKind::wait;
                    }
                    EXPECT_TRUE(safe) << "group " << g;
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
