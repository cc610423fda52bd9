// The eight-lane envelope step (AVX2) against the four-lane one on random group states: every field it writes and
// the lanes it reports finished, for every mode, hold, notify and rate shift, on open and gated ticks.

#include "synth/gs88/voice/envelope_lanes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace gs88 {
namespace {

GroupState randomGroup(std::mt19937& random) {
    GroupState g{};
    const auto any = [&](int32_t low, int32_t high) {
        return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
    };
    for (int j = 0; j < kLanes; ++j) {
        // Values at or near their targets as often as far from them, so that segments finish.
        const int32_t value = random() % 4 == 0 ? any(0, 3) : any(0, 0x3FFFF);
        g.value[kEnvelope][j] = value;
        g.target[kEnvelope][j] = random() % 3 == 0 ? value : any(0, 0x3FFFF);
        g.rate[kEnvelope][j] = random() % 5 == 0 ? 0 : any(0, 0xFFF);
        g.rateShift[kEnvelope][j] = any(0, 3);
        g.rampMode[kEnvelope][j] = any(0, 2);
        g.targetChanged[kEnvelope][j] = any(0, 1);
        g.hold[kEnvelope][j] = random() % 4 == 0;
        g.linearStep[kEnvelope][j] = any(-0x80000, 0x7FFFF);
        g.notifyAtEnd[j] = any(0, 1);
        g.segmentStarted[j] = any(0, 1);
        g.segmentDone[j] = random() % 4 == 0;
        g.decayKnee[j] = any(0, 0x1FFFF) & ~3;
        g.decaySpeed[j] = any(-0x4000, -1);
        g.value[kLevel][j] = any(0, 0x3FFFF);
        g.additiveLevel[j] = any(0, 1);
        g.amplitudeTarget[j] = any(0, 0xFFFFF);
    }
    return g;
}

TEST(EnvelopeLanes, EightLaneStepEqualsTheFourLaneStep) {
    if (!envelope_lanes::hasWideStep()) GTEST_SKIP() << "no AVX2";
    int finishing = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        GroupState narrow = randomGroup(random);
        GroupState wide = narrow;
        const int run = static_cast<int>(random() % 256);
        // Times on and off each rate shift's ticks and dither bits.
        const uint32_t t = random() % 4 == 0 ? 0 : random() % 4096;
        const envelope_lanes::HalfShape shapes[2] = {{narrow, 0}, {narrow, 1}};
        int narrowFinished = 0;
        for (int h = 0; h < 2; ++h) {
            const auto bit = [&](int i) { return ((run >> (4 * h + i)) & 1) ? -1 : 0; };
            const __m128i lanes = _mm_setr_epi32(bit(0), bit(1), bit(2), bit(3));
            const __m128i finished = envelope_lanes::step(narrow, h, lanes, t, shapes[h]);
            narrowFinished |= _mm_movemask_ps(_mm_castsi128_ps(finished)) << (4 * h);
        }
        const envelope_lanes::WideShape wideShape(shapes);
        const int wideFinished = envelope_lanes::stepWide(envelope_lanes::rowsOf(wide, 0), wideShape, run, t);
        EXPECT_EQ(wideFinished, narrowFinished);
        EXPECT_EQ(std::memcmp(&wide, &narrow, sizeof wide), 0);
        if (testing::Test::HasFailure()) return;
        finishing += narrowFinished != 0;
    }
    // The states reach the ends of segments, not only their moves.
    EXPECT_GT(finishing, 0);
}

}  // namespace
}  // namespace gs88
