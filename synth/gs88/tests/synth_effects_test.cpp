// The whole engine through its effects, on the kit's synthetic set with a small hall in every reverb character and
// insertion tables that follow their parameters: each part's reverb and chorus at the send level set for it, and
// an insertion type chosen by SysEx changing the sound of the part assigned to it once the type change is done.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using testkit::SynthRig;

constexpr double kFifth = 500.0 * 1.4983070768766815;  // key 67 over key 60's 500 Hz
// The kit's send levels are linear: half the send is this much lower.
const double kHalfSendDb = 20 * std::log10(64.0 / 127.0);

struct PartNote {
    int channel;
    int key;
    int reverb;
    int chorus;
};

// Sends set and settled (the part sends move a step a control tick), the notes held 0.5 s, then released.
testkit::Rendered play(SynthRig& rig, std::initializer_list<PartNote> notes, int releasedFrames) {
    for (const PartNote& n : notes) {
        rig.synth().controlChange(n.channel, 91, n.reverb, 0);
        rig.synth().controlChange(n.channel, 93, n.chorus, 0);
    }
    rig.render(48000);
    for (const PartNote& n : notes) rig.synth().noteOn(n.channel, n.key, 100, 0);
    testkit::Rendered out = rig.render(16000);
    for (const PartNote& n : notes) rig.synth().noteOff(n.channel, n.key, 0);
    const testkit::Rendered after = rig.render(releasedFrames);
    out.left.insert(out.left.end(), after.left.begin(), after.left.end());
    out.right.insert(out.right.end(), after.right.begin(), after.right.end());
    return out;
}

std::span<const float> window(const std::vector<float>& v, size_t from, size_t count) {
    return std::span<const float>(v.data() + from, count);
}

// The reverb's tail, from 60 ms after the release (the voices' own release is over) for 125 ms.
std::span<const float> tailOf(const testkit::Rendered& out) {
    return window(out.left, 16000 + 2000, 4000);
}

double toneDb(std::span<const float> v, double hz) {
    return 10 * std::log10(test_kit::tonePower(v, hz, kInternalRate));
}

TEST(SynthEffects, EachPartsReverbFollowsItsSendAndDecays) {
    // Each part alone with the full send, then both together, the second at half the send.
    SynthRig first(testkit::synthEffectsControlRom());
    const testkit::Rendered alone1 = play(first, {{0, 60, 127, 0}}, 64000);
    SynthRig second(testkit::synthEffectsControlRom());
    const testkit::Rendered alone2 = play(second, {{1, 67, 127, 0}}, 64000);
    SynthRig both(testkit::synthEffectsControlRom());
    const testkit::Rendered together = play(both, {{0, 60, 127, 0}, {1, 67, 64, 0}}, 64000);

    EXPECT_NEAR(toneDb(tailOf(together), 500.0), toneDb(tailOf(alone1), 500.0), 0.5);
    EXPECT_NEAR(toneDb(tailOf(together), kFifth), toneDb(tailOf(alone2), kFifth) + kHalfSendDb, 0.5);
    // Without a send nothing follows the release.
    SynthRig dry(testkit::synthEffectsControlRom());
    const testkit::Rendered withoutSend = play(dry, {{0, 60, 0, 0}}, 8000);
    EXPECT_EQ(test_kit::peak(tailOf(withoutSend)), 0.0);
    // The tail decays: each 125 ms well below the one before, and what still sways after two seconds is 60 dB down.
    const double start = test_kit::rms(tailOf(alone1));
    double previous = start;
    ASSERT_GT(previous, 1e-3);
    for (size_t w = 1; w < 4; ++w) {
        const double now = test_kit::rms(window(alone1.left, 18000 + 4000 * w, 4000));
        EXPECT_LT(now, 0.5 * previous) << w;
        previous = now;
    }
    const std::span<const float> late = window(alone1.left, alone1.left.size() - 8000, 8000);
    const double mean = std::accumulate(late.begin(), late.end(), 0.0) / static_cast<double>(late.size());
    std::vector<double> sway;
    for (float v : late) sway.push_back(v - mean);
    EXPECT_LT(test_kit::rms(sway), 1e-3 * start);
}

