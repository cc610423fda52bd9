// The lanes reading recorded loops in place: the AVX2 forms of placing and reading against the per-lane rules, on
// records of every length bound, positions at the loop's start, end and wrap, pending samples that match the loop or
// differ in one field, reaches on both sides of the record's end, advance counts up to the end of the loop and past it.

#include "synth/gs88/voice/loop_lanes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/voice/wave_runs.hpp"

namespace gs88 {
namespace {

using loop_lanes::Lanes;
using loop_rows::LoopRows;

constexpr int kLengths[8] = {16, 17, 100, 255, 256, 16, 64, 0};

// Eight records of a random bank, lane j's rows at j x kRecordRows in `steps` and `track`; lane 7 has none.
struct Records {
    std::vector<int32_t> steps = std::vector<int32_t>(8 * loop_rows::kRecordRows);
    std::vector<int32_t> track = std::vector<int32_t>(8 * loop_rows::kRecordRows);
    std::unique_ptr<LoopRows[]> loops = std::make_unique<LoopRows[]>(8);
    int32_t loopRows = 0;  // lane j's loop rows lie j x kRecordRows rows on
    Lanes totals{};        // each record's track at its length

    explicit Records(std::mt19937& random) {
        std::vector<uint8_t> bank(8192);
        for (uint8_t& byte : bank) byte = static_cast<uint8_t>(random());
        for (int j = 0; j < 8; ++j) {
            loops[j].length = 0;
            if (kLengths[j] == 0) continue;
            loop_rows::recordLoop(loops[j], steps.data() + j * loop_rows::kRecordRows,
                                  track.data() + j * loop_rows::kRecordRows, bank.data(),
                                  1024 + static_cast<uint32_t>(random() % 4096), kLengths[j], wave_runs::recordSse2);
            totals[j] = loops[j].track[kLengths[j]];
        }
    }
};

int32_t deltaOf(int16_t sample) {
    return static_cast<int8_t>(sample & 0xFF);
}

TEST(LoopLanes, PlacingOnAvx2TakesTheLanesThePerLaneRuleTakes) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(21);
    const Records records(random);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::array<Lanes, 3> delta, exponent;
        const int reaches[] = {8, 260, 4 * 64 + 4, 4 * 256 + 4};
        // Every ninth round a reach just past the repeated rows, so that some positions reach the record's end.
        const bool edge = round % 9 == 0;
        const int reach = edge ? loop_rows::kRepeatRows + 1 + static_cast<int>(random() % 16) : reaches[round % 4];
        loop_lanes::Placing job{records.loops.get(), {}, &delta, &exponent, {}, records.loopRows, reach};
        for (int j = 0; j < 8; ++j) {
            job.ownRows[j] = static_cast<int32_t>(random() % 100000) * 4;
            const int length = kLengths[j] == 0 ? 16 : kLengths[j];
            const int froms[] = {-1, 0, 1, 2, 3, length - 1, static_cast<int>(random() % length)};
            int from = froms[random() % 7];
            // The record's end: first + reach exactly at the rows it holds, and one past them.
            if (edge) {
                const int first = length + loop_rows::kRepeatRows - reach + static_cast<int>(random() % 2);
                from = (first + 3) % length;
            }
            job.from[j] = from;
            for (int k = 0; k < 3; ++k) {
                const int16_t sample = records.loops[j].sample[static_cast<size_t>((from < 0 ? 0 : from) + k)];
                delta[k][j] = deltaOf(sample);
                exponent[k][j] = sample >> 8;
            }
            // One field in three rounds differs in one lane.
            if (random() % 3 == 0) {
                const int k = static_cast<int>(random() % 3);
                (random() % 2 ? delta : exponent)[k][j] ^= 1 << (random() % 3);
            }
        }
        Lanes scalarRows, vectorRows;
        const uint8_t scalar = loop_lanes::placeScalar(job, scalarRows);
        const uint8_t vector = loop_lanes::placeAvx2(job, vectorRows);
        ASSERT_EQ(vector, scalar);
        ASSERT_EQ(vectorRows, scalarRows);
        ASSERT_EQ(scalar & 0x80, 0) << "a lane without a record";
    }
}

