#pragma once
// Recording a forward run of one exponent group into a lane's wave rows on vectors. A row holds its step for the
// interpolation's 16-bit multiplies: bits 0..15 the delta x 2^min(exponent, 8), bits 16..31 the left shift that
// finishes the weighted delta, exponent - 8 above 8 (the weighted delta of exponents 9 and 10 keeps only the bits
// that shift brings back); and the accumulator before the sample's advance times 4, of which only the low 20 bits
// are kept.

#include <array>
#include <cstdint>

namespace gs88::wave_runs {

using Lanes = std::array<int32_t, 8>;

// The step row of a sample of delta d and exponent e (0..10).
constexpr int32_t stepRow(int32_t d, int32_t e) {
    const int32_t low = e < 8 ? e : 8;
    return static_cast<int32_t>((static_cast<uint32_t>(d << low) & 0xFFFFu) | (static_cast<uint32_t>(e - low) << 16));
}

// Records `count` samples of the bank read forward from `position` into steps[0..] and track[0..], starting
// from `accumulator`; returns the accumulator after them (correct in its low 18 bits). A group whose exponent
// nibble is above 10 reads as delta 0, exponent 0. The bank's bytes up to 15 past the last sample and its exponent
// words must lie in the image. Rows up to 15 past count may be written with values that mean nothing. The track
// rows are correct in their low 20 bits. `finishing` is or-ed with a value that is not 0 when a recorded row has a
// finishing shift (an exponent above 8).
using RecordStretch = uint32_t (*)(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator,
                                   int32_t* steps, int32_t* track, int32_t& finishing);

uint32_t recordSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track, int32_t& finishing);
uint32_t recordAvx2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track, int32_t& finishing);

// Likewise for the bank read backward from `position` (position, position - 1, ...): the bytes from 15 before the
// lowest sample and its exponent words must lie in the image.
uint32_t recordBackwardSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                            int32_t* track, int32_t& finishing);
uint32_t recordBackwardAvx2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                            int32_t* track, int32_t& finishing);

// The kernels of the running machine's instruction set.
RecordStretch record();
RecordStretch recordBackward();

// Rows of a forward loop recorded once from accumulator 0, replayed for each pass: copies count rows of
// loopSteps[0..] and loopTrack[0..] into steps[0..] and track[0..], each track row plus `offset` (the accumulator
// times 4 at the first row less the loop's own track there). Reads and writes up to 7 rows past count; the rows
// written past count mean nothing.
using CopyLoopRows = void (*)(const int32_t* loopSteps, const int32_t* loopTrack, int count, uint32_t offset,
                              int32_t* steps, int32_t* track);

void copyLoopRowsSse2(const int32_t* loopSteps, const int32_t* loopTrack, int count, uint32_t offset, int32_t* steps,
                      int32_t* track);
void copyLoopRowsAvx2(const int32_t* loopSteps, const int32_t* loopTrack, int count, uint32_t offset, int32_t* steps,
                      int32_t* track);

// The copy of the running machine's instruction set.
CopyLoopRows copyLoopRows();

// The three pending samples of eight lanes (oldest first) as rows 0..2 of each lane's rows, lane j's from
// steps + j x laneRows and track + j x laneRows; track row 3 receives the accumulator after them (times 4) and step
// row 3 a value that means nothing. Returns each lane's accumulator after the three (correct in its low 18 bits)
// and the lanes (bit j) whose rows have a finishing shift.
struct PendingSamples {
    const std::array<Lanes, 3>& delta;
    const std::array<Lanes, 3>& exponent;
    const Lanes& accumulator;
};

struct Carried {
    Lanes accumulator;
    uint8_t finishing;
};

Carried carryPending(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows);

Carried carryPendingScalar(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows);
Carried carryPendingAvx2(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows);

}  // namespace gs88::wave_runs