TEST(SynthEffects, AfterAReverbOrDelayTailTheOutputFallsToExactZeroAndTheLoopSkips) {
    // Once the voice has ended and the effect's output is within its last step of silence, the longest wait the
    // idle rules allow is a tap that counts as 65536 samples (the pre-delay line read at delay 0) behind a
    // tracker window of 4096.
    constexpr int kLongestQuietWait = 65536 + 4096;
    constexpr int kChunk = 256;
    struct Case {
        const char* name;
        int controller;
    };
    for (const Case& c : {Case{"reverb", 91}, Case{"delay", 94}}) {
        SCOPED_TRACE(c.name);
        SynthRig rig(testkit::synthEffectsControlRom());
        for (int controller : {91, 93, 94}) rig.synth().controlChange(0, controller, 0, 0);
        rig.synth().controlChange(0, c.controller, 127, 0);
        rig.render(48000);
        rig.synth().noteOn(0, 60, 100, 0);
        rig.render(16000);
        rig.synth().noteOff(0, 60, 0);
        int voiceEnd = -1, lastSound = -1, skipFrom = -1;
        for (int at = 0; at < kInternalRate * 20 && (skipFrom < 0 || at < skipFrom + kInternalRate); at += kChunk) {
            const testkit::Rendered out = rig.render(kChunk, kChunk);
            for (int i = 0; i < kChunk; ++i) {
                if (out.left[static_cast<size_t>(i)] != 0 || out.right[static_cast<size_t>(i)] != 0) lastSound = at + i;
            }
            if (voiceEnd < 0 && rig.synth().controlLayer().activeVoices().empty()) voiceEnd = at + kChunk;
            if (skipFrom < 0 && rig.synth().skipActive()) skipFrom = at + kChunk;
        }
        const char* blockers =
            rig.synth().effectProcessor().idleBlockers(rig.synth().effectParameters().settings(), false);
        ASSERT_GE(skipFrom, 0) << (blockers != nullptr ? blockers : "");
        ASSERT_GE(voiceEnd, 0);
        EXPECT_GT(lastSound, voiceEnd + 4000) << "the effect sounds on after the voice";
        EXPECT_LT(lastSound, skipFrom) << "every frame is exactly 0 once the loop skips";
        EXPECT_LE(skipFrom, std::max(lastSound, voiceEnd) + kLongestQuietWait);
        EXPECT_TRUE(rig.synth().skipActive());
        EXPECT_EQ(blockers, nullptr);
    }
}

TEST(SynthEffects, ThePartsChorusFollowsItsSend) {
    // What the chorus adds is what the same render with the send at 0 lacks.
    std::vector<std::vector<float>> held;
    for (int send : {0, 64, 127}) {
        SynthRig rig(testkit::synthEffectsControlRom());
        const testkit::Rendered out = play(rig, {{0, 60, 0, send}}, 0);
        held.emplace_back(out.left.begin() + 8000, out.left.begin() + 16000);
    }
    std::vector<float> half(held[0].size());
    std::vector<float> full(held[0].size());
    for (size_t i = 0; i < half.size(); ++i) {
        half[i] = held[1][i] - held[0][i];
        full[i] = held[2][i] - held[0][i];
    }
    ASSERT_GT(test_kit::rms(full), 0.1 * test_kit::rms(held[0]));
    EXPECT_NEAR(test_kit::decibels(test_kit::rms(half) / test_kit::rms(full)), kHalfSendDb, 0.5);
}

// The third harmonic against the fundamental, in dB.
double thirdHarmonicDb(std::span<const float> v, double hz) {
    return toneDb(v, 3 * hz) - toneDb(v, hz);
}

