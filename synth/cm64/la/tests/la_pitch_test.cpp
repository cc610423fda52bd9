/*
 * Plays single notes through a whole part and compares the frequency heard with the expected one,
 * on both control ROM models. SetUp builds the images and the part, play sends the messages and
 * renders the sound, and measureFrequency turns the samples into hertz. One part serves a whole
 * test, so controller state set by one play call is still in force at the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "test_kit/signal_measures.hpp"

namespace {

// The frequency of a pulse from the interpolated times of its rising zero crossings.
double measureFrequency(const std::vector<float>& x, size_t from) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            // A straight line between the two samples gives the time of zero: from -1 to 3 it lies
            // a quarter of a sample after i - 1.
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods, hence the subtraction and the need for at least two.
    return (crossings - 1) * 32000.0 / (last - first);
}

using test_kit::cents;

class LaPitch : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            // An MT-32 control ROM gives the same pitches.
            la_kit::ControlRomBuilder mt32(kLaControlRomVariants[0].addresses);
            builder = mt32;
            la_kit::make_playable(builder);
            builder.set_timbre(kLaGroupPresetA, 0, la_kit::plain_timbre(1));
            const auto image = builder.build();
            std::array<Cm64Digest, kLaControlRomVariantCount> digests{};
            digests[0] = cm64_sha256(image);
            // The built image must match a known digest to be taken for this variant. The override
            // points at a local array, so it has to be withdrawn before this block ends.
            la_override_variant_digests(&digests);
            LaSlotImages slots;
            slots[kLaSlotMt32Control] = image;
            slots[kLaSlotMt32Pcm] = la_kit::make_pcm_rom();
            part = la_kit::make_part(slots, true);
            la_override_variant_digests(nullptr);
        } else {
            part = la_kit::make_playable_part(builder);
        }
        la_kit::render(*part, 4096);
    }

    double play(uint8_t key, std::vector<std::vector<uint8_t>> before = {}) {
        for (auto& m : before) la_kit::send(*part, m);
        la_kit::send(*part, {0x91, key, 100});
        const auto out = la_kit::render(*part, 32000);
        la_kit::send(*part, {0x81, key, 0});
        la_kit::render(*part, 8000);
        // The first 2000 samples are left out to keep the onset of the note out of the
        // measurement.
        return measureFrequency(out, 2000);
    }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_P(LaPitch, KeysSoundAtEqualTemperamentFromA440) {
    for (uint8_t key : {33, 45, 57, 69, 76, 81, 93}) {
        SCOPED_TRACE(int(key));
        const double expected = 440.0 * std::pow(2.0, (int(key) - 69) / 12.0);
        const double f = play(key);
        EXPECT_NEAR(cents(f, expected), 0.0, 3.0) << f;
    }
}

TEST_P(LaPitch, KeyOfASquarePartialTakesItsPitchBase) {
    la_kit::send(*part, {0x91, 69, 100});
    la_kit::render(*part, 320);
    const LaControllerState& s = *part->memory->state;
    ASSERT_EQ(s.links.state[0], kLaLinkAllocated);
    EXPECT_EQ(s.partial.pitch_base[0], 40205);
    EXPECT_EQ(s.master_tune_offset, 0);
}

TEST_P(LaPitch, FullBendAtRangeTwelveRaisesByItsPitchUnits) {
    const double plain = play(57);
    const double bent = play(57, {{0xE1, 0x7F, 0x7F}});
    // An octave is 4096 pitch units, so 4097 units make about 1200.29 cents.
    EXPECT_NEAR(cents(bent, plain), 1200.0 * 4097.0 / 4096.0, 3.0);
    // The bend of the call before still holds, so the centre value 0x40 << 7 = 8192 has to be sent
    // to undo it.
    const double back = play(57, {{0xE1, 0x00, 0x40}});
    EXPECT_NEAR(cents(back, plain), 0.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Models, LaPitch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mt32" : "Cm32l"; });

}  // namespace
