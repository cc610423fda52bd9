/*
 * Turns delta-coded wave samples into step rows and accumulator track rows, and picks the kernels
 * for that work at run time. A stretch is cut at its 16-sample exponent groups; the kernel widens
 * a group's deltas, writes four rows at a time and carries its running accumulator into the next
 * group. Loop replay and the pending samples yield the same row layout without reading the bank.
 * The selectors at the end hand out the code here or its AVX2 counterpart.
 */
#include "synth/gs88/voice/wave_runs.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"

namespace gs88::wave_runs {

namespace {

void store4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

class Sse2Kernel {
public:
    explicit Sse2Kernel(uint32_t accumulator) : base_(_mm_set1_epi32(static_cast<int32_t>(accumulator << 2))) {}

    // One group's run of `count` samples whose delta bytes, in fetch order, are raw's first.
    void run(__m128i raw, int count, int32_t exponent, int32_t* steps, int32_t* track);
    // Every lane of base_ holds the same value, so lane 0 is enough; the times-4 form has dropped
    // the top two bits.
    uint32_t accumulator() const { return static_cast<uint32_t>(_mm_cvtsi128_si32(base_)) >> 2; }

private:
    __m128i base_;  // the accumulator times 4
};

void Sse2Kernel::run(__m128i raw, int count, int32_t exponent, int32_t* steps, int32_t* track) {
    // Pairing each byte with itself and shifting right arithmetically sign-extends it: 0xFE
    // becomes 0xFEFE, then 0xFFFE, which is -2. The words widen to 32 bits the same way.
    const __m128i low16 = _mm_srai_epi16(_mm_unpacklo_epi8(raw, raw), 8);
    const __m128i high16 = _mm_srai_epi16(_mm_unpackhi_epi8(raw, raw), 8);
    const __m128i deltas[4] = {
        _mm_srai_epi32(_mm_unpacklo_epi16(low16, low16), 16), _mm_srai_epi32(_mm_unpackhi_epi16(low16, low16), 16),
        _mm_srai_epi32(_mm_unpacklo_epi16(high16, high16), 16), _mm_srai_epi32(_mm_unpackhi_epi16(high16, high16), 16)};
    // The cap at 8 keeps the shifted delta within 16 signed bits, as -128 x 256 is -32768.
    // Exponent 10 with delta 3 gives 768 in the low half and a finishing shift of 2 in the high
    // half.
    const int32_t low = exponent < 8 ? exponent : 8;
    const __m128i rowShift = _mm_cvtsi32_si128(low);
    const __m128i stepShift = _mm_cvtsi32_si128(exponent + 2);
    const __m128i finish = _mm_set1_epi32((exponent - low) << 16);
    const __m128i low16Mask = _mm_set1_epi32(0xFFFF);
    for (int i = 0; i < count; i += 4) {
        store4(steps + i, _mm_or_si128(_mm_and_si128(_mm_sll_epi32(deltas[i / 4], rowShift), low16Mask), finish));
        // Lanes past the run add nothing.
        const __m128i valid = _mm_cmpgt_epi32(_mm_set1_epi32(count - i), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i step = _mm_and_si128(_mm_sll_epi32(deltas[i / 4], stepShift), valid);
        // Running sums by doubling: steps a, b, c, d become a, a+b, b+c, c+d here and a, a+b,
        // a+b+c, a+b+c+d on the next line.
        __m128i sum = _mm_add_epi32(step, _mm_slli_si128(step, 4));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
        // Taking each lane's own step off again leaves the accumulator before that sample, so lane
        // 0 gets base_ unchanged.
        store4(track + i, _mm_add_epi32(base_, _mm_sub_epi32(sum, step)));
        base_ = _mm_add_epi32(base_, _mm_shuffle_epi32(sum, 0xFF));
    }
}

__m128i load16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The sixteen bytes in reverse order.
__m128i reversed(__m128i x) {
    // Reverses the four 32-bit lanes, then swaps the words within each lane, then the bytes within
    // each word.
    x = _mm_shuffle_epi32(x, 0x1B);
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// The stretch cut at its 16-sample exponent groups, one kernel run per group; kBackward reads down from p.
template <bool kBackward>
uint32_t recordGroups(const uint8_t* bank, uint32_t p, int count, uint32_t accumulator, int32_t* steps, int32_t* track,
                      int32_t& finishing) {
    Sse2Kernel kernel(accumulator);
    while (count > 0) {
        // Samples left in this group in the reading direction: from p = 37, backward gives 6 (37
        // down to 32) and forward gives 11 (37 to 47).
        const int left = static_cast<int>(kBackward ? p % 16 + 1 : 16 - p % 16);
        const int run = left < count ? left : count;
        // One little-endian 16-bit word at the start of the bank serves 64 samples, a nibble per
        // group: p = 100 reads bytes 2 and 3 and takes bits 8..11.
        const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
        const int32_t nibble = static_cast<int32_t>((word >> (4 * ((p / 16) % 4))) & 0xF);
        const bool silent = nibble > 10;
        finishing |= !silent && nibble > 8 ? 1 : 0;
        // Backward, the load covers p - 15 to p and is reversed so that p comes first. The signed
        // 64-bit index keeps p below 15 from wrapping.
        const __m128i raw = silent      ? _mm_setzero_si128()
                            : kBackward ? reversed(load16(bank + (static_cast<int64_t>(p) - 15)))
                                        : load16(bank + p);
        kernel.run(raw, run, silent ? 0 : nibble, steps, track);
        p = kBackward ? p - static_cast<uint32_t>(run) : p + static_cast<uint32_t>(run);
        count -= run;
        // Advancing by the run, not by whole vectors, lets the next group overwrite rows that a
        // partial vector spilled past this one.
        steps += run;
        track += run;
    }
    return kernel.accumulator();
}

}  // namespace

uint32_t recordSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track, int32_t& finishing) {
    return recordGroups<false>(bank, position, count, accumulator, steps, track, finishing);
}

uint32_t recordBackwardSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                            int32_t* track, int32_t& finishing) {
    return recordGroups<true>(bank, position, count, accumulator, steps, track, finishing);
}

void copyLoopRowsSse2(const int32_t* loopSteps, const int32_t* loopTrack, int count, uint32_t offset, int32_t* steps,
                      int32_t* track) {
    const __m128i add = _mm_set1_epi32(static_cast<int32_t>(offset));
    for (int i = 0; i < count; i += 4) {
        store4(steps + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(loopSteps + i)));
        // Step rows do not depend on the accumulator, so only the track needs moving, and one
        // constant serves the whole pass.
        store4(track + i, _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(loopTrack + i)), add));
    }
}

