// A mono part without portamento: a second key while the first is held moves the sounding voice to the new
// pitch without a new attack, and releasing it moves the voice back; with the legato switch off the second
// key cuts the first note and attacks anew. Measured on the rendered output.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;
constexpr size_t kFiveMs = 160;  // at the internal 32 kHz
constexpr uint64_t kChunk = 8;

uint32_t firstSounding(const Sc55Controller& c) {
    for (uint32_t v = 0; v < 128; ++v) {
        if (c.voice_control.voice_slots[v].active != 0) return v;
    }
    return 128;
}

double db(double a, double b) {
    return 20 * std::log10(a / b);
}

// What a key change on the held voice sounds like: the level in the 5 ms before and after the voice's phase
// step changed, and the frequency once it has settled.
struct Change {
    bool changed;
    double before;
    double after;
    double hz;
    uint32_t voice;
    uint32_t voices;
};

Change watch(VoiceRig& rig, uint32_t voice, std::vector<double> played) {
    const uint16_t step = rig.generator().pitch_steps[voice];
    Change out{};
    size_t at = 0;
    for (uint64_t n = 0; n < kSettle / kChunk && !out.changed; ++n) {
        const std::vector<double> chunk = rig.run(kChunk);
        at = played.size();
        played.insert(played.end(), chunk.begin(), chunk.end());
        out.changed = rig.generator().pitch_steps[voice] != step;
    }
    const std::vector<double> rest = rig.run(kSettle);
    played.insert(played.end(), rest.begin(), rest.end());
    const std::span<const double> all(played);
    out.before = sc55test::rms(all.subspan(at - kFiveMs, kFiveMs));
    out.after = sc55test::rms(all.subspan(at + kChunk, kFiveMs));
    out.hz = sc55test::zero_crossing_frequency(all.subspan(all.size() - 2048), 32000);
    out.voice = firstSounding(rig.controller());
    out.voices = rig.sounding_voices();
    return out;
}

// Part 2 in mono mode, dry, holding key 60 at its sustain level.
std::vector<double> holdMono60(VoiceRig& rig) {
    rig.midi({0xB1, 126, 1, 0xB1, 91, 0, 0xB1, 93, 0});
    rig.run(256);
    rig.midi({0x91, 60, 100});
    return rig.run(kSettle);
}

TEST(Sc55MonoLegato, ASecondKeyMovesTheHeldVoiceWithoutANewAttackAndItsReleaseMovesItBack) {
    VoiceRig rig;
    const std::vector<double> held = holdMono60(rig);
    const uint32_t voice = firstSounding(rig.controller());
    ASSERT_LT(voice, 128u);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(std::span<const double>(held).subspan(2048), 32000), 500.0, 1.0);
    struct Step {
        std::vector<uint8_t> message;
        double hz;
    };
    const Step steps[] = {
        {{0x91, 64, 100}, 500.0 * std::exp2(4.0 / 12.0)},  // 64 while 60 is held
        {{0x81, 64, 0}, 500.0},                            // back to 60, still held
    };
    std::vector<double> played = held;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.hz);
        rig.midi(step.message);
        const Change change = watch(rig, voice, played);
        ASSERT_TRUE(change.changed);
        EXPECT_EQ(change.voices, 1u);
        EXPECT_EQ(change.voice, voice);
        EXPECT_NEAR(db(change.after, change.before), 0.0, 0.5);
        EXPECT_NEAR(change.hz, step.hz, step.hz * 0.002);
    }
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55MonoLegato, WithTheLegatoSwitchOffTheSecondKeyAttacksAnew) {
    VoiceRig rig;
    rig.controller().voice_control.note_table.legato_enabled = 0;
    const std::vector<double> held = holdMono60(rig);
    const uint32_t first = firstSounding(rig.controller());
    const double level = sc55test::rms(std::span<const double>(held).subspan(held.size() - 2048));
    rig.midi({0x91, 64, 100});
    const std::vector<double> out = rig.run(kSettle);
    // The first voice is damped to silence before the fresh one starts: some millisecond of the change is
    // far below the held level.
    double quietest = level;
    for (size_t at = 0; at + 32 <= 1024; at += 32) {
        quietest = std::min(quietest, sc55test::rms(std::span<const double>(out).subspan(at, 32)));
    }
    EXPECT_LT(db(quietest, level), -20.0);
    EXPECT_EQ(rig.sounding_voices(), 1u);
    EXPECT_NE(firstSounding(rig.controller()), first);
    const double third = 500.0 * std::exp2(4.0 / 12.0);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(std::span<const double>(out).subspan(2048), 32000), third,
                third * 0.002);
    EXPECT_NEAR(db(sc55test::rms(std::span<const double>(out).subspan(2048)), level), 0.0, 0.5);
}

}  // namespace