TEST(LoopLanes, ReadingOnAvx2LeavesTheStateThePerLaneRuleLeaves) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(22);
    const Records records(random);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Lanes lengths, totals, firstRows, lastRows;
        loop_lanes::Reading job{records.loops.get(),
                                &lengths,
                                &totals,
                                records.track.data(),
                                static_cast<uint8_t>(random() & 0x7F),
                                records.loopRows,
                                &firstRows,
                                &lastRows};
        if (round % 5 == 0) job.lanes = 0x7F;
        // The other lanes' lengths and totals may be anything.
        for (int j = 0; j < 8; ++j) {
            const bool read = (job.lanes >> j) & 1;
            lengths[j] = read ? records.loops[j].length : static_cast<int32_t>(random());
            totals[j] = read ? records.totals[j] : static_cast<int32_t>(random());
        }
        for (int j = 0; j < 8; ++j) {
            const int length = kLengths[j] == 0 ? 16 : kLengths[j];
            const int first = static_cast<int>(random() % length);
            const int from = (first + 3) % length;
            // Advance counts just short of the loop's last row, on it, past it, and anything the record holds.
            const int counts[] = {length - from - 1, length - from, 0, 1,
                                  static_cast<int>(random() % (loop_rows::kRepeatRows - 3))};
            int advances = counts[random() % 5];
            if (advances < 0) advances = 0;
            firstRows[j] = 4 * (j * loop_rows::kRecordRows + first);
            lastRows[j] = firstRows[j] + 4 * advances;
        }
        // Any state the block may find: an 18-bit accumulator and pending samples by the read rule.
        Lanes accumulator[2];
        std::array<Lanes, 3> delta[2], exponent[2];
        for (int i = 0; i < 2; ++i) {
            std::mt19937 fill(static_cast<uint32_t>(round));
            for (int32_t& a : accumulator[i]) a = static_cast<int32_t>(fill() & 0x3FFFF);
            for (Lanes& row : delta[i]) {
                for (int32_t& d : row) d = static_cast<int8_t>(fill());
            }
            for (Lanes& row : exponent[i]) {
                for (int32_t& e : row) e = static_cast<int32_t>(fill() % 11);
            }
        }
        // Outputs left as other blocks' reads left them: every lane known, none at its kept first row.
        Lanes pass[2], next[2], nextPass[2];
        loop_lanes::KnownPlacing placing[2];
        for (int i = 0; i < 2; ++i) {
            pass[i].fill(7 + i);
            next[i].fill(9 + i);
            placing[i].lanes = 0xFF;
            placing[i].firstRows.fill(-1 - 2 * i);
            placing[i].room.fill(13 + i);
            nextPass[i].fill(15 + i);
        }
        const uint8_t scalarEnds = loop_lanes::readScalar(job, {accumulator[0], delta[0], exponent[0]},
                                                          {pass[0], next[0], placing[0], nextPass[0]});
        const uint8_t vectorEnds = loop_lanes::readAvx2(job, {accumulator[1], delta[1], exponent[1]},
                                                        {pass[1], next[1], placing[1], nextPass[1]});
        ASSERT_EQ(pass[1], pass[0]);
        ASSERT_EQ(vectorEnds, scalarEnds);
        ASSERT_EQ(placing[1].firstRows, placing[0].firstRows);
        ASSERT_EQ(placing[1].room, placing[0].room);
        ASSERT_EQ(nextPass[1], nextPass[0]) << "the next block's pass offset";
        for (int j = 0; j < 8; ++j) {
            if ((job.lanes >> j) & 1) {
                ASSERT_EQ(next[1][j], next[0][j]) << "lane " << j;
            }
        }
        ASSERT_EQ(accumulator[1], accumulator[0]);
        ASSERT_EQ(delta[1], delta[0]);
        ASSERT_EQ(exponent[1], exponent[0]);
    }
}

// A read keeps each lane's placing for the next block: placed from it, the block must find the lanes and first rows
// that placing them again from the state the read left gives, at reaches short of the record's end, at it and past it.
TEST(LoopLanes, ThePlacingAReadKeepsIsTheOnePlacingFindsAgain) {
    std::mt19937 random(23);
    const Records records(random);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Lanes lengths, firstRows, lastRows;
        for (int j = 0; j < 8; ++j) lengths[j] = records.loops[j].length;
        loop_lanes::Reading reading{records.loops.get(),
                                    &lengths,
                                    &records.totals,
                                    records.track.data(),
                                    static_cast<uint8_t>(random() & 0x7F),
                                    records.loopRows,
                                    &firstRows,
                                    &lastRows};
        for (int j = 0; j < 8; ++j) {
            const int length = kLengths[j] == 0 ? 16 : kLengths[j];
            const int first = static_cast<int>(random() % length);
            const int advances = static_cast<int>(random() % (loop_rows::kRepeatRows - 3));
            firstRows[j] = 4 * (j * loop_rows::kRecordRows + first);
            lastRows[j] = firstRows[j] + 4 * advances;
        }
        Lanes accumulator{};
        std::array<Lanes, 3> delta{}, exponent{};
        Lanes pass, next, nextPass;
        loop_lanes::KnownPlacing known{};
        loop_lanes::readScalar(reading, {accumulator, delta, exponent}, {pass, next, known, nextPass});
        known.lanes = reading.lanes;
        const uint8_t lanes = static_cast<uint8_t>(random() | (round % 4 == 0 ? 0xFF : 0));
        const int lane = static_cast<int>(random() % 7);
        // Reaches up to the end of a lane's record and one past it.
        const int reaches[] = {8, 4 * 64 + 4, known.room[lane], known.room[lane] + 1};
        const int reach = reaches[round % 4];
        loop_lanes::Placing job{records.loops.get(), {}, &delta, &exponent, {}, records.loopRows, reach};
        for (int j = 0; j < 8; ++j) {
            job.ownRows[j] = static_cast<int32_t>(random() % 100000) * 4;
            job.from[j] = ((reading.lanes & lanes) >> j) & 1 ? next[j] : -1;
        }
        Lanes placedRows, knownRows;
        const uint8_t placed = loop_lanes::placeScalar(job, placedRows);
        ASSERT_EQ(loop_lanes::placeKnown(known, lanes, reach, job.ownRows, knownRows), placed);
        ASSERT_EQ(knownRows, placedRows);
    }
}

