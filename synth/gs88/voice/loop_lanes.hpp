#pragma once
// The lanes of a group that read their recorded short loops in place, eight at a time. Before a block: which lanes
// can (inside the loop, the loop's rows before the position pending, the block's rows within the record) and the
// first row of each. After it: each lane's pass offset (what the interpolation adds to the record's track) and its
// state, the accumulator and pending samples at its advance count and the loop row of its next fetch.

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "synth/gs88/voice/loop_rows.hpp"

namespace gs88::loop_lanes {

using Lanes = std::array<int32_t, 8>;

struct Placing {
    const loop_rows::LoopRows* loops;   // the group's eight records
    Lanes from;                         // each lane's position in its loop; -1 outside it or off the block
    const std::array<Lanes, 3>* delta;  // the pending samples
    const std::array<Lanes, 3>* exponent;
    Lanes ownRows;     // the byte offset of each lane's own first row
    int32_t loopRows;  // and of lane 0's loop row 0 (row r: 4 r further); lane j's lies j x kRecordRows rows on
    int32_t reach;     // the rows a block may read past a lane's first: 4 x its samples + 4
};

// Returns the lanes read in place (bit j) with the byte offset of each lane's first row in firstRows: the loop's row
// from - 3 (from + length - 3 below 3) for those, the lane's own first row for the others.
uint8_t place(const Placing& job, Lanes& firstRows);
uint8_t placeScalar(const Placing& job, Lanes& firstRows);
uint8_t placeAvx2(const Placing& job, Lanes& firstRows);

// The lanes of a group a read left in place whose state has not been written since: place() finds them as the read
// did, so the next block places them from what it kept.
struct KnownPlacing {
    Lanes firstRows;  // the byte offset of each lane's first row, as place() gives it
    Lanes room;       // the rows from there to the lane's record's end
    uint8_t lanes;
};

struct Reading {
    const loop_rows::LoopRows* loops;
    const Lanes* lengths;  // each lane's loops[j].length, as held beside the group (any value in the other lanes)
    const Lanes* totals;   // and its loops[j].track[length], the loop's total x 4
    const int32_t* track;  // the accumulator track at the row offsets' origin
    uint8_t lanes;         // read in place
    int32_t loopRows;
    const Lanes* firstRows;  // as placed
    const Lanes* lastRows;   // the row offsets after the block
};

// What a read finds besides the state, written where its caller keeps it.
struct ReadOut {
    Lanes& pass;  // 0 in the other lanes
    Lanes& next;  // the loop row of each lane's next fetch
    // Found: the placing the last read kept, and the pass offsets it found for blocks placed there. A lane of
    // placing.lanes placed at its kept first row finds its state as that read left it, so its pass offset is the one
    // kept, which the vector form takes instead of reading the track.
    // Left: each lane's placing for the next block while its state stays as read, and the pass offset of a block
    // there, 0 in the other lanes; the placing's lanes are left to the caller.
    KnownPlacing& placing;
    Lanes& nextPass;
};

// The lanes' accumulators and pending samples as the block found them, written over with those after it; the other
// lanes' are kept.
struct State {
    Lanes& accumulator;
    std::array<Lanes, 3>& delta;
    std::array<Lanes, 3>& exponent;
};

// Returns the lanes whose advances took in the loop's last row.
uint8_t read(const Reading& job, const State& state, const ReadOut& out);
uint8_t readScalar(const Reading& job, const State& state, const ReadOut& out);
uint8_t readAvx2(const Reading& job, const State& state, const ReadOut& out);

// The placing of `lanes` where only lanes of known.lanes can read in place, for a block that may read `reach` rows past
// a lane's first: as place() with the same reach gives it. Inline: it takes the place of place() on most blocks.
inline uint8_t placeKnown(const KnownPlacing& known, uint8_t lanes, int32_t reach, const Lanes& ownRows,
                          Lanes& firstRows) {
    const __m128i candidates = _mm_set1_epi32(known.lanes & lanes);
    const __m128i shortReach = _mm_set1_epi32(reach - 1);
    int taken = 0;
    for (int h = 0; h < 8; h += 4) {
        const __m128i bit = _mm_setr_epi32(1 << h, 2 << h, 4 << h, 8 << h);
        const __m128i room = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&known.room[h]));
        const __m128i take =
            _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(candidates, bit), bit), _mm_cmpgt_epi32(room, shortReach));
        const __m128i loop = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&known.firstRows[h]));
        const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ownRows[h]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&firstRows[h]),
                         _mm_or_si128(_mm_and_si128(take, loop), _mm_andnot_si128(take, own)));
        taken |= _mm_movemask_ps(_mm_castsi128_ps(take)) << h;
    }
    return static_cast<uint8_t>(taken);
}

}  // namespace gs88::loop_lanes
