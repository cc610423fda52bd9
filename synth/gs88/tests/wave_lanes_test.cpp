// The interpolation pass on both instruction sets against the per-sample interpolation of each lane: random
// wave rows, advance counts that grow by 0 to 4 per sample, any phase, shared and mixed wave shifts, and lanes
// left out of the block; blocks whose rows have no finishing shift also on the form that leaves the shifts out.

#include "synth/gs88/voice/wave_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/wave_fetch.hpp"

namespace gs88 {
namespace {

using wave_lanes::InterpolationJob;
using wave_lanes::Lanes;

constexpr int kRows = 1100;

// One lane's wave: a sample (delta, exponent) and the accumulator before it, by row.
struct LaneWave {
    std::vector<int32_t> delta, exponent, accumulator, steps, track;
};

// Exponents below `exponents`.
LaneWave randomWave(std::mt19937& random, int exponents) {
    LaneWave w;
    uint32_t acc = random() & 0x3FFFF;
    for (int k = 0; k < kRows; ++k) {
        const int32_t e = static_cast<int32_t>(random() % static_cast<uint32_t>(exponents));
        const int32_t d = random() % 8 == 0 ? (random() % 2 ? 127 : -128) : static_cast<int8_t>(random());
        const int32_t low = e < 8 ? e : 8;
        w.delta.push_back(d);
        w.exponent.push_back(e);
        w.accumulator.push_back(static_cast<int32_t>(acc & 0x3FFFF));
        w.steps.push_back(static_cast<int32_t>((static_cast<uint32_t>(d * (1 << low)) & 0xFFFF) |
                                               (static_cast<uint32_t>(e - low) << 16)));
        w.track.push_back(static_cast<int32_t>((acc & 0x3FFFF) << 2));
        acc += static_cast<uint32_t>(d) << e;
    }
    return w;
}

TEST(WaveLanes, BothInstructionSetsInterpolateAsTheSampleStep) {
    struct Kernels {
        const char* name;
        void (*interpolate)(const InterpolationJob&, int);
        bool combined;  // the rows also given combined, as recorded loops read in place are
    };
    std::vector<Kernels> kernels{{"SSE2", wave_lanes::interpolateSse2, false}};
    if (synth::hasAvx2()) {
        kernels.push_back({"AVX2", wave_lanes::interpolateAvx2, false});
        kernels.push_back({"AVX2, combined rows", wave_lanes::interpolateAvx2, true});
    }
    const auto& weights = interpolationWeights();
    for (const auto& [name, interpolate, combined] : kernels) {
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            SCOPED_TRACE(testing::Message() << name << ", seed " << seed);
            std::mt19937 random(seed);
            // Every fifth seed and seeds 2..4 draw no exponent above 8, so that no row has a finishing shift. The
            // first ten seeds run 1..10 samples: with and without finishing shifts, every count of samples left
            // over by rounds of several samples shows.
            const bool plain = seed % 5 == 0 || (seed >= 2 && seed <= 4);
            const int n = seed <= 10 ? static_cast<int>(seed) : 1 + static_cast<int>(random() % 256);
            std::vector<LaneWave> waves;
            for (int j = 0; j < 8; ++j) waves.push_back(randomWave(random, plain ? 9 : 11));
            std::vector<Lanes> advances(n + 1), phases(n), out(n);
            // The lanes' rows one after the other, kLaneRows apart, the track's after its spare rows, and as many
            // places again after them: on odd seeds the even lanes read theirs from there, as a recorded loop does.
            // Every row that holds no sample holds noise, which the accumulators read beside them must not take in.
            std::vector<int32_t> track(wave_lanes::kTrackLead + 16 * wave_lanes::kLaneRows),
                steps(16 * wave_lanes::kLaneRows);
            for (int32_t& row : track) row = static_cast<int32_t>(random());
            for (int32_t& row : steps) row = static_cast<int32_t>(random());
            Lanes firstRows;
            for (int j = 0; j < 8; ++j) {
                const int place = seed % 2 == 1 && j % 2 == 0 ? 8 + j : j;
                firstRows[j] = wave_lanes::rowOffset(place, 0);
                std::copy(waves[j].track.begin(), waves[j].track.end(),
                          track.begin() + wave_lanes::kTrackLead + place * wave_lanes::kLaneRows);
                std::copy(waves[j].steps.begin(), waves[j].steps.end(), steps.begin() + place * wave_lanes::kLaneRows);
            }
            std::array<Lanes, 3> firstWeights;
            Lanes waveShift;
            InterpolationJob job{advances.data(), phases.data(), track.data(), steps.data(), {true, true},
                                 plain,           &firstWeights, &waveShift,   out.data()};
            // Combined, row i holds step rows i..i + 2 and track row i, split (noise rows too).
            std::vector<int32_t> rows(4 * steps.size());
            if (combined) {
                for (size_t i = 0; i + 2 < steps.size(); ++i) {
                    for (size_t c = 0; c < 3; ++c) rows[4 * i + c] = steps[i + c];
                    rows[4 * i + 3] =
                        wave_lanes::combinedAccumulator(static_cast<uint32_t>(track[wave_lanes::kTrackLead + i]));
                }
                job.rows = rows.data();
            }
            // Pass offsets on two seeds in three, any multiple of 4 (a whole accumulator step), wrapping included.
            Lanes pass{};
            if (seed % 3 != 0) {
                for (int32_t& offset : pass) offset = static_cast<int32_t>(random() & ~3u);
                job.passOffset = &pass;
            }
            Lanes keep;
            const bool sharedShift = seed % 3 == 0;
            for (int j = 0; j < 8; ++j) {
                // Left-out lanes may hold any advance count; they read row 0.
                keep[j] = seed % 2 == 0 && j % 3 == 1 ? 0 : -1;
                waveShift[j] = sharedShift ? static_cast<int32_t>(seed % 4) : static_cast<int32_t>(random() % 4);
                const auto& first = weights[random() % 128];
                for (int i = 0; i < 3; ++i) firstWeights[i][j] = first[i];
                int32_t k = static_cast<int32_t>(random() % 8);
                for (int s = 0; s < n; ++s) {
                    advances[s][j] = keep[j] == 0 ? 5000 : k;
                    phases[s][j] = static_cast<int32_t>(random() % 0x4000);
                    k += static_cast<int32_t>(random() % 5);
                }
            }
            if (seed % 4 == 0) job.halves = {true, false};
            const std::vector<Lanes> counts = advances;
            const std::vector<Lanes> phaseSteps = phases;
            wave_lanes::formOffsets(advances.data(), phases.data(), keep, firstRows, n);
            for (int j = 0; j < 8; ++j) {
                if (keep[j] != 0) continue;
                for (int s = 0; s <= n; ++s) ASSERT_EQ(advances[s][j], wave_lanes::rowOffset(j, 0)) << "lane " << j;
            }
            interpolate(job, n);
            for (int j = 0; j < 8; ++j) {
                if (keep[j] == 0 || !job.halves[j / 4]) continue;
                const LaneWave& w = waves[j];
                for (int s = 0; s < n; ++s) {
                    const int k = counts[s][j];
                    const std::array<int32_t, 3> row =
                        s == 0 ? std::array<int32_t, 3>{firstWeights[0][j], firstWeights[1][j], firstWeights[2][j]}
                               : weights[phaseSteps[s][j] >> 7];
                    const int32_t accumulator = static_cast<int32_t>(
                        (static_cast<uint32_t>(w.accumulator[k]) + (static_cast<uint32_t>(pass[j]) >> 2)) & 0x3FFFF);
                    ASSERT_EQ(out[s][j], interpolateWave(accumulator, w.delta[k], w.delta[k + 1], w.delta[k + 2],
                                                         w.exponent[k], w.exponent[k + 1], w.exponent[k + 2], row[0],
                                                         row[1], row[2], waveShift[j]))
                        << "lane " << j << ", sample " << s;
                }
            }
        }
    }
}

// The weights a block leaves for its next sample: each kept lane takes the weight row of its phase's top seven bits,
// the other lanes keep theirs, on every keep mask from none to all.
TEST(WaveLanes, BothInstructionSetsSetTheWeightsOfTheKeptLanesOnly) {
    using SetWeights = void (*)(std::array<Lanes, 3>&, const Lanes&, const Lanes&);
    std::vector<std::pair<const char*, SetWeights>> kernels{{"SSE2", wave_lanes::setWeightsSse2}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", wave_lanes::setWeightsAvx2);
    const auto& weights = interpolationWeights();
    std::mt19937 random(11);
    for (const auto& [name, setWeights] : kernels) {
        for (int mask = 0; mask < 256; ++mask) {
            SCOPED_TRACE(testing::Message() << name << ", lanes " << mask);
            std::array<Lanes, 3> weight;
            for (Lanes& plane : weight) {
                for (int32_t& w : plane) w = -1 - static_cast<int32_t>(random() % 4096);
            }
            const std::array<Lanes, 3> before = weight;
            Lanes phase;
            Lanes keep;
            for (int j = 0; j < 8; ++j) {
                // The phase's ends: row 0 and row 127, both edges of a row.
                const int32_t edges[] = {0, 0x3FFF, 0x7F, 0x80};
                phase[j] = mask % 3 == 0 ? edges[j % 4] : static_cast<int32_t>(random() & 0x3FFF);
                keep[j] = ((mask >> j) & 1) ? -1 : 0;
            }
            setWeights(weight, phase, keep);
            for (int j = 0; j < 8; ++j) {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(weight[k][j], keep[j] != 0 ? weights[phase[j] >> 7][k] : before[k][j])
                        << "lane " << j << ", weight " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
