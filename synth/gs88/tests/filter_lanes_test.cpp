// The vector filter passes against the per-sample filter step, on both instruction sets: random and extreme
// inputs, states at their limits, every filter mode, amplitudes and coefficients per sample or held for the block;
// lanes whose cutoff is 0 with their low-pass and band-pass states at 0; each lane's peak is the largest magnitude of
// its outputs. Blocks where one limit first acts part-way through, in each mode, alongside blocks where none does.
// Groups with kept bounds and inputs within a known bound: blocks in a row on the same bounds (tracks formed,
// extended for longer blocks, started afresh when a lane's coefficients change), with starting states and inputs
// that take the filter to its limits, where the bounds must not let the block pass unchecked.

#include "synth/gs88/voice/filter_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "synth/common/cpu_features.hpp"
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

// Planes for n samples, all 0.
Planes sizedPlanes(int n) {
    return {std::vector<Lanes>(n), std::vector<Lanes>(n), std::vector<Lanes>(n), std::vector<Lanes>(n),
            std::vector<Lanes>(n + 1)};
}

Planes randomPlanes(std::mt19937& random, int n) {
    Planes p = sizedPlanes(n);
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

// Points a job at the planes of p; steps of 0 hold row 0 of the amplitude or the coefficients for the whole block.
void usePlanes(GroupJob& job, Planes& p, int amplitudeStep, int coefficientStep) {
    job.waveSample = p.waveSample[0].data();
    job.amplitude = p.amplitude[0].data();
    job.cutoff = p.cutoff[0].data();
    job.damping = p.damping[0].data();
    job.amplitudeStep = amplitudeStep;
    job.coefficientStep = coefficientStep;
    job.out = p.out[0].data();
}

// A job on the planes of p, its states 0.
GroupJob planeJob(Planes& p, int amplitudeStep, int coefficientStep) {
    GroupJob job{};
    usePlanes(job, p, amplitudeStep, coefficientStep);
    return job;
}

GroupJob jobOf(Planes& p, std::mt19937& random, int amplitudeStep, int coefficientStep) {
    GroupJob job = planeJob(p, amplitudeStep, coefficientStep);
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

using Run = void (*)(GroupJob*, int, int);

std::vector<std::pair<const char*, Run>> instructionSets() {
    std::vector<std::pair<const char*, Run>> runs{{"SSE2", filter_lanes::runSse2}};
    if (synth::hasAvx2AndFma()) {
        runs.emplace_back("AVX2", filter_lanes::runAvx2);
    }
    return runs;
}

enum class Limit { kNone, kLowPass, kHighPass, kBandPass, kDifference, kAmplified };

struct LimitRow {
    const char* name;
    int32_t lowPass, bandPass, cutoff, damping;
    int32_t inputBefore, inputAfter;  // the input steps at sample kStepAt
    int32_t amplitudeBefore, amplitudeAfter;
    std::array<Limit, 4> first;  // the first limit to act in filter modes 0..3
};

constexpr int kStepAt = 40;

bool beyond(int64_t v, int64_t low, int64_t high) {
    return v < low || v > high;
}

// The first limit that acts on a lane's steps, and its sample: the sums the limits are applied to, unlimited.
template <class Input, class Amplitude>
std::pair<Limit, int> firstLimitOf(int64_t lp, int64_t bp, int32_t cutoff, int32_t damping, int mode, int n,
                                   Input input, Amplitude amplitude) {
    for (int s = 0; s < n; ++s) {
        lp += svf::scaled19(cutoff, bp);
        if (beyond(lp, -0x7FFFFF, 0x7FFFFE)) return {Limit::kLowPass, s};
        const int64_t hp = input(s) - (svf::scaled19(damping, bp) + lp);
        if (beyond(hp, -0x7FFFFF, 0x7FFFFE)) return {Limit::kHighPass, s};
        bp += svf::scaled19(cutoff, hp);
        if (beyond(bp, -0x7FFFFF, 0x7FFFFE)) return {Limit::kBandPass, s};
        const int64_t out = mode == 0 ? lp : mode == 1 ? bp : mode == 2 ? hp : hp - lp;
        if (beyond(out, -0x800000, 0x7FFFFF)) return {Limit::kDifference, s};
        if (beyond(int64_t{amplitude(s)} * 16 * out / (int64_t{1} << 19), -0x800000, 0x7FFFFF)) {
            return {Limit::kAmplified, s};
        }
    }
    return {Limit::kNone, n};
}

std::pair<Limit, int> firstLimit(const LimitRow& row, int mode, int n) {
    return firstLimitOf(
        row.lowPass, row.bandPass, row.cutoff, row.damping, mode, n,
        [&](int s) { return s < kStepAt ? row.inputBefore : row.inputAfter; },
        [&](int s) { return s < kStepAt ? row.amplitudeBefore : row.amplitudeAfter; });
}

TEST(FilterLanes, LimitsThatFirstActPartWayThroughABlockGiveThePerSampleStep) {
    using enum Limit;
    const LimitRow rows[] = {
        {"none", 0, 0x10, 0x10000, 0x40000, 0, 0x300000, 0x7000, 0x7000, {kNone, kNone, kNone, kNone}},
        {"low-pass",
         0,
         0x10,
         0x10000,
         0x10000,
         0,
         0x600000,
         0x4000,
         0x4000,
         {kLowPass, kLowPass, kLowPass, kDifference}},
        {"band-pass",
         0,
         0x10,
         0xC0000,
         0x4000,
         0,
         0x600000,
         0x4000,
         0x4000,
         {kBandPass, kBandPass, kBandPass, kBandPass}},
        {"high-pass", -0x380000, 0, 0, 0, 0, 0x500000, 0x4000, 0x4000, {kHighPass, kHighPass, kHighPass, kHighPass}},
        {"difference", -0x300000, 1, 0, 0, 0, 0x300000, 0x4000, 0x4000, {kNone, kNone, kNone, kDifference}},
        {"amplified low-pass",
         0x500000,
         1,
         0,
         0,
         0x500000,
         0x500000,
         0x4000,
         0xFFFF,
         {kAmplified, kNone, kNone, kAmplified}},
        {"amplified band-pass", 1, 0x500000, 0, 0, 1, 1, 0x4000, 0xFFFF, {kNone, kAmplified, kNone, kNone}},
        {"amplified high-pass", 1, 1, 0, 0, 0x500001, 0x500001, 0x4000, 0xFFFF, {kNone, kNone, kAmplified, kAmplified}},
        {"amplified difference", -0x280000, 1, 0, 0, 0, 0, 0x4000, 0xFFFF, {kNone, kNone, kNone, kAmplified}},
    };
    constexpr int n = 96;
    for (const auto& [name, run] : instructionSets()) {
        for (const LimitRow& row : rows) {
            for (int mode = 0; mode < 4; ++mode) {
                const auto [limit, at] = firstLimit(row, mode, n);
                EXPECT_EQ(limit, row.first[mode]) << row.name << ", mode " << mode;
                EXPECT_GE(at, kStepAt) << row.name << ", mode " << mode;
            }
            // Planes per sample, then held for the block (the values after the step from the start).
            for (int step : {8, 0}) {
                for (int count : {1, 2}) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", " << row.name << ", step " << step << ", " << count << " groups");
                    Planes planes[2];
                    GroupJob jobs[2];
                    for (int k = 0; k < 2; ++k) {
                        Planes& p = planes[k];
                        p = sizedPlanes(n);
                        for (int s = 0; s < n; ++s) {
                            const bool after = step == 0 || s >= kStepAt;
                            p.waveSample[s].fill(after ? row.inputAfter : row.inputBefore);
                            p.amplitude[s].fill(after ? row.amplitudeAfter : row.amplitudeBefore);
                            p.cutoff[s].fill(row.cutoff);
                            p.damping[s].fill(row.damping);
                        }
                        jobs[k] = planeJob(p, step, step);
                        for (int j = 0; j < 8; ++j) {
                            jobs[k].lowPass[j] = row.lowPass;
                            jobs[k].bandPass[j] = row.bandPass;
                            jobs[k].mode[j] = j % 4;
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
}

TEST(FilterLanes, BothInstructionSetsGiveThePerSampleStep) {
    const auto runs = instructionSets();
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

constexpr int32_t kInputBound = 1 << 19;

// Blocks in a row on kept bounds, each stepped from where the last one left the states.
struct BoundedRow {
    const char* name;
    int32_t lowPass, bandPass, cutoff, damping;
    int32_t input;  // a square wave of this height and period 2 x halfPeriod
    int halfPeriod;
    int32_t amplitude;
    bool limitActs;  // in some mode, in the first three blocks
};

TEST(FilterLanes, KeptBoundsLetNoLimitedBlockPassUnchecked) {
    const BoundedRow rows[] = {
        {"gentle", 1000, -1000, 0x10000, 0x40000, kInputBound, 37, 0x8000, false},
        {"at rest", 0, 0, 0x8000, 0x20000, kInputBound, 11, 0xFFFF, false},
        {"held low-pass", -0x300000, 0, 0, 0, kInputBound, 1000, 0x4000, false},
        // Each limited by what one term of the bound holds: the starting low-pass, the starting band-pass, the
        // input, mode 3's difference.
        {"low-pass start near the limit", -0x7FFFF0, 0, 0, 0, kInputBound, 1000, 0x4000, true},
        {"band-pass start near the limit", 0, 0x7FFFF0, 0, 0x80000, -kInputBound, 1000, 0x4000, true},
        {"input at the resonance", 0, 0, 0x20000, 0x800, kInputBound, 12, 0x100, true},
        {"difference only", -0x4C0000, 0, 0, 0, kInputBound, 1000, 0x4000, true},
        {"unstable", 1, 1, 0xFFFF0, 0, kInputBound, 3, 0x4000, true},
    };
    // A short first block forms short tracks, which the longer ones after it must extend.
    const int lengths[] = {8, 96, 96, 256, 7};
    constexpr int kSteadyLength = 8 + 96 + 96;
    constexpr int kChangeAt = kSteadyLength + 256;
    for (const auto& [name, run] : instructionSets()) {
        for (const BoundedRow& row : rows) {
            for (int amplitudeStep : {0, 8}) {
                SCOPED_TRACE(testing::Message() << name << ", " << row.name << ", amplitude step " << amplitudeStep);
                filter_lanes::LaneBounds bounds[2]{};
                GroupJob jobs[2];
                for (int k = 0; k < 2; ++k) {
                    jobs[k] = GroupJob{};
                    for (int j = 0; j < 8; ++j) {
                        jobs[k].lowPass[j] = row.lowPass;
                        jobs[k].bandPass[j] = row.bandPass;
                        jobs[k].mode[j] = j % 4;
                    }
                    jobs[k].bounds = &bounds[k];
                    jobs[k].inputBound = kInputBound;
                }
                bool limited = false;
                int t = 0;
                for (int n : lengths) {
                    Planes planes[2];
                    for (int k = 0; k < 2; ++k) {
                        Planes& p = planes[k];
                        p = sizedPlanes(n);
                        for (int s = 0; s < n; ++s) {
                            const int32_t sign = ((t + s) / row.halfPeriod) % 2 == 0 ? 1 : -1;
                            // The second group's input reaches -inputBound, the first's stops short of it.
                            p.waveSample[s].fill(k == 0 ? sign * row.input + (sign < 0) : sign * row.input);
                            p.amplitude[s].fill(row.amplitude - (amplitudeStep == 0 ? 0 : s % 5));
                            // Lane 5 silent: only its states show the limits.
                            if (t >= kChangeAt) p.amplitude[s][5] = 0;
                        }
                        // In the last block, shorter than the tracks, lane 5's filter is unstable: its chain must
                        // start afresh.
                        p.cutoff[0].fill(row.cutoff);
                        p.damping[0].fill(row.damping);
                        if (t >= kChangeAt) {
                            p.cutoff[0][5] = 0xFFFF0;
                            p.damping[0][5] = 0;
                        }
                        usePlanes(jobs[k], p, amplitudeStep, 0);
                    }
                    const GroupJob before[2] = {jobs[0], jobs[1]};
                    run(jobs, 2, n);
                    for (int k = 0; k < 2; ++k) {
                        for (int j = 0; j < 8; ++j) {
                            expectLaneMatches(planes[k], before[k], jobs[k], j, n);
                            const Planes& p = planes[k];
                            const auto first = firstLimitOf(
                                before[k].lowPass[j], before[k].bandPass[j], p.cutoff[0][j], p.damping[0][j],
                                before[k].mode[j], n, [&](int s) { return p.waveSample[s][j]; },
                                [&](int s) { return p.amplitude[amplitudeStep == 0 ? 0 : s][j]; });
                            limited = limited || (t < kSteadyLength && first.first != Limit::kNone);
                        }
                    }
                    if (testing::Test::HasFailure()) return;
                    t += n;
                }
                EXPECT_EQ(limited, row.limitActs);
            }
        }
    }
}

// Lanes open for the block (cutoff 0, low-pass and band-pass at 0) with inputs within a known bound, in a whole group
// (stepped in one pass, the peaks from the inputs) or in one half beside a filtering half (chain by chain): an
// amplitude that takes the output past the limits sends the chain back to the limited steps. Given the lanes' rows, a
// whole group moves its outputs there eight rows at a time, the out rows holding the rest.
TEST(FilterLanes, OpenLanesWithBoundedInputsGiveThePerSampleStep) {
    struct Case {
        int32_t amplitude;
        int amplitudeStep;
        int n;  // every remainder of four and of eight samples, a few blocks shorter than four
    };
    const Case cases[] = {{0xFFFF, 0, 50},   {0xFFFF, 8, 50},  {0x8000, 0, 50},  {0x8000, 8, 50}, {0x100000, 0, 50},
                          {0x100000, 8, 50}, {0, 0, 50},       {0, 8, 50},       {0x8000, 0, 49}, {0x8000, 8, 47},
                          {0x100000, 8, 3},  {0x100000, 0, 1}, {0, 0, 4},        {0xFFFF, 0, 7},  {0xFFFF, 0, 64},
                          {0x8000, 0, 8},    {0x8000, 0, 9},   {0x100000, 0, 16}};
    constexpr int32_t kUnwritten = 0x5A5A5A5A;
    for (const auto& [name, run] : instructionSets()) {
        for (const bool wholeGroup : {true, false}) {
            for (const bool toRows : {false, true}) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(testing::Message() << name << (wholeGroup ? ", whole group" : ", one half")
                                                    << (toRows ? ", rows" : "") << ", amplitude " << c.amplitude
                                                    << ", step " << c.amplitudeStep << ", " << c.n << " samples");
                    const int n = c.n;
                    Planes p = sizedPlanes(n);
                    for (int s = 0; s < n; ++s) {
                        for (int j = 0; j < 8; ++j) {
                            // Small inputs first; the largest over the last 20 samples, a different largest
                            // magnitude in each lane.
                            const int32_t x = s < n - 20 ? 1000 * (j + 1)
                                              : s % 2    ? kInputBound - 3 * j - (j % 2)
                                                         : -kInputBound + 5 * j;
                            p.waveSample[s][j] = s % 3 == 0 ? -x : x;
                            p.amplitude[s][j] = c.amplitudeStep == 0 ? c.amplitude : c.amplitude - s;
                        }
                    }
                    // The filtering half: a gentle, well damped filter.
                    if (!wholeGroup) {
                        for (int j = 4; j < 8; ++j) {
                            p.cutoff[0][j] = 0x4000;
                            p.damping[0][j] = 0x80000;
                        }
                    }
                    // Out row 0 holds the outputs before the block; the others are left to the pass.
                    for (int j = 0; j < 8; ++j) p.out[0][j] = 100 + j;
                    for (int s = 1; s <= n; ++s) p.out[s].fill(kUnwritten);
                    std::array<std::vector<int32_t>, 8> rows;
                    int32_t* rowPointers[8];
                    for (int j = 0; j < 8; ++j) {
                        rows[j].assign(static_cast<size_t>(n + 8), kUnwritten);
                        rowPointers[j] = rows[j].data();
                    }
                    GroupJob job = planeJob(p, c.amplitudeStep, 0);
                    for (int j = 0; j < 8; ++j) job.mode[j] = j % 4;
                    job.inputBound = kInputBound;
                    job.rows = toRows ? rowPointers : nullptr;
                    const GroupJob before = job;
                    run(&job, 1, n);
                    // Only the largest amplitude takes an open lane to the limits, in the modes that pass the input.
                    const bool limits = c.amplitude == 0x100000;
                    const bool moves = toRows && wholeGroup && n >= 8 && !limits && std::string(name) == "AVX2";
                    EXPECT_EQ(job.rowsWritten, moves ? n & ~7 : 0);
                    for (int i = 0; i < job.rowsWritten; ++i) {
                        for (int j = 0; j < 8; ++j) p.out[i][j] = rows[j][static_cast<size_t>(i)];
                    }
                    for (int j = 0; j < 8; ++j) {
                        EXPECT_EQ(p.out[0][j], 100 + j);
                        expectLaneMatches(p, before, job, j, n);
                    }
                    const int openLanes = wholeGroup ? 8 : 4;
                    const bool limited = std::any_of(p.out.begin() + 1, p.out.end(), [&](const Lanes& row) {
                        return std::any_of(row.begin(), row.begin() + openLanes,
                                           [](int32_t x) { return std::abs(x) >= 0x7FFFFF && x != kUnwritten; });
                    });
                    EXPECT_EQ(limited, limits);
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
