// The stretch-recording kernels on both instruction sets, forward and backward, against the wave rows' rule, sample by
// sample: the step row delta x 2^min(exponent, 8) in bits 0..15 and exponent - 8 above 8 in bits 16..31, and the
// accumulator before each advance masked to 18 bits, times 4 (kept in 20 bits); a damaged exponent group reads as
// delta 0, exponent 0.

#include "synth/gs88/voice/wave_runs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"

namespace gs88 {
namespace {

struct Rows {
    std::vector<int32_t> steps;
    std::vector<int32_t> track;
    uint32_t accumulator;
};

Rows expectedRows(const std::vector<uint8_t>& bank, uint32_t p, int count, uint32_t accumulator, int direction) {
    Rows rows{{}, {}, accumulator};
    for (int i = 0; i < count; ++i, p += static_cast<uint32_t>(direction)) {
        const int32_t nibble = ((bank[2 * (p / 64)] | (bank[2 * (p / 64) + 1] << 8)) >> (4 * ((p / 16) % 4))) & 0xF;
        const int32_t exponent = nibble > 10 ? 0 : nibble;
        const int32_t delta = nibble > 10 ? 0 : static_cast<int8_t>(bank[p]);
        const int32_t low = exponent < 8 ? exponent : 8;
        const int32_t row = delta * (1 << low);
        rows.steps.push_back(static_cast<int32_t>((static_cast<uint32_t>(row) & 0xFFFF) |
                                                  (static_cast<uint32_t>(exponent - low) << 16)));
        rows.track.push_back(static_cast<int32_t>((rows.accumulator & 0x3FFFF) << 2));
        rows.accumulator += static_cast<uint32_t>(delta * (1 << exponent));
    }
    return rows;
}

struct Kernel {
    const char* name;
    wave_runs::RecordStretch record;
    int direction;
};

TEST(WaveRuns, BothInstructionSetsRecordTheRowsOfEveryStretch) {
    std::vector<Kernel> kernels{{"SSE2 forward", wave_runs::recordSse2, 1},
                                {"SSE2 backward", wave_runs::recordBackwardSse2, -1}};
    if (synth::hasAvx2()) {
        kernels.push_back({"AVX2 forward", wave_runs::recordAvx2, 1});
        kernels.push_back({"AVX2 backward", wave_runs::recordBackwardAvx2, -1});
    }
    std::mt19937 random(7);
    // Exponent words in the first 32 KiB, deltas after; every nibble 0..15 (damaged ones above 10) is drawn.
    std::vector<uint8_t> bank(0x8000 + 4096 + 336);
    for (uint8_t& b : bank) b = static_cast<uint8_t>(random());
    for (const auto& [name, record, direction] : kernels) {
        for (int trial = 0; trial < 500; ++trial) {
            // Starts at every offset of a group, lengths from one sample to several exponent words, extreme deltas.
            const uint32_t p = 0x8000 + static_cast<uint32_t>(random() % 4000);
            const int count = trial < 64    ? 1 + trial % 32
                              : trial < 300 ? 1 + static_cast<int>(random() % 96)
                                            : 1 + static_cast<int>(random() % 320);
            const uint32_t accumulator = trial % 3 == 0 ? 0x3FFFF : static_cast<uint32_t>(random());
            SCOPED_TRACE(testing::Message() << name << ", from " << p << ", " << count << " samples");
            std::vector<int32_t> steps(count + 16), track(count + 16);
            int32_t finishing = 0;
            const uint32_t after = record(bank.data(), p, count, accumulator, steps.data(), track.data(), finishing);
            const Rows expected = expectedRows(bank, p, count, accumulator, direction);
            // A row has a finishing shift exactly where its exponent is 9 or 10.
            bool finishes = false;
            for (const int32_t row : expected.steps) finishes = finishes || (row >> 16) != 0;
            EXPECT_EQ(finishing != 0, finishes);
            steps.resize(count);
            track.resize(count);
            // The track is kept in its low 20 bits only.
            for (int32_t& row : track) row &= 0xFFFFF;
            EXPECT_EQ(steps, expected.steps);
            EXPECT_EQ(track, expected.track);
            EXPECT_EQ(after & 0x3FFFF, expected.accumulator & 0x3FFFF);
        }
    }
}

// A loop's rows copied for one of its passes: the steps as they are, each track row moved by the offset (its sums
// wrapping), every count from one row to more than a vector's worth, rows after the copy left to what they held.
TEST(WaveRuns, BothInstructionSetsCopyALoopsRowsMovedToThePassAccumulator) {
    std::vector<std::pair<const char*, wave_runs::CopyLoopRows>> kernels{{"SSE2", wave_runs::copyLoopRowsSse2}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", wave_runs::copyLoopRowsAvx2);
    std::mt19937 random(5);
    std::vector<int32_t> loopSteps(64), loopTrack(64);
    for (int i = 0; i < 64; ++i) {
        loopSteps[i] = static_cast<int32_t>(random());
        loopTrack[i] = static_cast<int32_t>(random());
    }
    for (const auto& [name, copy] : kernels) {
        for (int count = 1; count <= 40; ++count) {
            SCOPED_TRACE(testing::Message() << name << ", " << count << " rows");
            const uint32_t offset = count % 3 == 0 ? 0xFFFFFFFCu : static_cast<uint32_t>(random());
            std::vector<int32_t> steps(56, -7), track(56, -7);
            copy(loopSteps.data() + 3, loopTrack.data() + 3, count, offset, steps.data() + 2, track.data() + 2);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(steps[2 + i], loopSteps[3 + i]) << "row " << i;
                ASSERT_EQ(static_cast<uint32_t>(track[2 + i]), static_cast<uint32_t>(loopTrack[3 + i]) + offset)
                    << "row " << i;
            }
            for (int i = 0; i < 2; ++i) ASSERT_EQ(track[i], -7);
            for (int i = 2 + (count + 7) / 8 * 8; i < 56; ++i) ASSERT_EQ(track[i], -7) << "row " << i - 2;
        }
    }
}

TEST(WaveRuns, BothInstructionSetsCarryThePendingSamplesOfEveryLane) {
    using Carry = wave_runs::Carried (*)(const wave_runs::PendingSamples&, int32_t*, int32_t*, int);
    std::vector<std::pair<const char*, Carry>> kernels{{"scalar", wave_runs::carryPendingScalar}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", wave_runs::carryPendingAvx2);
    constexpr int kLaneRows = 40;
    std::mt19937 random(11);
    for (const auto& [name, carry] : kernels) {
        for (int trial = 0; trial < 50; ++trial) {
            SCOPED_TRACE(testing::Message() << name << ", trial " << trial);
            // Every exponent 0..10 and the extreme deltas, accumulators up to the 18-bit top.
            std::array<wave_runs::Lanes, 3> delta;
            std::array<wave_runs::Lanes, 3> exponent;
            wave_runs::Lanes accumulator;
            for (int j = 0; j < 8; ++j) {
                for (int k = 0; k < 3; ++k) {
                    delta[k][j] = trial % 5 == 0 ? (j % 2 ? 127 : -128) : static_cast<int8_t>(random());
                    exponent[k][j] = static_cast<int32_t>((trial + j + 3 * k) % 11);
                }
                accumulator[j] = trial % 4 == 0 ? 0x3FFFF : static_cast<int32_t>(random() & 0x3FFFF);
            }
            std::vector<int32_t> steps(8 * kLaneRows, -1), track(8 * kLaneRows, -1);
            const wave_runs::Carried carried =
                carry({delta, exponent, accumulator}, steps.data(), track.data(), kLaneRows);
            for (int j = 0; j < 8; ++j) {
                std::vector<uint8_t> bank(0x8000 + 64);
                // The three samples as a bank the stretch rule reads: one group of each sample's exponent.
                for (int k = 0; k < 3; ++k) {
                    const uint32_t at = 0x8000 + 16 * static_cast<uint32_t>(k);
                    bank[at] = static_cast<uint8_t>(delta[k][j]);
                    const uint32_t word = static_cast<uint32_t>(exponent[k][j]) << (4 * ((at / 16) % 4));
                    bank[2 * (at / 64)] |= static_cast<uint8_t>(word);
                    bank[2 * (at / 64) + 1] |= static_cast<uint8_t>(word >> 8);
                }
                Rows expected{{}, {}, static_cast<uint32_t>(accumulator[j])};
                for (int k = 0; k < 3; ++k) {
                    const Rows one =
                        expectedRows(bank, 0x8000 + 16 * static_cast<uint32_t>(k), 1, expected.accumulator, 1);
                    expected.steps.push_back(one.steps[0]);
                    expected.track.push_back(one.track[0]);
                    expected.accumulator = one.accumulator;
                }
                expected.track.push_back(static_cast<int32_t>((expected.accumulator & 0x3FFFF) << 2));
                const std::vector<int32_t> stepRows(steps.begin() + j * kLaneRows, steps.begin() + j * kLaneRows + 3);
                std::vector<int32_t> trackRows(track.begin() + j * kLaneRows, track.begin() + j * kLaneRows + 4);
                for (int32_t& row : trackRows) row &= 0xFFFFF;
                EXPECT_EQ(stepRows, expected.steps) << "lane " << j;
                EXPECT_EQ(trackRows, expected.track) << "lane " << j;
                EXPECT_EQ(carried.accumulator[j] & 0x3FFFF, static_cast<int32_t>(expected.accumulator & 0x3FFFF))
                    << "lane " << j;
                bool finishes = false;
                for (const int32_t row : expected.steps) finishes = finishes || (row >> 16) != 0;
                EXPECT_EQ(((carried.finishing >> j) & 1) != 0, finishes) << "lane " << j;
                // Nothing past a lane's four rows moves.
                EXPECT_EQ(steps[j * kLaneRows + 4], -1) << "lane " << j;
                EXPECT_EQ(track[j * kLaneRows + 4], -1) << "lane " << j;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
