/*
 * Renders the engine on synthetic ROM sets and checks the frames and counters that come out:
 * control tick timing, the pitch and end of a note, and the skipping of silence. Time moves only
 * with the frames rendered, so each test's order of events and render calls is part of what it
 * checks. Where a result must not depend on how it is computed, two rigs get the same events, one
 * renders the plain way as the reference, and the frames must match exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using testkit::SynthRig;

// The end is cut to the vector's size, and an empty range gives 0, so a check for silence needs a
// range the render really covers.
double peakOf(const std::vector<float>& v, size_t begin, size_t end) {
    double p = 0;
    for (size_t i = begin; i < end && i < v.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(v[i])));
    return p;
}

TEST(SynthRender, VoiceLimitsClamp) {
    struct Case {
        int in;
        int out;
    };
    // Limits are rounded down to a multiple of 4 and held to 32..128: 102 gives 100, 131 gives
    // 128, and 31 is raised to 32.
    for (const Case& c : {Case{131, 128}, Case{132, 128}, Case{33, 32}, Case{31, 32}, Case{100, 100}, Case{102, 100}})
        EXPECT_EQ(clampVoiceLimit(c.in), c.out) << c.in;
}

TEST(SynthRender, SilenceGivesZeroFramesAndAdvancesTimeSkippedOrRendered) {
    // Both loops have to give the same silence and the same clock, so that a caller cannot tell
    // whether frames were skipped.
    for (bool skipping : {true, false}) {
        SynthRig rig;
        rig.synth().setSkipping(skipping);
        const uint64_t before = rig.synth().sampleTime();
        const testkit::Rendered out = rig.render(64, 64);
        EXPECT_EQ(rig.synth().sampleTime(), before + 64) << skipping;
        EXPECT_EQ(peakOf(out.left, 0, 64), 0.0);
        EXPECT_EQ(peakOf(out.right, 0, 64), 0.0);
    }
}

TEST(SynthRender, EmptyRenderOnlyKeepsTheClock) {
    SynthRig rig;
    const uint64_t before = rig.synth().sampleTime();
    const uint16_t ticks = rig.synth().controlTickCounter();
    // A count of 0 has to return without touching the outputs, which are null here.
    rig.synth().renderStereo(nullptr, nullptr, 0);
    EXPECT_EQ(rig.synth().sampleTime(), before);
    EXPECT_EQ(rig.synth().controlTickCounter(), ticks);
}

TEST(SynthRender, ControlTicksEvery256FramesAndAPanelStateEveryThird) {
    // The tests do not assume where in the tick period a new engine starts, so the phase is found
    // first.
    SynthRig rig;
    // Find the frame right after a control tick.
    const uint16_t start = rig.synth().controlTickCounter();
    // One-frame buffers let the counter be read after each frame, which places a tick exactly.
    std::vector<float> l(1), r(1);
    while (rig.synth().controlTickCounter() == start) rig.synth().renderStereo(l.data(), r.data(), 1);
    std::vector<uint64_t> tickFrames;
    uint16_t ticks = rig.synth().controlTickCounter();
    // Frames are counted from the tick just found, so the ticks fall at 256, 512 and 768; the
    // next, at 1024, lies beyond the 1000 frames.
    for (int f = 1; f <= 1000; ++f) {
        rig.synth().renderStereo(l.data(), r.data(), 1);
        if (rig.synth().controlTickCounter() != ticks) {
            tickFrames.push_back(static_cast<uint64_t>(f));
            ticks = rig.synth().controlTickCounter();
        }
    }
    EXPECT_EQ(tickFrames, (std::vector<uint64_t>{256, 512, 768}));

    // The same stretch in one call of 1000 frames holds three ticks.
    const uint16_t before = rig.synth().controlTickCounter();
    while (rig.synth().controlTickCounter() == before) rig.synth().renderStereo(l.data(), r.data(), 1);
    const uint16_t at = rig.synth().controlTickCounter();
    std::vector<float> bl(1000), br(1000);
    rig.synth().renderStereo(bl.data(), br.data(), 1000);
    // The subtraction is done in int, and the cast back to 16 bits keeps the difference right when
    // the counter wraps: from 65534 to 1 is still 3.
    EXPECT_EQ(static_cast<uint16_t>(rig.synth().controlTickCounter() - at), 3);

    // One state per three ticks.
    const uint64_t serial = rig.synth().lcdStateSerial();
    const uint16_t t0 = rig.synth().controlTickCounter();
    // 7680 frames are exactly 30 periods of 256, and 30 ticks are ten groups of three, so both
    // counts hold whatever the phase at the start.
    rig.render(768 * 10, 100);
    const int elapsedTicks = static_cast<uint16_t>(rig.synth().controlTickCounter() - t0);
    EXPECT_EQ(elapsedTicks, 30);
    EXPECT_EQ(rig.synth().lcdStateSerial() - serial, 10u);
}

TEST(SynthRender, NoteSoundsAtItsPitchAndStopsAfterNoteOff) {
    SynthRig rig;
    rig.synth().noteOn(0, 60, 100, 0);
    const testkit::Rendered on = rig.render(16000);
    // The first 4000 frames are left out so that the onset does not disturb the zero crossings or
    // the level.
    const std::span<const float> steady(on.left.data() + 4000, 12000);
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(steady, kInternalRate), 500.0, 1.0);
    EXPECT_GT(test_kit::peak(steady), 0.01);
    rig.synth().noteOff(0, 60, 0);
    // The release gets 64000 frames and only the last 4000 are measured, so its length is bounded
    // but its shape is left free.
    const testkit::Rendered off = rig.render(64000);
    EXPECT_LT(peakOf(off.left, 60000, 64000), 1e-4);
    EXPECT_EQ(rig.synth().controlLayer().activeVoices().size(), 0);

    // Key 72 is twelve semitones above key 60, so 500 Hz doubles to 1000 Hz, and the tolerance
    // doubles with it.
    rig.synth().noteOn(0, 72, 100, 0);
    const testkit::Rendered octave = rig.render(16000);
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(std::span<const float>(octave.left.data() + 4000, 12000), kInternalRate),
                1000.0, 2.0);
}

TEST(SynthRender, NoteOnDuringASkipRunStopsIt) {
    SynthRig rig;
    // A stretch of silence first, as the note has to arrive while skipping is under way.
    rig.render(3000);
    EXPECT_TRUE(rig.synth().skipActive());
    rig.synth().noteOn(0, 60, 100, 0);
    // Checked before anything is rendered: the note itself ends the skip, not the next render
    // call.
    EXPECT_FALSE(rig.synth().skipActive());
    const testkit::Rendered out = rig.render(4000);
    EXPECT_GT(peakOf(out.left, 1000, 4000), 0.01);
}

TEST(SynthRender, SkippingGivesTheFramesOfTheFullLoop) {
    struct Case {
        const char* name;
        testkit::ControlRomBuilder (*rom)();
    };
    const Case cases[] = {
        {"the kit's ROM", &testkit::synthControlRom},
        {"the ROM with the hall", &testkit::synthEffectsControlRom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig skipping(c.rom());
        SynthRig full(c.rom());
        // The rig that runs its full loop throughout is the reference.
        full.synth().setSkipping(false);
        for (SynthRig* rig : {&skipping, &full}) {
            // The chorus send feeds an effect, so skipping must also wait for what still sounds
            // after the voice ends.
            rig->synth().controlChange(0, 93, 100, 0);
            rig->synth().noteOn(0, 64, 110, 0);
        }
        // Calls of 97 frames do not line up with the 256-frame ticks, so ticks fall inside calls.
        const testkit::Rendered a1 = skipping.render(8000, 97);
        const testkit::Rendered b1 = full.render(8000, 97);
        skipping.synth().noteOff(0, 64, 0);
        full.synth().noteOff(0, 64, 0);
        // Twelve seconds give the release and the effects time to die away, so that the skipping
        // rig goes from rendering to skipping within this stretch.
        const testkit::Rendered a2 = skipping.render(kInternalRate * 12, 512);
        const testkit::Rendered b2 = full.render(kInternalRate * 12, 512);
        EXPECT_EQ(a1.left, b1.left);
        EXPECT_EQ(a1.right, b1.right);
        EXPECT_EQ(a2.left, b2.left);
        EXPECT_EQ(a2.right, b2.right);
        EXPECT_EQ(skipping.synth().sampleTime(), full.synth().sampleTime());
        EXPECT_TRUE(skipping.synth().skipActive()) << "the silence at the end is skipped";
        // Guards against two silent renders passing as equal.
        EXPECT_GT(peakOf(a1.left, 4000, 8000), 0.01);
    }
}

// Notes whose waves reach their ends at different points of the render calls' blocks: the output must not depend on
// where the blocks end. Frames rendered one call each are the reference, as no event can fall inside them. A looped
// wave's end (with a loop tuning the next control tick applies) ends no block; a one-shot wave's end starts its fast
// release on the frame it happens.
TEST(SynthRender, WaveEndsGiveTheSameFramesWhateverTheBlocks) {
    struct Case {
        const char* name;
        uint8_t sampleFlags;
        uint16_t loopTune;
    };
    const Case cases[] = {
        {"looped wave", 0x00, 0x0000},
        {"looped wave with a loop tuning", 0x00, 0x0180},
        {"one-shot wave", 0x80, 0x0000},
    };
    // Kept in the order of the cases, for the comparisons between them at the end.
    std::vector<std::vector<float>> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ControlRomBuilder rom = testkit::synthControlRom();
        // The sample's flags and loop tuning are changed before either rig is built, so both play
        // the same wave.
        rom.put8(testkit::SynthRomSet::sample + 10, c.sampleFlags);
        rom.put16(testkit::SynthRomSet::sample + 14, c.loopTune);
        SynthRig blocks(rom);
        SynthRig frames(rom);
        std::vector<float> blockLeft, frameLeft;
        // Notes on two parts, started 37 frames apart, so that their wave ends fall at different block offsets.
        for (int key : {60, 67, 55, 72, 64, 79}) {
            // Even keys go to channel 0 and odd keys to channel 1.
            for (SynthRig* rig : {&blocks, &frames}) rig->synth().noteOn(key % 2, key, 100, 0);
            // The same 37 frames, in one call here and in 37 calls below.
            const testkit::Rendered a = blocks.render(37, 37);
            const testkit::Rendered b = frames.render(37, 1);
            blockLeft.insert(blockLeft.end(), a.left.begin(), a.left.end());
            frameLeft.insert(frameLeft.end(), b.left.begin(), b.left.end());
        }
        const testkit::Rendered a = blocks.render(3000, 64);
        const testkit::Rendered b = frames.render(3000, 1);
        blockLeft.insert(blockLeft.end(), a.left.begin(), a.left.end());
        frameLeft.insert(frameLeft.end(), b.left.begin(), b.left.end());
        EXPECT_EQ(blockLeft, frameLeft);
        EXPECT_EQ(a.right, b.right);
        // The six starts cover 6 x 37 = 222 frames, which must hold sound for the comparison to
        // mean anything.
        EXPECT_GT(peakOf(frameLeft, 0, 222), 0.01);
        outputs.push_back(frameLeft);
    }
    // If the ROM changes had no effect, the cases would all repeat the first and still pass the
    // checks above.
    EXPECT_NE(outputs[0], outputs[1]) << "the loop tuning takes effect";
    EXPECT_NE(outputs[0], outputs[2]) << "the one-shot wave is released";
}

}  // namespace
}  // namespace gs88
