// A short loop recorded once and replayed: the recording's samples by the wave's read rule, and the replays on both
// instruction sets against a pass-by-pass walk of the loop, from any row, over any count up to many passes.

#include "synth/gs88/voice/loop_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/wave_fetch.hpp"

namespace gs88 {
namespace {

using loop_rows::LoopRows;

// A recorded loop keeps each of its samples, and the three before its first are its last three.
TEST(LoopRows, ARecordingKeepsTheLoopsSamplesByTheReadRule) {
    std::mt19937 random(3);
    std::vector<uint8_t> bank(4096);
    for (uint8_t& byte : bank) byte = static_cast<uint8_t>(random());
    // Nibbles 0..15 over the groups, damaged ones (above 10) included.
    for (size_t word = 0; word < 64; ++word) {
        bank[2 * word] = static_cast<uint8_t>(random());
        bank[2 * word + 1] = static_cast<uint8_t>(random());
    }
    for (const auto& [start, length] : {std::pair{1000u, 16}, {1007u, 17}, {1024u, 64}, {1333u, 255}, {2000u, 256}}) {
        SCOPED_TRACE(testing::Message() << "loop of " << length << " from " << start);
        auto loop = std::make_unique<LoopRows>();
        std::vector<int32_t> steps(loop_rows::kRecordRows), track(loop_rows::kRecordRows);
        loop_rows::recordLoop(*loop, steps.data(), track.data(), bank.data(), start, length, wave_runs::recordSse2);
        ASSERT_EQ(loop->length, length);
        for (int r = -3; r < length; ++r) {
            const uint32_t p = start + static_cast<uint32_t>(r < 0 ? r + length : r);
            const WaveRead read = readWaveSample(bank.data(), bank.size(), 0, p);
            const int16_t sample = loop->sample[static_cast<size_t>(3 + r)];
            ASSERT_EQ(static_cast<int8_t>(sample & 0xFF), read.delta) << "row " << r;
            ASSERT_EQ(sample >> 8, read.exponent) << "row " << r;
        }
    }
}

// The rows past a recorded loop go on round it, the track moved on a loop's total each time: both instruction sets
// alike, and alike to the loop itself, for loops at the recorded lengths' bounds and between.
TEST(LoopRows, BothInstructionSetsRepeatTheLoopPastItsEnd) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(4);
    for (const int length : {16, 17, 100, 255, 256}) {
        SCOPED_TRACE(testing::Message() << "loop of " << length);
        std::vector<int32_t> steps(loop_rows::kRecordRows), track(loop_rows::kRecordRows);
        for (int r = 0; r < length; ++r) {
            steps[static_cast<size_t>(r)] = static_cast<int32_t>(random());
            track[static_cast<size_t>(r)] = static_cast<int32_t>(random() & 0xFFFFF);
        }
        const auto moved = static_cast<uint32_t>(random());
        std::vector<int32_t> vectorSteps = steps, vectorTrack = track;
        loop_rows::repeatRowsSse2(steps.data(), track.data(), length, moved);
        loop_rows::repeatRowsAvx2(vectorSteps.data(), vectorTrack.data(), length, moved);
        ASSERT_EQ(vectorSteps, steps);
        ASSERT_EQ(vectorTrack, track);
        for (int r = length; r < length + loop_rows::kRepeatRows; ++r) {
            const auto at = static_cast<size_t>(r);
            ASSERT_EQ(steps[at], steps[at % static_cast<size_t>(length)]) << "row " << r;
            const uint32_t passes = static_cast<uint32_t>(r / length);
            ASSERT_EQ(static_cast<uint32_t>(track[at]),
                      static_cast<uint32_t>(track[at % static_cast<size_t>(length)]) + passes * moved)
                << "row " << r;
        }
    }
}

TEST(LoopRows, BothInstructionSetsReplayTheLoopPassAfterPass) {
    std::vector<std::pair<const char*, loop_rows::ReplayLoop>> kernels{{"SSE2", loop_rows::replayLoopSse2}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", loop_rows::replayLoopAvx2);
    std::mt19937 random(9);
    for (const auto& [name, replay] : kernels) {
        for (int length : {16, 17, 100, 255, 256}) {
            auto loop = std::make_unique<LoopRows>();
            std::vector<int32_t> loopSteps(loop_rows::kRecordRows), loopTrack(loop_rows::kRecordRows);
            loop->length = length;
            loop->steps = loopSteps.data();
            loop->track = loopTrack.data();
            for (int r = 0; r <= length; ++r) {
                loop->steps[r] = static_cast<int32_t>(random());
                loop->track[r] = static_cast<int32_t>(random());
            }
            for (int count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 63, 255, 256, 257, 600, 1024}) {
                for (int from : {0, 1, length / 2, length - 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", loop of " << length << ", " << count << " rows from row " << from);
                    const uint32_t accumulator = static_cast<uint32_t>(random());
                    std::vector<int32_t> steps(count + 16, -7), track(count + 16, -7);
                    const int to = replay(*loop, from, count, accumulator, steps.data(), track.data());
                    // Each pass's track starts where the one before ended: at the loop's last row plus the whole
                    // loop's own rise from its first.
                    uint32_t offset = (accumulator << 2) - static_cast<uint32_t>(loop->track[from]);
                    int i = from;
                    for (int q = 0; q < count; ++q) {
                        ASSERT_EQ(steps[q], loop->steps[i]) << "row " << q;
                        ASSERT_EQ(static_cast<uint32_t>(track[q]), offset + static_cast<uint32_t>(loop->track[i]))
                            << "row " << q;
                        if (++i == length) {
                            offset +=
                                static_cast<uint32_t>(loop->track[length]) - static_cast<uint32_t>(loop->track[0]);
                            i = 0;
                        }
                    }
                    ASSERT_EQ(to, i);
                    for (int q = count + 8; q < count + 16; ++q) ASSERT_EQ(track[q], -7) << "row " << q;
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
