// A short loop recorded once and replayed: the recording's samples by the wave's read rule, and the replays on both
// instruction sets against a pass-by-pass walk of the loop, from any row, over any count up to many passes.

#include "synth/gs88/voice/loop_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/wave_fetch.hpp"
#include "synth/gs88/voice/wave_lanes.hpp"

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

// A recording's rows combined, its repeats included, interpolate as its step and track rows do: eight lanes each
// round their own loop, from any row of it to far into the repeats (a 16-row loop many times round, where the split
// accumulators have been added to most often), with and without finishing shifts, pass offsets and wave shifts.
TEST(LoopRows, CombinedRowsInterpolateAsTheRowsTheyCombine) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    using wave_lanes::Lanes;
    using wave_lanes::rowOffset;
    std::mt19937 random(12);
    for (const int length : {16, 17, 100, 255, 256}) {
        for (const bool plain : {true, false}) {
            SCOPED_TRACE(testing::Message() << "loop of " << length << (plain ? ", plain" : ", finishing shifts"));
            std::vector<int32_t> steps(8 * wave_lanes::kLaneRows, -7);
            std::vector<int32_t> track(wave_lanes::kTrackLead + 8 * wave_lanes::kLaneRows, -7);
            std::vector<int32_t> rows(4 * steps.size(), -7);
            const int count = length + loop_rows::kRepeatRows - 3;
            for (int j = 0; j < 8; ++j) {
                int32_t* laneSteps = steps.data() + j * wave_lanes::kLaneRows;
                int32_t* laneTrack = track.data() + wave_lanes::kTrackLead + j * wave_lanes::kLaneRows;
                uint32_t accumulator = 0;
                for (int r = 0; r <= length; ++r) {
                    const auto delta = static_cast<int8_t>(random());
                    const auto exponent = static_cast<int32_t>(random() % (plain ? 9 : 11));
                    laneSteps[r] = wave_runs::stepRow(delta, exponent);
                    laneTrack[r] = static_cast<int32_t>(accumulator << 2);
                    accumulator += static_cast<uint32_t>(delta) << exponent;
                }
                loop_rows::repeatRowsAvx2(
                    laneSteps, laneTrack, length,
                    static_cast<uint32_t>(laneTrack[length]) - static_cast<uint32_t>(laneTrack[0]));
                loop_rows::combineRowsAvx2(laneSteps, laneTrack, length, count,
                                           rows.data() + 4 * j * wave_lanes::kLaneRows);
            }
            // 64 samples of up to four advances each, or 256 of at most one: both reach far into the repeats.
            for (const auto& [n, most] : {std::pair{64, 4}, {256, 1}}) {
                std::vector<Lanes> advances(n + 1), phases(n), split(n), whole(n);
                Lanes pass, waveShift;
                std::array<Lanes, 3> firstWeights;
                wave_lanes::InterpolationJob job{advances.data(), phases.data(), track.data(),  steps.data(),
                                                 {true, true},    plain,         &firstWeights, &waveShift,
                                                 whole.data(),    &pass};
                const Lanes keep{-1, -1, -1, -1, -1, -1, -1, -1};
                Lanes firstRows;
                for (int j = 0; j < 8; ++j) {
                    firstRows[j] = rowOffset(j, 0);
                    pass[j] = static_cast<int32_t>(random() & ~3u);
                    waveShift[j] = static_cast<int32_t>(random() % 4);
                    for (int i = 0; i < 3; ++i) firstWeights[i][j] = static_cast<int32_t>(random() % 4096);
                    int32_t k = static_cast<int32_t>(random() % static_cast<uint32_t>(length));
                    for (int s = 0; s <= n; ++s) {
                        advances[s][j] = std::min(k, count - 1);
                        if (s < n) phases[s][j] = static_cast<int32_t>(random() % 0x4000);
                        k += static_cast<int32_t>(random() % static_cast<uint32_t>(most + 1));
                    }
                }
                wave_lanes::formOffsets(advances.data(), phases.data(), keep, firstRows, n);
                wave_lanes::interpolateAvx2(job, n);
                job.rows = rows.data();
                job.out = split.data();
                wave_lanes::interpolateAvx2(job, n);
                for (int s = 0; s < n; ++s) ASSERT_EQ(split[s], whole[s]) << n << " samples, sample " << s;
            }
        }
    }
}

}  // namespace
}  // namespace gs88
