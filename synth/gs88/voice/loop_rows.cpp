/*
 * Records one pass of a short wave loop and replays it later with copies and additions instead of
 * decoding it again. Recording lays down the steps and their running track, repeats both past the
 * loop's end, and packs each sample's delta and exponent into 16 bits. A replay copies the steps
 * as they are and adds one offset per stretch to the track, since passes differ only by a constant
 * there. The kernels are picked by processor on first use and kept.
 */
#include "synth/gs88/voice/loop_rows.hpp"

#include <emmintrin.h>

#include <algorithm>

#include "synth/common/cpu_features.hpp"

namespace gs88::loop_rows {

// The record keeps the steps and track pointers without copying the rows, so both arrays must
// outlive its use.
void recordLoop(LoopRows& loop, int32_t* steps, int32_t* track, const uint8_t* bank, uint32_t start, int length,
                wave_runs::RecordStretch record) {
    loop.steps = steps;
    loop.track = track;
    loop.finishing = 0;
    const uint32_t total = record(bank, start, length, 0, steps, track, loop.finishing);
    static const auto repeatRows = synth::hasAvx2() ? repeatRowsAvx2 : repeatRowsSse2;
    // Must follow the recording, whose rows it copies. The track counts in quarters of an
    // accumulator unit, hence the total times 4.
    repeatRows(steps, track, length, total << 2);
    for (int r = 0; r < length;) {
        // A run inside one exponent group, whose nibble lies in byte p / 32 of the exponent words.
        const uint32_t p = start + static_cast<uint32_t>(r);
        // Stops at the next multiple of 16: a start of 37 and a length of 30 give runs of 11, 16
        // and 3.
        const int run = std::min(static_cast<int>(16 - p % 16), length - r);
        // Bit 4 of p picks the half of the byte: p = 37 takes the low nibble of byte 1, p = 48 its
        // high one.
        const int32_t nibble = static_cast<int32_t>((uint32_t{bank[p / 32]} >> ((p / 4) & 4)) & 0xF);
        // A nibble above 10 silences its group: exponent and delta both become 0.
        const int32_t exponent = nibble > 10 ? 0 : nibble << 8;
        const int32_t byteMask = nibble > 10 ? 0 : 0xFF;
        if (run == 16) {
            // A whole group: its bytes each beside the nibble, sixteen at once.
            const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bank + p)),
                                                _mm_set1_epi8(static_cast<char>(byteMask)));
            const __m128i high = _mm_set1_epi8(static_cast<char>(exponent >> 8));
            auto* to = reinterpret_cast<__m128i*>(&loop.sample[static_cast<size_t>(3 + r)]);
            _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, high));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, high));
        } else {
            for (int i = 0; i < run; ++i) {
                loop.sample[3 + r + i] = static_cast<int16_t>(exponent | (bank[p + i] & byteMask));
            }
        }
        r += run;
    }
    // Puts the loop's last three rows ahead of row 0, so a position near the start finds its
    // predecessors: with length 20, entries 20 to 22 hold rows 17 to 19.
    for (int k = 0; k < 3; ++k) loop.sample[k] = loop.sample[length + k];
    loop.length = length;
}

void repeatRowsSse2(int32_t* steps, int32_t* track, int length, uint32_t moved) {
    // Four rows a step: a loop is longer than that, so every row read is already written.
    const __m128i add = _mm_set1_epi32(static_cast<int32_t>(moved));
    // Past two lengths the source is itself a repeat, so the offsets add up: with length 20, row
    // 45 is row 5 plus twice moved.
    for (int r = length; r < length + kRepeatRows; r += 4) {
        const auto* fromSteps = reinterpret_cast<const __m128i*>(steps + r - length);
        const auto* fromTrack = reinterpret_cast<const __m128i*>(track + r - length);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + r), _mm_loadu_si128(fromSteps));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(track + r), _mm_add_epi32(_mm_loadu_si128(fromTrack), add));
    }
}

int replayLoopSse2(const LoopRows& loop, int from, int count, uint32_t accumulator, int32_t* steps, int32_t* track) {
    return replayPasses(loop, from, count, accumulator, steps, track,
                        [&](int i, int k, uint32_t offset, int32_t* toSteps, int32_t* toTrack) {
                            const __m128i add = _mm_set1_epi32(static_cast<int32_t>(offset));
                            // Copies whole fours, so a k of 5 writes eight rows; source and
                            // destination need room up to the next multiple of four.
                            for (int r = 0; r < k; r += 4) {
                                const auto* fromSteps = reinterpret_cast<const __m128i*>(loop.steps + i + r);
                                const auto* fromTrack = reinterpret_cast<const __m128i*>(loop.track + i + r);
                                _mm_storeu_si128(reinterpret_cast<__m128i*>(toSteps + r), _mm_loadu_si128(fromSteps));
                                _mm_storeu_si128(reinterpret_cast<__m128i*>(toTrack + r),
                                                 _mm_add_epi32(_mm_loadu_si128(fromTrack), add));
                            }
                        });
}

ReplayLoop replayLoop() {
    static const ReplayLoop kernel = synth::hasAvx2() ? replayLoopAvx2 : replayLoopSse2;
    return kernel;
}

}  // namespace gs88::loop_rows
