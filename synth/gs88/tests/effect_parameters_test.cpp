// The effect parameter queue: GS writes become timed command sequences run at control-tick pace, one group at a
// time, standing still while the insertion unit changes type.

#include "synth/gs88/effects/effect_parameters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/tests/kit/effect_rom_records.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace gs88 {
namespace {

using testkit::CharacterRecord;

// Holds one ROM, processor, parameter queue and optional insertion unit for a test. ROM records
// have to be placed in the builder before start(), which builds the ROM from the builder's image
// and then the objects that read it. After that, write() enters a GS value and tick() advances the
// queue by one control tick. Without start(true) the unit pointer stays null and no unit is
// connected.
struct QueueRig {
    testkit::ControlRomBuilder builder;
    // Declared ahead of the objects built from it. Members are destroyed in reverse order, so the
    // ROM outlasts them.
    std::unique_ptr<ControlRom> rom;
    std::unique_ptr<EffectProcessor> processor;
    std::unique_ptr<EffectParameters> effects;
    std::unique_ptr<InsertionUnit> unit;

    void start(bool withUnit = false) {
        rom = std::make_unique<ControlRom>(builder.image());
        processor = std::make_unique<EffectProcessor>();
        effects = std::make_unique<EffectParameters>(*rom);
        if (withUnit) {
            unit = std::make_unique<InsertionUnit>(*rom);
            effects->connectInsertion(unit.get());
        }
    }
    bool write(uint32_t address, uint8_t value, int module = 0) {
        return effects->writeGsParameter(address, value, *processor, module);
    }
    void tick() { effects->tick(*processor); }
    // The input ramp serves as a marker: once it appears in the settings, the test knows which
    // record's program has been loaded.
    void placeCharacter(int record, uint16_t inputRamp) {
        CharacterRecord c;
        c.inputRamp = inputRamp;
        // The qualification is needed because this method's own name hides the kit's function.
        testkit::placeCharacter(builder, record, c);
    }
};

TEST(EffectParameters, MacrosCopyTheirRecordsHeldToEachParametersRange) {
    QueueRig rig;
    // Reverb macro 2: character 10, pre-LPF 9 (both past their ranges), level 100, time 90, feedback 10, 7, 20.
    const uint8_t reverb[8] = {10, 9, 100, 90, 10, 7, 20, 0};
    rig.builder.putBytes(effectTables::reverbMacros.offset + 2 * 8, reverb);
    // Delay macro 3: pre-LPF 9, time 0, ratios 200 and 0, then levels.
    const uint8_t delay[16] = {9, 0, 200, 0, 1, 2, 3, 4, 5, 6};
    rig.builder.putBytes(effectTables::delayMacros.offset + 3 * 16, delay);
    rig.start();
    EXPECT_TRUE(rig.write(0x400130, 2));
    // A reference, so the checks further down see the values as later writes change them. No tick
    // runs in this test: values follow a write at once, whatever the queue does with it.
    const GsEffectValues& v = rig.effects->values(0);
    EXPECT_EQ(v[gsfx::reverbCharacter], 7);
    EXPECT_EQ(v[gsfx::reverbPreLpf], 7);
    EXPECT_EQ(v[gsfx::reverbLevel], 100);
    EXPECT_EQ(v[gsfx::reverbPreDelayTime], 20);
    // The character written after the macro in the same message wins over the macro's.
    EXPECT_TRUE(rig.write(0x400131, 3));
    EXPECT_EQ(v[gsfx::reverbCharacter], 3);
    // Time still holds the macro's 90, so writing the character alone leaves the rest of the macro
    // in place.
    EXPECT_EQ(v[gsfx::reverbTime], 90);

    EXPECT_TRUE(rig.write(0x400150, 3));
    EXPECT_EQ(v[gsfx::delayPreLpf], 7);
    EXPECT_EQ(v[gsfx::delayTimeCenter], 1);
    EXPECT_EQ(v[gsfx::delayRatioLeft], 120);
    EXPECT_EQ(v[gsfx::delayRatioRight], 1);
    // The record's bytes 4 to 9 are the levels 1 to 6, and this is the last of them.
    EXPECT_EQ(v[gsfx::delaySendToReverb], 6);

    EXPECT_TRUE(rig.write(0x400152, 0));  // delay time centre 0 is held at 1
    EXPECT_EQ(v[gsfx::delayTimeCenter], 1);
    EXPECT_TRUE(rig.write(0x400201, 100));
    // 100 is past the top of the gain's range and is held at 76.
    EXPECT_EQ(v[gsfx::eqLowGain], 76);
    EXPECT_FALSE(rig.write(0x400141, 1));
    EXPECT_FALSE(rig.write(0x400300, 1));  // no insertion unit connected
}

TEST(EffectParameters, ACharacterChangeLoadsTheNewProgramAfter18Ticks) {
    // The wait depends on the character: 18 ticks for character 2, but 14 for 6 and 7.
    for (const auto& [character, ticks] : {std::pair{2, 18}, std::pair{6, 14}, std::pair{7, 14}}) {
        SCOPED_TRACE(character);
        QueueRig rig;
        // The clearing program carries a different ramp, 11, so it can't be mistaken for the
        // character's 77 while the change is under way.
        rig.placeCharacter(kClearingProgram, 11);
        rig.placeCharacter(character, 77);
        rig.start();
        // The commands queued at start have to run out first, or their ticks would be counted as
        // part of the change.
        rig.effects->settle(*rig.processor);
        ASSERT_FALSE(rig.effects->isBusy());
        ASSERT_NE(rig.effects->settings().ramps0[ramp::reverbInput], 77);
        rig.write(0x400131, static_cast<uint8_t>(character));
        EXPECT_EQ(rig.effects->settings().ramps0[ramp::reverbInput], 0);  // muted at once
        int taken = 0;
        // The cap of 100 turns a program that never loads into a wrong count instead of an endless
        // loop.
        while (rig.effects->settings().ramps0[ramp::reverbInput] != 77 && taken < 100) {
            rig.tick();
            ++taken;
        }
        EXPECT_EQ(taken, ticks);
    }
}

TEST(EffectParameters, InDualModeDelayAndEqWritesAreStoredOnly) {
    QueueRig rig;
    rig.start();
    rig.effects->setSystemMode(true, *rig.processor);
    rig.effects->settle(*rig.processor);
    // Copies, taken once the mode change has settled, so the later comparison is against the state
    // before the writes.
    const DelaySettings delay = rig.effects->settings().delay;
    const RampTargets ramps = rig.effects->settings().ramps0;
    const int32_t low0 = rig.effects->settings().output[0].low0;
    EXPECT_TRUE(rig.write(0x40015A, 50));
    EXPECT_TRUE(rig.write(0x400159, 10));
    EXPECT_TRUE(rig.write(0x400201, 60));
    EXPECT_EQ(rig.effects->values(0)[gsfx::delaySendToReverb], 50);
    EXPECT_EQ(rig.effects->values(0)[gsfx::eqLowGain], 60);
    EXPECT_FALSE(rig.effects->isBusy());
    // An idle queue could still be followed by a delayed effect. 40 ticks are more than twice the
    // 18 that a character change takes.
    for (int i = 0; i < 40; ++i) rig.tick();
    EXPECT_EQ(rig.effects->settings().delay, delay);
    EXPECT_EQ(rig.effects->settings().ramps0, ramps);
    EXPECT_EQ(rig.effects->settings().output[0].low0, low0);
    // The reverb of the second module is queued for module 1.
    EXPECT_TRUE(rig.write(0x400133, 20, 1));
    EXPECT_TRUE(rig.effects->isBusy());
}

TEST(EffectParameters, EfxAddressesNeedTheUnitAndTheirOwnRanges) {
    QueueRig rig;
    rig.start(true);
    rig.effects->settle(*rig.processor);
    // The value 2 is held to the switch's top value of 1, and the write leaves the queue idle.
    EXPECT_TRUE(rig.write(0x40031F, 2));
    EXPECT_EQ(rig.effects->values(0)[gsfx::efxSendEqSwitch], 1);
    EXPECT_FALSE(rig.effects->isBusy());
    EXPECT_FALSE(rig.write(0x40031A, 0));
    EXPECT_FALSE(rig.write(0x40031E, 0));
    EXPECT_TRUE(rig.write(0x400318, 200));
    EXPECT_EQ(rig.effects->values(0)[gsfx::efxSendToChorus], 127);
    // The stored 127 reaches the chorus settings as 127 * 128 = 16256 without a tick in between.
    EXPECT_EQ(rig.effects->settings().chorus0.efxSend, 127 * 128);
    EXPECT_TRUE(rig.write(0x400303, 10));  // Thru takes no parameters: refused, still true
    EXPECT_TRUE(rig.write(0x400300, 0x01));
    // The type takes two writes, high byte then low byte. With the type complete, the sends take
    // new values, so the 127 written above gives way to 0.
    EXPECT_TRUE(rig.write(0x400301, 0x50));
    EXPECT_EQ(rig.unit->target().lsb, 0x50);
    EXPECT_EQ(rig.effects->values(0)[gsfx::efxSendToReverb], 0x28);
    EXPECT_EQ(rig.effects->values(0)[gsfx::efxSendToChorus], 0);
    EXPECT_NE(rig.unit->state(), 0);  // the EQ-and-insertion command started the type change
}

TEST(EffectParameters, TheQueueStandsStillWhileTheUnitChangesTypeAndResumesOnItsLastSample) {
    QueueRig rig;
    rig.start(true);
    rig.effects->settle(*rig.processor);
    rig.write(0x400300, 0x01);
    rig.write(0x400301, 0x50);
    ASSERT_NE(rig.unit->state(), 0);
    rig.write(0x40013A, 100);  // chorus level: its group waits for the unit
    const int16_t before = rig.effects->settings().ramps0[ramp::chorusLevel];
    int32_t out[2];
    uint64_t sample = 0;
    for (; sample < 200000 && rig.unit->state() != 0; ++sample) {
        if (sample % 256 == 0) rig.tick();
        // Checked after the tick and before the unit's step, so a tick during the change is
        // covered. The step that ends the change leaves the loop without passing here again, which
        // lets the value move on that last sample.
        ASSERT_EQ(rig.effects->settings().ramps0[ramp::chorusLevel], before) << sample;
        rig.effects->stepInsertion(out, 0, *rig.processor);
    }
    ASSERT_EQ(rig.unit->state(), 0);
    // On that very sample the chorus group began: its first mute has run.
    EXPECT_EQ(rig.effects->settings().ramps0[ramp::chorusLevel], 0);
    EXPECT_TRUE(rig.effects->isBusy());
}

TEST(EffectParameters, AfterAResetWithoutAUnitA24TickWaitFollowsTheFourGroups) {
    QueueRig rig;
    rig.start();
    int ticks = 0;
    // Stops at the moment the queue is empty and the full wait of 24 still lies ahead, so the next
    // loop counts that wait alone.
    while (!(rig.effects->wait() == 24 && rig.effects->queuedCommands() == 0) && ticks < 1000) {
        rig.tick();
        ++ticks;
    }
    ASSERT_LT(ticks, 1000);
    int more = 0;
    while (rig.effects->isBusy() && more < 100) {
        rig.tick();
        ++more;
    }
    EXPECT_EQ(more, 24);

    QueueRig connected;
    connected.start(true);
    int waited = 0;
    bool saw24 = false;
    for (; connected.effects->isBusy() && waited < 1000; ++waited) {
        // Sampled before each tick and kept once seen, so a wait of 24 can't slip by between two
        // looks.
        saw24 = saw24 || (connected.effects->wait() == 24 && connected.effects->queuedCommands() == 0);
        connected.tick();
    }
    EXPECT_FALSE(saw24);
}

TEST(EffectParameters, SettleEndsWithTheEffectsAndTheUnitAtRest) {
    QueueRig rig;
    rig.start(true);
    rig.effects->setEfxAssigned(true, *rig.processor);
    rig.effects->settle(*rig.processor);
    EXPECT_FALSE(rig.effects->isBusy());
    EXPECT_EQ(rig.unit->state(), 0);
    EXPECT_TRUE(rig.unit->hasProgram());
    EXPECT_TRUE(rig.unit->outputConnected());
    // The four groups ran: the chorus ramps hold their restored targets.
    EXPECT_EQ(rig.effects->settings().ramps0[ramp::chorusInput], 256);
    // The level 0x40 is scaled by 4, giving a target of 256.
    EXPECT_EQ(rig.effects->settings().ramps0[ramp::delayLevel], 0x40 * 4);
}

// The frames of a block against their meaning, call by call: each call's frame, then a step of the insertion unit on
// that call's send. Through a type change that ends inside a block and then runs the queue, where a reverb character
// change waits (it mutes the input and clears the module's lines).
TEST(EffectParameters, FramesInBlocksGiveWhatTheCallsOneByOneGive) {
    QueueRig byBlock;
    QueueRig byCall;
    for (QueueRig* rig : {&byBlock, &byCall}) {
        // The builder is replaced before start(), because the ROM is built from its image there.
        rig->builder = testkit::synthEffectsControlRom();
        rig->start(true);
        rig->effects->settle(*rig->processor);
    }
    std::mt19937 random(5);
    std::vector<MixCells> cells;
    std::vector<EffectFrame> got;
    // What the unit returns goes into the next call's frame, so both values carry over from one
    // segment to the next and a single difference would spread.
    uint64_t blockReturn = 0;
    uint64_t callReturn = 0;
    bool changed = false;
    bool finished = false;
    // At least 401 segments run even if the change ends early, so the queued character change has
    // time to play out. 600 is the limit if the change never ends.
    for (int segment = 0; segment < 600 && !(finished && segment > 400); ++segment) {
        SCOPED_TRACE(segment);
        if (segment == 20) {
            for (QueueRig* rig : {&byBlock, &byCall}) {
                rig->write(0x400300, 0x04);
                rig->write(0x400301, 0x00);
                rig->write(0x400131, 5);
            }
        }
        for (QueueRig* rig : {&byBlock, &byCall}) rig->tick();
        const bool busy = byBlock.unit->state() != 0;
        changed = changed || busy;
        // Blocks shrink from up to 256 calls to up to 40 while the unit is busy, which puts many
        // block boundaries inside the change.
        const int n = 1 + static_cast<int>(random() % (busy ? 40 : 256));
        cells.assign(static_cast<size_t>(n), MixCells{});
        for (MixCells& c : cells) {
            for (int32_t& v : c) v = static_cast<int32_t>(random() % 8001) - 4000;
        }
        got.assign(cells.size(), EffectFrame{});
        byBlock.effects->processFrames(*byBlock.processor, got.data(), cells.data(), n, blockReturn);
        for (size_t t = 0; t < cells.size(); ++t) {
            EffectFrame expected;
            // The settings are fetched afresh on each call, because the unit's step can let the
            // queue run and change them between two frames.
            byCall.processor->processFrame(expected, byCall.effects->settings(), cells[t], callReturn);
            int32_t out[2];
            byCall.effects->stepInsertion(out, expected.insertionSend, *byCall.processor);
            // Going through uint32_t keeps a negative first channel in the low half. Widened
            // directly, -1 would set all 64 bits and overwrite the second channel.
            callReturn = uint64_t{static_cast<uint32_t>(out[0])} | (uint64_t{static_cast<uint32_t>(out[1])} << 32);
            ASSERT_EQ(expected, got[t]) << "call " << t << " of " << n;
        }
        ASSERT_EQ(callReturn, blockReturn);
        ASSERT_EQ(byCall.unit->state(), byBlock.unit->state());
        ASSERT_EQ(byCall.effects->queuedCommands(), byBlock.effects->queuedCommands());
        // Needs a change that was seen, a block that began with the unit idle and one that ended
        // so. A change that never starts therefore fails the final check.
        finished = changed && !busy && byBlock.unit->state() == 0;
    }
    EXPECT_TRUE(finished);
    // Equal frames could still hide settings that differ without being heard yet, so the reverb
    // settings and the sample counts are compared too.
    EXPECT_EQ(byCall.effects->settings().reverb0, byBlock.effects->settings().reverb0);
    EXPECT_EQ(byCall.processor->sampleCount(), byBlock.processor->sampleCount());
}

}  // namespace
}  // namespace gs88
