// Targets and ramps sent again with the values they already hold: the generator may leave out a send that changes
// nothing, so every such send must play exactly as one that is carried out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth/gs88/tests/kit/voice_rig.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {
namespace {

using testkit::kOwnRate;
using testkit::loopingStart;
using testkit::VoiceRig;

// An operation at a sample time; `carriedOut` asks for a form the generator cannot leave out.
struct TimedSend {
    // Must be a multiple of play's chunk of 20 and below 3000; a send at any other time is skipped
    // without a message.
    int at;
    std::function<void(VoiceGenerator&, bool carriedOut)> send;
};

// The same target again. Carried out: another target first, so the lane's state is that of a send taken in full.
TimedSend sameTarget(int at, int control, uint32_t target) {
    return {at, [=](VoiceGenerator& g, bool carriedOut) {
                // Flipping one bit always gives a different target, for example 0x30100 for
                // 0x30000. No sample is rendered between the two calls, so the detour itself is
                // never heard.
                if (carriedOut) g.setTarget(0, control, target ^ 0x100);
                g.setTarget(0, control, target);
            }};
}

TimedSend sameRamp(int at, int control, RampRate rate) {
    return {at, [=](VoiceGenerator& g, bool carriedOut) {
                if (carriedOut) {
                    RampRate other = rate;
                    // Changing the lowest mantissa bit makes the rate differ while its other
                    // fields, notifyAtEnd among them, stay as they were.
                    other.mantissa ^= 1;
                    g.setRamp(0, control, other);
                }
                g.setRamp(0, control, rate);
            }};
}

// A real change of ramp, so it ignores carriedOut and acts alike in both runs. It moves the lane
// into another state for the repeats that follow it.
TimedSend newRamp(int at, int control, uint16_t word) {
    return {at, [=](VoiceGenerator& g, bool) { g.setRamp(0, control, makeRampRate(word)); }};
}

// Also the same in both runs; it lets repeats arrive while a control is held and after it is
// released.
TimedSend hold(int at, int control, bool on) {
    return {at, [=](VoiceGenerator& g, bool) { g.setHold(0, control, on); }};
}

RampRate notifying(uint16_t word) {
    RampRate rate = makeRampRate(word);
    rate.notifyAtEnd = 1;
    return rate;
}

struct ResendCase {
    std::string name;
    // Runs on the parameters loopingStart has filled in, so a case sets only the controls it is
    // about.
    std::function<void(VoiceStartParameters&)> setUp;
    std::vector<TimedSend> sends;
};

// Everything a listener or the control layer can see of voice 0, sample by sample and at every chunk's end.
struct Trace {
    // Output alone could hide a difference in a control that is not audible at that moment, so
    // control values and the segment flag are kept as well, once per chunk.
    std::vector<int32_t> output;
    std::vector<int32_t> controls;
    std::vector<int> segmentDone;
};

// Each call builds its own rig, wave and voice, so two traces of one case can differ only through
// carriedOut.
Trace play(const ResendCase& c, bool carriedOut) {
    // 3000 / 20 gives 150 chunks, and thus 150 points at which a send can fall.
    constexpr int kChunk = 20;
    constexpr int kLength = 3000;
    VoiceRig rig(2, 8);
    const testkit::PlacedWave wave = rig.waves().placeWave(0, 40000, testkit::sineValues(64, 6000, 1));
    rig.attachWaves();
    VoiceStartParameters start = loopingStart(wave, kOwnRate);
    c.setUp(start);
    VoiceGenerator& g = rig.generator();
    g.startVoice(0, start);
    Trace trace;
    for (int s = 0; s < kLength; s += kChunk) {
        for (const TimedSend& send : c.sends) {
            // Sends go out before their chunk is rendered, so one at 40 acts after exactly 40
            // samples. Those sharing a time go out in the order listed.
            if (send.at == s) send.send(g, carriedOut);
        }
        const std::vector<int32_t> out = rig.play(kChunk);
        trace.output.insert(trace.output.end(), out.begin(), out.end());
        for (int control = 0; control < kControlCount; ++control) trace.controls.push_back(g.controlValue(0, control));
        trace.segmentDone.push_back(g.isSegmentDone(0) ? 1 : 0);
    }
    return trace;
}

TEST(VoiceResend, SendingTheHeldValuesAgainPlaysAsASendCarriedOut) {
    // The cutoff starts at its target while the damping moves from 0x40000 to 0x10000, so the
    // filter is still changing when the cutoff cases send their repeats.
    const auto lowPass = [](VoiceStartParameters& p) {
        p.filterMode = 0;
        p.cutoff = {0x28000, 0x28000, makeRampRate(0x4100)};
        p.damping = {0x40000, 0x10000, makeRampRate(0x0260)};
    };
    const std::vector<ResendCase> cases = {
        {"level ramp on its way",
         [](VoiceStartParameters& p) {
             p.level = {0x2000, 0x30000, makeRampRate(0x12A7)};
         },
         {sameTarget(40, kLevel, 0x30000), sameTarget(300, kLevel, 0x30000),
          sameRamp(320, kLevel, makeRampRate(0x12A7))}},
        {"level ramp at its target",
         [](VoiceStartParameters& p) {
             p.level = {0x18000, 0x18000, makeRampRate(0x02A7)};
         },
         {sameTarget(40, kLevel, 0x18000), sameRamp(60, kLevel, makeRampRate(0x02A7)),
          sameTarget(900, kLevel, 0x18000)}},
        {"damping on its way and at its target",
         [&](VoiceStartParameters& p) {
             // lowPass has to come first, because it writes the damping that the next line
             // replaces.
             lowPass(p);
             p.damping = {0xC0000, 0x10000, makeRampRate(0x1060)};
         },
         {sameTarget(40, kDamping, 0x10000), sameTarget(2000, kDamping, 0x10000)}},
        {"linear cutoff on its way: the step is derived again",
         [&](VoiceStartParameters& p) {
             lowPass(p);
             // Replaces the resting cutoff from lowPass with one that has a long way to go, so the
             // repeats meet it in motion.
             p.cutoff = {0x18000, 0x30000, makeRampRate(0x4010)};
         },
         {sameTarget(40, kCutoff, 0x30000), sameTarget(60, kCutoff, 0x30000), sameTarget(400, kCutoff, 0x30000)}},
        {"linear cutoff at its target",
         [&](VoiceStartParameters& p) { lowPass(p); },
         {sameTarget(40, kCutoff, 0x28000), sameRamp(40, kCutoff, makeRampRate(0x4100)), newRamp(100, kCutoff, 0x0100),
          sameTarget(120, kCutoff, 0x28000), newRamp(140, kCutoff, 0x4100), sameTarget(400, kCutoff, 0x28000)}},
        {"linear pitch at rate shift 3, sent while the last send is pending",
         [](VoiceStartParameters& p) {
             // The later newRamp word 0x3100 lacks only the 0x4000 bit of 0x7100, which makes the
             // ramp exponential; the target sent at 1100 therefore repeats under the other kind of
             // ramp.
             p.pitch = {kOwnRate, kOwnRate + 0x4000, makeRampRate(0x7100)};
         },
         {sameTarget(40, kPitch, kOwnRate + 0x4000), sameTarget(80, kPitch, kOwnRate + 0x4000),
          newRamp(120, kPitch, 0x3100), sameTarget(1100, kPitch, kOwnRate + 0x4000)}},
        {"exponential pitch made linear after a send",
         [](VoiceStartParameters& p) {
             // The reverse order: the target is repeated under the exponential ramp, and the
             // linear ramp that follows must start from the same state whether or not that repeat
             // was left out.
             p.pitch = {kOwnRate, kOwnRate + 0x4000, makeRampRate(0x3100)};
         },
         {sameTarget(40, kPitch, kOwnRate + 0x4000), newRamp(60, kPitch, 0x7100)}},
        {"held pitch",
         [](VoiceStartParameters& p) {
             // Two repeats fall inside the hold, from 40 to 200, and one after it, so a repeat may
             // neither move the held pitch nor change how it resumes.
             p.pitch = {kOwnRate, kOwnRate - 0x6000, makeRampRate(0x4080)};
         },
         {hold(40, kPitch, true), sameTarget(60, kPitch, kOwnRate - 0x6000), sameTarget(100, kPitch, kOwnRate - 0x6000),
          hold(200, kPitch, false), sameTarget(220, kPitch, kOwnRate - 0x6000)}},
        {"linear envelope at its target reports its end",
         [](VoiceStartParameters& p) {
             // Start and target are equal, so the control values barely tell the runs apart; the
             // segmentDone trace shows whether a repeat changes the reported end.
             p.envelope = {0x10000, 0x10000, notifying(0x7100)};
         },
         {sameTarget(300, kEnvelope, 0x10000), sameTarget(320, kEnvelope, 0x10000)}},
        {"linear envelope on its way",
         [](VoiceStartParameters& p) {
             p.envelope = {0x4000, 0x30000, notifying(0x4008)};
         },
         {sameTarget(40, kEnvelope, 0x30000), sameRamp(60, kEnvelope, notifying(0x4008))}},
        {"exponential envelope that notifies",
         [](VoiceStartParameters& p) {
             p.envelope = {0x4000, 0x20000, notifying(0x1100)};
         },
         {sameTarget(40, kEnvelope, 0x20000), sameTarget(1500, kEnvelope, 0x20000)}},
        {"decay sent its ramp again",
         [](VoiceStartParameters& p) {
             // The target is 0, so the carried-out form of the repeat at 60 sends 0x100 first and
             // then 0.
             p.envelope = {0x30000, 0, notifying(0x8040)};
         },
         {sameRamp(40, kEnvelope, notifying(0x8040)), sameTarget(60, kEnvelope, 0),
          sameRamp(400, kEnvelope, notifying(0x8040))}},
    };
    for (const ResendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In this run the generator is free to leave the repeats out; in the next one each repeat
        // follows a differing value and has to be taken.
        const Trace left = play(c, false);
        const Trace full = play(c, true);
        EXPECT_EQ(left.output, full.output);
        EXPECT_EQ(left.controls, full.controls);
        EXPECT_EQ(left.segmentDone, full.segmentDone);
    }
}

TEST(VoiceResend, TheSameTargetAndRampAgainLeaveASleeperAsleep) {
    VoiceRig rig(2, 8);
    const testkit::PlacedWave dc = rig.waves().placeWave(0, 40000, std::vector<int32_t>(65, 3000));
    rig.attachWaves();
    VoiceStartParameters p = loopingStart(dc, 0);
    // Pitch rests at zero on a wave of constant value, so nothing in the voice moves and it can
    // fall asleep.
    p.pitch = {0, 0, makeRampRate(0x4100)};
    rig.generator().startVoice(0, p);
    rig.play(64, 0, 1);
    // A precondition: if the voice were awake here, the repeats below would prove nothing.
    ASSERT_TRUE(rig.generator().voice(0).asleep);
    // Rate and target come from the start parameters themselves, which makes them exactly the
    // values the lanes hold.
    rig.generator().setRamp(0, kLevel, p.level.rate);
    rig.generator().setTarget(0, kLevel, p.level.target);
    rig.generator().setTarget(0, kPitch, 0);
    EXPECT_TRUE(rig.generator().voice(0).asleep);
    // The counter-check: a target that differs by 0x100 must wake the voice within the call
    // itself, before any sample is rendered.
    rig.generator().setTarget(0, kLevel, p.level.target + 0x100);
    EXPECT_FALSE(rig.generator().voice(0).asleep);
}

}  // namespace
}  // namespace gs88