// A read keeps each lane's pass offset for a block at its next placing, so that the block takes it in place of
// finding it from the state and the track: two blocks in a row, the second read once taking the kept offsets and once
// finding them all, must leave the same state, for lanes placed where the first left them and lanes placed anywhere
// else, with advances short of the loop's last row, going round once and going round many times.
TEST(LoopLanes, APassOffsetKeptFromTheLastReadIsTheOneTheStateAndTheTrackGive) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(24);
    const Records records(random);
    Lanes lengths;
    for (int j = 0; j < 8; ++j) lengths[j] = records.loops[j].length;
    const auto advancesOf = [&](int length) {
        const int counts[] = {0, 1, length - 1, length, static_cast<int>(random() % (loop_rows::kRepeatRows - 3))};
        return counts[random() % 5];
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The first block, from any state.
        Lanes firstRows, lastRows;
        for (int j = 0; j < 8; ++j) {
            const int length = kLengths[j] == 0 ? 16 : kLengths[j];
            firstRows[j] = 4 * (j * loop_rows::kRecordRows + static_cast<int>(random() % length));
            lastRows[j] = firstRows[j] + 4 * advancesOf(length);
        }
        const auto lanes = static_cast<uint8_t>(round % 3 == 0 ? 0x7F : random() & 0x7F);
        const loop_lanes::Reading first{records.loops.get(), &lengths,  &records.totals, records.track.data(),
                                        lanes,               records.loopRows, &firstRows,     &lastRows};
        Lanes accumulator;
        std::array<Lanes, 3> delta, exponent;
        for (int32_t& a : accumulator) a = static_cast<int32_t>(random() & 0x3FFFF);
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 8; ++j) {
                delta[k][j] = static_cast<int8_t>(random());
                exponent[k][j] = static_cast<int32_t>(random() % 11);
            }
        }
        Lanes pass, next, nextPass{};
        loop_lanes::KnownPlacing known{};
        loop_lanes::readAvx2(first, {accumulator, delta, exponent}, {pass, next, known, nextPass});
        known.lanes = lanes;
        // The second block: most lanes where the first left them, some elsewhere in their loop.
        Lanes secondFirst, secondLast;
        for (int j = 0; j < 8; ++j) {
            const int length = kLengths[j] == 0 ? 16 : kLengths[j];
            const bool moved = ((lanes >> j) & 1) == 0 || random() % 4 == 0;
            secondFirst[j] =
                moved ? 4 * (j * loop_rows::kRecordRows + static_cast<int>(random() % length)) : known.firstRows[j];
            secondLast[j] = secondFirst[j] + 4 * advancesOf(length);
        }
        const auto secondLanes = static_cast<uint8_t>(random() % 2 ? lanes : random() & 0x7F);
        const loop_lanes::Reading second{records.loops.get(), &lengths,   &records.totals, records.track.data(),
                                         secondLanes,         records.loopRows, &secondFirst, &secondLast};
        Lanes accumulators[2] = {accumulator, accumulator};
        std::array<Lanes, 3> deltas[2] = {delta, delta}, exponents[2] = {exponent, exponent};
        Lanes passes[2], nexts[2], nextPasses[2] = {nextPass, nextPass};
        // Read once from what the first read kept, once with no lane known.
        loop_lanes::KnownPlacing placings[2] = {known, known};
        placings[1].lanes = 0;
        const uint8_t taking = loop_lanes::readAvx2(second, {accumulators[0], deltas[0], exponents[0]},
                                                    {passes[0], nexts[0], placings[0], nextPasses[0]});
        const uint8_t reading = loop_lanes::readAvx2(second, {accumulators[1], deltas[1], exponents[1]},
                                                     {passes[1], nexts[1], placings[1], nextPasses[1]});
        ASSERT_EQ(taking, reading);
        ASSERT_EQ(passes[0], passes[1]);
        ASSERT_EQ(accumulators[0], accumulators[1]);
        ASSERT_EQ(deltas[0], deltas[1]);
        ASSERT_EQ(exponents[0], exponents[1]);
        ASSERT_EQ(placings[0].firstRows, placings[1].firstRows);
        ASSERT_EQ(nextPasses[0], nextPasses[1]);
    }
}

}  // namespace
}  // namespace gs88
