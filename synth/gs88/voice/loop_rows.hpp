#pragma once
// A short forward loop recorded once into wave rows: a voice that goes round such a loop reads its rows in place (the
// track moved on by the accumulator each pass starts from), or copies them pass by pass, in place of reading the
// wave again.

#include <array>
#include <cstdint>

#include "synth/gs88/voice/wave_runs.hpp"

namespace gs88::loop_rows {

inline constexpr int kMinLength = 16;
inline constexpr int kMaxLength = 256;
// The rows a recording holds past its loop: the loop again and again, so that a stretch of that many rows from any row
// of the loop lies in one piece.
inline constexpr int kRepeatRows = 272;
inline constexpr int kRecordRows = kMaxLength + kRepeatRows;
using RecordRows = std::array<int32_t, kRecordRows>;

struct LoopRows {
    int32_t length;     // 0: none recorded
    int32_t finishing;  // not 0 when a row has a finishing shift
    // The loop's step rows and its track from accumulator 0, then kRepeatRows rows that go on round the loop, the
    // track moved on by the whole loop's total each time round (track row `length` is that total).
    int32_t* steps;
    int32_t* track;
    // Row r's delta (low byte) and exponent (high byte) at r + 3, the loop's last three rows also ahead of row 0:
    // the three rows before any row, the pending samples of a pass that stops there.
    std::array<int16_t, kMaxLength + 3> sample;
};

// Records the kMinLength..kMaxLength samples of the bank from `start` with `record` into the rows `steps` and `track`
// (kRecordRows each): their bytes up to 15 past the last and their exponent words must lie in the image.
void recordLoop(LoopRows& loop, int32_t* steps, int32_t* track, const uint8_t* bank, uint32_t start, int length,
                wave_runs::RecordStretch record);

// Rows length..length + kRepeatRows - 1 of a recording whose loop rows are written: the loop again and again, each
// track row `moved` (the loop's total x 4) past the one a loop before.
void repeatRowsSse2(int32_t* steps, int32_t* track, int length, uint32_t moved);
void repeatRowsAvx2(int32_t* steps, int32_t* track, int length, uint32_t moved);

// Replays `count` rows of a recorded loop from row `from` (below its length), going round at its end, into
// steps[0..] and track[0..], the track moved so that its first row is `accumulator` x 4; returns the row after the
// last. Rows up to 7 past count are written with values that mean nothing.
using ReplayLoop = int (*)(const LoopRows& loop, int from, int count, uint32_t accumulator, int32_t* steps,
                           int32_t* track);

int replayLoopSse2(const LoopRows& loop, int from, int count, uint32_t accumulator, int32_t* steps, int32_t* track);
int replayLoopAvx2(const LoopRows& loop, int from, int count, uint32_t accumulator, int32_t* steps, int32_t* track);

// The replay of the running machine's instruction set.
ReplayLoop replayLoop();

// On AVX2: rows r below count (length..kRecordRows - 3) of a recording of `length` rows and its repeats, combined
// for the interpolation into 16 bytes each: step rows r, r + 1 and r + 2, then track row r split as
// wave_lanes::combinedAccumulator splits it. `steps` and `track` hold the recording's kRecordRows rows.
void combineRowsAvx2(const int32_t* steps, const int32_t* track, int length, int count, int32_t* rows);

// The walk of a replay, pass after pass, shared by both instruction sets: copyRows(from, count, offset, steps, track)
// copies count rows of the loop from row `from`, each track row plus offset, writing up to 7 rows past count.
template <typename CopyRows>
[[gnu::always_inline]] inline int replayPasses(const LoopRows& loop, int from, int count, uint32_t accumulator,
                                               int32_t* steps, int32_t* track, CopyRows copyRows) {
    uint32_t at = accumulator << 2;
    int i = from;
    int q = 0;
    while (q < count) {
        const int k = loop.length - i < count - q ? loop.length - i : count - q;
        const uint32_t offset = at - static_cast<uint32_t>(loop.track[i]);
        copyRows(i, k, offset, steps + q, track + q);
        at = offset + static_cast<uint32_t>(loop.track[i + k]);
        q += k;
        i += k;
        if (i == loop.length) i = 0;
    }
    return i;
}

}  // namespace gs88::loop_rows
