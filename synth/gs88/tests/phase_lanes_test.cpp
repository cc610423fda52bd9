// The block phase kernels on both instruction sets against the phase rule: an increment of 4k + r moves the
// position (advances x 16384 + phase) by k on every sample and by one more on the samples whose dither index is
// below r, seen in the wave row each sample reads (4 bytes an advance) and its weight row (16 bytes each of the
// phase's 128 steps), which for times t = 0, 1, 2, 3 (mod 4) gives r = 1: k + 1, k, k, k; r = 2: k + 1, k, k + 1, k;
// r = 3: k + 1, k + 1, k + 1, k.

#include "synth/gs88/voice/phase_lanes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "synth/common/cpu_features.hpp"

namespace gs88 {
namespace {

using phase_lanes::Lanes;

// The extra step of remainder r at time t mod 4, as the rule's table gives it.
constexpr int kExtra[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
// The dither index of the times 0, 1, 2, 3 (mod 4).
constexpr int32_t kDither[4] = {0, 2, 1, 3};

TEST(PhaseLanes, BothInstructionSetsFollowThePhaseRule) {
    using Run = void (*)(phase_lanes::Job&, int);
    std::vector<std::pair<const char*, Run>> runs{{"SSE2", phase_lanes::runSse2}};
    if (synth::hasAvx2()) runs.emplace_back("AVX2", phase_lanes::runAvx2);
    // Whole advances k per sample from none to four (the top of the pitch), each lane its own remainder.
    const int32_t quarters[] = {0, 1, 4096, 16383, 16384, 40000, 65535};
    // First rows low, and so high that the last offset of 256 samples at the top of the pitch is just below the
    // bound.
    const int32_t high = phase_lanes::kRowOffsetBound - 4 * 1032;
    for (const auto& [name, run] : runs) {
        for (const int32_t k : quarters) {
            for (uint32_t t0 = 0; t0 < 4; ++t0) {
                for (const auto& [n, base] : {std::pair{1, 0}, {3, 0}, {7, 0}, {256, 0}, {7, high}, {256, high}}) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", k " << k << ", t0 " << t0 << ", n " << n << ", rows from " << base);
                    std::vector<Lanes> rows(n + 1);
                    std::vector<Lanes> weightRows(n);
                    phase_lanes::Job job{{}, {}, {}, {}, rows.data(), weightRows.data()};
                    for (int j = 0; j < 8; ++j) {
                        job.increment[j] = 4 * k + j % 4;
                        job.phase[j] = (j * 2731) & 0x3FFF;
                        job.rowBase[j] = (base == 0 ? 10000 * j : base - 1000 * j) + 4 * (j % 3);
                    }
                    for (uint32_t i = 0; i < 4; ++i) job.dither[i] = kDither[(t0 + i) % 4];
                    const Lanes start = job.phase;
                    run(job, n);
                    for (int j = 0; j < 8; ++j) {
                        int64_t position = start[j];
                        for (int s = 0; s < n; ++s) {
                            ASSERT_EQ(rows[s][j], job.rowBase[j] + 4 * (position >> 14))
                                << "lane " << j << " sample " << s;
                            ASSERT_EQ(weightRows[s][j], 16 * ((position & 0x3FFF) >> 7))
                                << "lane " << j << " sample " << s;
                            position += k + kExtra[j % 4][(t0 + s) % 4];
                        }
                        EXPECT_EQ(rows[n][j], job.rowBase[j] + 4 * (position >> 14)) << "lane " << j;
                        EXPECT_EQ(job.phase[j], position & 0x3FFF) << "lane " << j;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
