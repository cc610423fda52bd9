// The vector filter passes against the per-sample filter step, on both instruction sets: random and extreme
// inputs, states at their limits, every filter mode, amplitudes and coefficients per sample or held for the block;
// lanes whose cutoff is 0 with their low-pass and band-pass states at 0; each lane's peak is the largest magnitude of
// its outputs.

#include "synth/gs88/voice/filter_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "synth/gs88/voice/svf_step.hpp"

namespace gs88 {
namespace {

using filter_lanes::GroupJob;
using Lanes = std::array<int32_t, 8>;

struct Planes {
    std::vector<Lanes> waveSample, amplitude, cutoff, damping, out;
};

int32_t pick(std::mt19937& random, std::initializer_list<int32_t> extremes, int32_t low, int32_t high) {
    if (random() % 4 == 0) return *(extremes.begin() + random() % extremes.size());
    return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
}

Planes randomPlanes(std::mt19937& random, int n) {
    Planes p{std::vector<Lanes>(n), std::vector<Lanes>(n), std::vector<Lanes>(n), std::vector<Lanes>(n),
             std::vector<Lanes>(n + 1)};
    for (int s = 0; s < n; ++s) {
        for (int j = 0; j < 8; ++j) {
            p.waveSample[s][j] = pick(random, {-0x800000, 0x7FFFFF, 0}, -0x800000, 0x7FFFFF);
            p.amplitude[s][j] = pick(random, {0, 0xFFFF}, 0, 0xFFFF);
            p.cutoff[s][j] = pick(random, {0, 0xFFFF0}, 0, 0xFFFFF) & ~0xF;
            p.damping[s][j] = pick(random, {0, 0xFFFF0}, 0, 0xFFFFF) & ~0xF;
        }
    }
    return p;
}

// Steps of 0 hold row 0 of the amplitude or the coefficients for the whole block.
GroupJob jobOf(Planes& p, std::mt19937& random, int amplitudeStep, int coefficientStep) {
    GroupJob job{p.waveSample[0].data(),
                 p.amplitude[0].data(),
                 p.cutoff[0].data(),
                 p.damping[0].data(),
                 amplitudeStep,
                 coefficientStep,
                 p.out[0].data(),
                 {},
                 {},
                 {},
                 {},
                 {}};
    for (int j = 0; j < 8; ++j) {
        job.lowPass[j] = pick(random, {-0x800000, 0x7FFFFF}, -0x800000, 0x7FFFFF);
        job.bandPass[j] = pick(random, {-0x800000, 0x7FFFFF}, -0x800000, 0x7FFFFF);
        job.filterOutput[j] = 0;
        job.mode[j] = j % 4;
    }
    return job;
}

// The per-sample step applied to one lane of a job, checked against the vector results.
void expectLaneMatches(const Planes& p, const GroupJob& before, const GroupJob& after, int j, int n) {
    int32_t lowPass = before.lowPass[j];
    int32_t bandPass = before.bandPass[j];
    int32_t output = before.filterOutput[j];
    int32_t peak = 0;
    for (int s = 0; s < n; ++s) {
        const int a = before.amplitudeStep == 0 ? 0 : s;
        const int c = before.coefficientStep == 0 ? 0 : s;
        const svf::Step f =
            svf::step(p.waveSample[s][j], lowPass, bandPass, before.mode[j], p.cutoff[c][j], p.damping[c][j]);
        lowPass = f.lowPass;
        bandPass = f.bandPass;
        output = f.output;
        ASSERT_EQ(p.out[s + 1][j], svf::amplified(p.amplitude[a][j], f.output)) << "lane " << j << " sample " << s;
        peak = std::max(peak, std::abs(p.out[s + 1][j]));
    }
    EXPECT_EQ(after.peak[j], peak) << "lane " << j;
    EXPECT_EQ(after.lowPass[j], lowPass) << "lane " << j;
    EXPECT_EQ(after.bandPass[j], bandPass) << "lane " << j;
    EXPECT_EQ(after.filterOutput[j], output) << "lane " << j;
}

TEST(FilterLanes, BothInstructionSetsGiveThePerSampleStep) {
    using Run = void (*)(GroupJob*, int, int);
    std::vector<std::pair<const char*, Run>> runs{{"SSE2", filter_lanes::runSse2}};
    if (__builtin_cpu_supports("avx2")) runs.emplace_back("AVX2", filter_lanes::runAvx2);
    for (const auto& [name, run] : runs) {
        for (int count : {1, 2}) {
            for (uint32_t seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE(testing::Message() << name << ", " << count << " groups, seed " << seed);
                std::mt19937 random(seed);
                const int n = 1 + static_cast<int>(random() % 256);
                Planes planes[2] = {randomPlanes(random, n), randomPlanes(random, n)};
                // Steady and moving planes in every combination of the pair's two groups.
                const int amplitudeStep = seed % 3 == 0 ? 0 : 8;
                const int coefficientStep = seed % 4 == 0 ? 0 : 8;
                const int secondAmplitudeStep = seed % 2 == 0 ? amplitudeStep : 8;
                const int secondCoefficientStep = seed % 5 == 0 ? 8 : coefficientStep;
                GroupJob jobs[2] = {jobOf(planes[0], random, amplitudeStep, coefficientStep),
                                    jobOf(planes[1], random, secondAmplitudeStep, secondCoefficientStep)};
                if (coefficientStep == 0) {
                    // Open lanes: cutoff 0 for the block with the low-pass and band-pass states at 0, in one half
                    // of the first group or in all of it.
                    for (int j = 0; j < (seed % 8 == 0 ? 8 : 4); ++j) {
                        planes[0].cutoff[0][j] = 0;
                        jobs[0].lowPass[j] = 0;
                        jobs[0].bandPass[j] = 0;
                    }
                }
                const GroupJob before[2] = {jobs[0], jobs[1]};
                run(jobs, count, n);
                for (int k = 0; k < count; ++k) {
                    for (int j = 0; j < 8; ++j) expectLaneMatches(planes[k], before[k], jobs[k], j, n);
                }
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