Carried carryPendingScalar(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows) {
    Carried carried{{}, 0};
    for (int j = 0; j < 8; ++j) {
        uint32_t accumulator = static_cast<uint32_t>(pending.accumulator[j]);
        for (int k = 0; k < 3; ++k) {
            if (pending.exponent[k][j] > 8) carried.finishing |= static_cast<uint8_t>(1u << j);
            steps[j * laneRows + k] = stepRow(pending.delta[k][j], pending.exponent[k][j]);
            track[j * laneRows + k] = static_cast<int32_t>(accumulator << 2);
            // The unsigned cast makes a negative delta wrap modulo 2^32: delta -3 with exponent 2
            // takes 12 off the accumulator.
            accumulator += static_cast<uint32_t>(pending.delta[k][j]) << pending.exponent[k][j];
        }
        track[j * laneRows + 3] = static_cast<int32_t>(accumulator << 2);
        carried.accumulator[j] = static_cast<int32_t>(accumulator);
    }
    return carried;
}

Carried carryPending(const PendingSamples& pending, int32_t* steps, int32_t* track, int laneRows) {
    return synth::hasAvx2() ? carryPendingAvx2(pending, steps, track, laneRows)
                            : carryPendingScalar(pending, steps, track, laneRows);
}

RecordStretch record() {
    // The choice is made at the first call and kept, so later calls only return the pointer.
    static const RecordStretch kernel = synth::hasAvx2() ? recordAvx2 : recordSse2;
    return kernel;
}

CopyLoopRows copyLoopRows() {
    static const CopyLoopRows kernel = synth::hasAvx2() ? copyLoopRowsAvx2 : copyLoopRowsSse2;
    return kernel;
}

RecordStretch recordBackward() {
    static const RecordStretch kernel = synth::hasAvx2() ? recordBackwardAvx2 : recordBackwardSse2;
    return kernel;
}

}  // namespace gs88::wave_runs