TEST(SynthEffects, AnAssignedPartSoundsThroughTheInsertionTypeOnceItsChangeIsDone) {
    SynthRig rig(testkit::synthEffectsControlRom());
    rig.gsWrite(0x404122, {1});  // part A01 through the insertion effect, still Thru
    for (int channel : {0, 1}) rig.synth().controlChange(channel, 91, 0, 0);
    rig.render(32000);
    rig.synth().noteOn(0, 60, 100, 0);
    rig.synth().noteOn(1, 67, 100, 0);  // part A02 stays on the dry rows
    const testkit::Rendered before = rig.render(16000);
    rig.gsWrite(0x400300, {0x01, 0x10});  // Overdrive
    const testkit::Rendered after = rig.render(32000);

    const double clean = thirdHarmonicDb(window(before.left, 8000, 8000), 500.0);
    EXPECT_LT(clean, -45.0) << "through Thru";
    // The old type plays on while its output fades; the new one is heard once the change has run its course
    // (about 190 ms).
    EXPECT_LT(thirdHarmonicDb(window(after.left, 0, 1600), 500.0), -45.0);
    const double driven = thirdHarmonicDb(window(after.left, 16000, 16000), 500.0);
    EXPECT_GT(driven, clean + 20.0);
    // The unassigned part keeps its clean sine.
    EXPECT_LT(thirdHarmonicDb(window(after.left, 16000, 16000), kFifth), -45.0);
}

// A stream whose effect settings change at control ticks: a reverb and a chorus level written and an insertion type
// chosen for a part while the part sends stand (their commands run over the next ticks), then a chorus send swept
// (the part sends step once a tick). The effects take the frames of a call in as few runs as the settings allow, so
// a frame run with a setting from the wrong side of a tick would differ from the same stream rendered one frame a
// call.
TEST(SynthEffects, EffectSettingsChangingAtTicksGiveTheSameFramesWhateverTheCalls) {
    const auto start = [](SynthRig& rig) {
        for (int channel : {0, 1}) {
            rig.synth().controlChange(channel, 91, 90, 0);
            rig.synth().controlChange(channel, 93, channel == 0 ? 64 : 0, 0);
            rig.synth().noteOn(channel, channel == 0 ? 60 : 67, 100, 0);
        }
    };
    const auto stream = [&](SynthRig& rig, int chunk) {
        testkit::Rendered out;
        const auto add = [&](int frames) {
            const testkit::Rendered part = rig.render(frames, chunk);
            out.left.insert(out.left.end(), part.left.begin(), part.left.end());
            out.right.insert(out.right.end(), part.right.begin(), part.right.end());
        };
        start(rig);
        add(20000);                          // the sends settle
        rig.gsWrite(0x400133, {40});         // reverb level
        add(1500);
        rig.gsWrite(0x40013A, {127});        // chorus level
        add(1500);
        rig.gsWrite(0x404122, {1});          // part A01 through the insertion effect
        rig.gsWrite(0x400300, {0x04, 0x00});  // insertion type
        add(3000);
        for (int step = 0; step < 8; ++step) {
            rig.synth().controlChange(1, 93, 16 * step + 15, 0);
            add(700);
        }
        add(3000);
        return out;
    };
    SynthRig byFrames(testkit::synthEffectsControlRom());
    const testkit::Rendered reference = stream(byFrames, 1);
    for (const int chunk : {64, 100, 300, 1000}) {
        SCOPED_TRACE(chunk);
        SynthRig rig(testkit::synthEffectsControlRom());
        const testkit::Rendered out = stream(rig, chunk);
        EXPECT_EQ(out.left, reference.left);
        EXPECT_EQ(out.right, reference.right);
    }
    // The writes and the sweep are heard: the same notes without them sound otherwise.
    SynthRig plain(testkit::synthEffectsControlRom());
    start(plain);
    const testkit::Rendered unchanged = plain.render(static_cast<int>(reference.left.size()), 1000);
    EXPECT_EQ(std::vector<float>(unchanged.left.begin(), unchanged.left.begin() + 20000),
              std::vector<float>(reference.left.begin(), reference.left.begin() + 20000));
    EXPECT_NE(std::vector<float>(unchanged.left.begin() + 20000, unchanged.left.begin() + 23000),
              std::vector<float>(reference.left.begin() + 20000, reference.left.begin() + 23000));
    EXPECT_NE(std::vector<float>(unchanged.left.begin() + 26000, unchanged.left.end()),
              std::vector<float>(reference.left.begin() + 26000, reference.left.end()));
}

}  // namespace
}  // namespace gs88
