#include <gtest/gtest.h>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& enhancer() {
    return findInsertionType(0x01, 0x02);
}

struct Harmonics {
    double fundamental, second, third, fifth;
};

Harmonics harmonicsOf(Rig& rig, double hz, bool right = false) {
    constexpr size_t kSettle = 4000;
    const auto frames = rig.run(sine(hz, kFullScale * 0.5, kSettle + 16000));
    const auto y = right ? rights(frames) : lefts(frames);
    return {amplitudeAt(y, hz, kSettle), amplitudeAt(y, 2 * hz, kSettle), amplitudeAt(y, 3 * hz, kSettle),
            amplitudeAt(y, 5 * hz, kSettle)};
}

TEST(Enhancer, AddsOddHarmonicsToTonesAboveItsCutoff) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        Rig rig(enhancer());
        const Harmonics h = harmonicsOf(rig, 2500.0, right);
        EXPECT_GT(decibels(h.third / h.fundamental), -30.0);
        EXPECT_GT(decibels(h.fifth / h.fundamental), -45.0);
        // The drive is symmetric: even harmonics stay far below the odd ones.
        EXPECT_LT(h.second, h.third / 30.0);
    }
}

TEST(Enhancer, LeavesTonesBelowItsCutoffClean) {
    Rig rig(enhancer());
    const Harmonics h = harmonicsOf(rig, 100.0);
    EXPECT_LT(decibels(h.third / h.fundamental), -70.0);
}

TEST(Enhancer, WithTheMixLevelAtZeroOnlyTheDrySignalRemains) {
    Rig rig(enhancer());
    rig.set("mix_1.gain2", 0);
    rig.set("mix_2.gain2", 0);
    const Harmonics h = harmonicsOf(rig, 2500.0);
    EXPECT_LT(decibels(h.third / h.fundamental), -80.0);
    // The dry path is the high-passed input at unity before the shelf.
    Rig plain(enhancer());
    plain.set("mix_1.gain2", 0);
    EXPECT_NEAR(decibels(sineGain(plain, 2500.0, 0x100000)), decibels(sineGain(plain, 800.0, 0x100000)), 1.5);
}

TEST(Enhancer, HarmonicsGrowWithTheSensitivity) {
    Rig soft(enhancer());
    soft.set("gainChain_1.gain", 8);
    Rig hard(enhancer());
    hard.set("gainChain_1.gain", 100);
    const Harmonics quiet = harmonicsOf(soft, 2500.0);
    const Harmonics loud = harmonicsOf(hard, 2500.0);
    EXPECT_GT(decibels(loud.third / loud.fundamental), decibels(quiet.third / quiet.fundamental) + 6.0);
}

}  // namespace
}  // namespace gs88
