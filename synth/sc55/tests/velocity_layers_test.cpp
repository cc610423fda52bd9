// A program of two partials split by velocity: each layer plays only in its velocity range, and its level
// follows its own level curve, measured on the rendered note.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint16_t kLayered = 1;  // the kit's two-partial instrument
constexpr uint64_t kSettle = 4096;

// Partial 1 plays velocities 0..63 through curve 1, partial 2 plays 64..127 an octave up through curve 2.
// Curve 1 rises from 96 by a quarter step per index, curve 2 falls from 112 by an eighth.
void splitAt64(VoiceRig& rig) {
    Sc55SoundData& data = rig.sound_data();
    for (size_t i = 0; i < 256; ++i) {
        data.curves[1][i] = uint8_t(96 + i / 4);
        data.curves[2][i] = uint8_t(112 - i / 8);
    }
    Sc55Instrument& layered = data.instruments.slots[kLayered];
    std::array<uint8_t, kSc55PartialBlockSize>& low = layered.partials[0].raw;
    std::array<uint8_t, kSc55PartialBlockSize>& high = layered.partials[1].raw;
    low[64] = 1, low[65] = 0, low[67] = 63;
    high[64] = 2, high[65] = 64, high[67] = 127;
    high[10] = 76;  // twelve semitones up
}

struct Heard {
    double rms;
    double hz;
    uint32_t voices;
};

Heard play(uint8_t velocity) {
    VoiceRig rig;
    splitAt64(rig);
    rig.midi({0xB1, 91, 0, 0xB1, 93, 0, 0xC1, uint8_t(kLayered)});
    rig.run(512);
    rig.midi({0x91, 60, velocity});
    const std::vector<double> out = rig.run(kSettle);
    const std::span<const double> held = std::span<const double>(out).subspan(out.size() - 2048);
    return {sc55test::rms(held), sc55test::zero_crossing_frequency(held, 32000), rig.sounding_voices()};
}

TEST(Sc55VelocityLayers, EachLayerPlaysItsRangeAtTheLevelItsCurveGives) {
    // The level a partial's curve maps the velocity to, worked out by hand: r = (velocity - low) * 256 /
    // (high - low), index = min(r, 255) / 2, mapped = (127 * curve[index] * 2 + 254) / 256. The kit's TVA then
    // gives the amplitude byte round(255 * 2^(-(127 - mapped) / 8)) (2 attenuation steps per level step, 16
    // amplitude steps per 6.02 dB).
    struct Case {
        uint8_t velocity;
        double hz;         // 500 Hz the low layer, 1000 Hz the high one
        uint8_t mapped;    // for the record: the curve's level
        double amplitude;  // the TVA's amplitude byte for `mapped`
    };
    const Case cases[] = {
        {40, 500.0, 116, 98.0},    // index 81: 96 + 20
        {63, 500.0, 127, 255.0},   // index 127: 96 + 31
        {64, 1000.0, 112, 70.0},   // index 0: 112
        {100, 1000.0, 103, 32.0},  // index 73: 112 - 9
        {127, 1000.0, 97, 19.0},   // index 127: 112 - 15
    };
    const Heard reference = play(63);
    ASSERT_GT(reference.rms, 0.0);
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.velocity));
        const Heard heard = play(k.velocity);
        EXPECT_EQ(heard.voices, 1u);
        EXPECT_NEAR(heard.hz, k.hz, k.hz * 0.002);
        EXPECT_NEAR(20 * std::log10(heard.rms / reference.rms), 20 * std::log10(k.amplitude / 255.0), 0.3)
            << "mapped level " << int(k.mapped);
    }
}

}  // namespace
