#pragma once
// Fixed-point arithmetic of the insertion effect DSP: 24-bit signals in 32-bit words, 8-bit coefficients
// multiplied as exact products and shifted (always rounding toward minus infinity), one saturation per node,
// and the 64 Ki-word delay RAM addressed relative to the moving write position.
//
// Product terms are returned as 64-bit values so that the terms of one node can be summed and saturated once.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"
#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

inline constexpr int32_t kSampleMax = 0x7FFFFF;
inline constexpr int32_t kSampleMin = -0x800000;

enum UnitProduct : int32_t;

// A signal known to lie within 2^23 in magnitude: the 24-bit range, or the one step past it that a unit-scale
// product of a 24-bit signal reaches. Only a saturation, a phase wrap, a delay read and such a product make one, so
// the compiler checks the claim: its product with a signed byte or an unsigned low byte fits 32 bits, and the sum
// of a node's terms does too (each term is under 2^26 in magnitude), so the node runs in 32-bit arithmetic with the
// same result. Any other value keeps the 64-bit forms.
class Signal24 {
public:
    constexpr Signal24() = default;
    constexpr operator int32_t() const { return value_; }

private:
    explicit constexpr Signal24(int32_t v) : value_(v) {}
    friend constexpr Signal24 sat(int64_t s);
    friend constexpr Signal24 sat(int32_t s);
    friend constexpr Signal24 sat(UnitProduct p);
    friend constexpr Signal24 wrap24(int64_t s);
    friend Signal24 delayRead(const DelayMemory& memory, int32_t offset, int32_t displacement);
    friend constexpr Signal24 unsaturatedQ7(int32_t byteCoefficient, Signal24 v);
    friend constexpr Signal24 byteSignal(int8_t v);
    template <class Context>
    friend constexpr Signal24 boundedSat(int32_t s);

    int32_t value_ = 0;
};

// A shared stage's signal argument or register: a plain word, or one known to be in range, so that the stage runs
// the 32-bit forms wherever its caller can prove the range.
template <class T>
concept SignalWord = std::same_as<T, int32_t> || std::same_as<T, Signal24>;

// A node's sum clamped to the 24-bit range. One range test with a jump keeps the clamp off the chain of dependent
// nodes, where a selection would lengthen it; the rail is chosen only off that path. Nodes that seldom clip and
// stages driven into the rails alike keep the jump predictable. The test wraps in unsigned arithmetic, so that no
// sum overflows.
constexpr Signal24 sat(int64_t s) {
    const bool outside = static_cast<uint64_t>(s) - static_cast<uint64_t>(int64_t{kSampleMin}) >
                         static_cast<uint64_t>(kSampleMax - kSampleMin);
    if (__builtin_expect_with_probability(outside, false, 0.999)) return Signal24(s > 0 ? kSampleMax : kSampleMin);
    return Signal24(static_cast<int32_t>(s));
}

// The same for a node summed in 32 bits.
constexpr Signal24 sat(int32_t s) {
    const bool outside =
        static_cast<uint32_t>(s) - static_cast<uint32_t>(kSampleMin) > static_cast<uint32_t>(kSampleMax - kSampleMin);
    if (__builtin_expect_with_probability(outside, false, 0.999)) return Signal24(s > 0 ? kSampleMax : kSampleMin);
    return Signal24(s);
}

// A single product of a 24-bit signal and a coefficient of at most unit magnitude (a byte or a 16-bit pair at
// unit scale, another 24-bit signal taken as one, or the magnitude of such a product) lies within [-2^23, 2^23]:
// only the one step past the top leaves the range, so its saturation tests for that value alone. A scalar that
// reads as its word, so that terms summed into a node are plain words again.
enum UnitProduct : int32_t {};

constexpr Signal24 sat(UnitProduct p) {
    if (__builtin_expect_with_probability(p == kSampleMax + 1, false, 0.999)) return Signal24(kSampleMax);
    return Signal24(p);
}

// A node that a program marks as bounded: in a run whose block was shown to keep it in range (see
// node_range.hpp) its sum is already a 24-bit signal, elsewhere it is saturated as any node.
template <class Context>
constexpr Signal24 boundedSat(int32_t s) {
    if constexpr (BoundedContext<Context>) {
        return Signal24(s);
    } else {
        return sat(s);
    }
}

// A node summed in 64 bits takes a word that is not a signal's, which no range check covers.
template <class Context>
constexpr Signal24 boundedSat(int64_t s) {
    static_assert(!BoundedContext<Context>, "a bounded node sums signals' products");
    return sat(s);
}

template <class Context>
constexpr Signal24 boundedSat(UnitProduct p) {
    if constexpr (BoundedContext<Context>) {
        return boundedSat<Context>(static_cast<int32_t>(p));
    } else {
        return sat(p);
    }
}

// A node that a program marks as bounded only in some of its modes: unclamped in a run whose block was shown to
// keep both these nodes and the bounded ones in range.
template <class Context, class Sum>
constexpr Signal24 modeBoundedSat(Sum s) {
    if constexpr (std::same_as<Context, ModeBoundedDistinctSlotsRunSample>) {
        return boundedSat<Context>(s);
    } else {
        return sat(s);
    }
}

// An 8-bit coefficient at unit scale (-1 .. 127/128).
constexpr int64_t q7(int32_t c, int64_t v) {
    return (c * v) >> 7;
}

// The unit-scale product of a byte and a 24-bit signal, unsaturated: at most 2^23 in magnitude.
constexpr Signal24 unsaturatedQ7(int32_t byteCoefficient, Signal24 v) {
    return Signal24((static_cast<int8_t>(byteCoefficient) * v.value_) >> 7);
}

// A coefficient byte taken as a signal: always in range.
constexpr Signal24 byteSignal(int8_t v) {
    return Signal24(v);
}

// An 8-bit coefficient at scale 4 (-4 .. just under 4).
constexpr int64_t q5(int32_t c, int64_t v) {
    return (c * v) >> 5;
}

// A coefficient whose scale the DSP's shift flag chooses: scale 4 with the flag set, else unit scale.
constexpr int64_t qf(int32_t c, uint8_t shiftFlag, int64_t v) {
    return (c * v) >> (shiftFlag != 0 ? 5 : 7);
}

// A 16-bit coefficient c:cLow at unit scale; the two products are floored separately.
constexpr int64_t w15(int32_t c, uint32_t cLow, int64_t v) {
    return ((c * v) >> 7) + ((static_cast<int64_t>(cLow) * v) >> 15);
}

// The same pair at scale 4.
constexpr int64_t w13(int32_t c, uint32_t cLow, int64_t v) {
    return ((c * v) >> 5) + ((static_cast<int64_t>(cLow) * v) >> 13);
}

// A signal used as a coefficient: its bits 16..23 as the signed high and bits 8..15 as the low byte of a
// unit-scale pair (about m x v / 2^23).
constexpr int64_t m24(int32_t m, int64_t v) {
    return w15(m >> 16, static_cast<uint32_t>((m >> 8) & 255), v);
}

// The same at scale 4 (about 4 x m x v / 2^23).
constexpr int64_t m22(int32_t m, int64_t v) {
    return w13(m >> 16, static_cast<uint32_t>((m >> 8) & 255), v);
}

// The same forms in 32 bits, for a 24-bit signal used as the coefficient of another (at unit scale, a
// UnitProduct: the coefficient's magnitude is at most one).
constexpr UnitProduct m24(Signal24 m, Signal24 v) {
    return UnitProduct(((static_cast<int32_t>(m) >> 16) * v >> 7) +
                       ((((static_cast<int32_t>(m) >> 8) & 255) * v) >> 15));
}
constexpr int32_t m22(Signal24 m, Signal24 v) {
    return ((static_cast<int32_t>(m) >> 16) * v >> 5) + ((((static_cast<int32_t>(m) >> 8) & 255) * v) >> 13);
}

// Magnitude of the floored unit-scale product: a negative product's magnitude rounds up (-1 gives 1).
constexpr int64_t mag7(int32_t c, int64_t v) {
    // The floor has the product's sign, so the magnitude is the floor's: a plain absolute value, no test of p.
    const int64_t floored = (c * v) >> 7;
    return floored < 0 ? -floored : floored;
}

// The low 24 bits taken as a signed value: the wrap of phases, by shifts rather than a selection.
constexpr Signal24 wrap24(int64_t s) {
    return Signal24(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)) << 8) >> 8);
}

// A phase accumulator step: rate:rateLow is the increment in half units per sample; unity is normally 32.
constexpr Signal24 lfoPhase(int32_t phase, int32_t unity, int32_t rate, uint32_t rateLow) {
    return wrap24(q5(unity, phase) + (static_cast<int64_t>(rate) << 7) + (rateLow >> 1));
}

// Ring slot of a delay offset (plus a signal-derived displacement) relative to the write position.
constexpr uint16_t delayAddress(int32_t offset, uint64_t writePosition, int32_t displacement = 0) {
    return static_cast<uint16_t>(static_cast<uint64_t>(offset + displacement) - writePosition);
}

// The word at a delay offset, restored to the 24-bit scale. Every word is stored by delayWrite from a 24-bit
// signal, so the word read is one too.
inline Signal24 delayRead(const DelayMemory& memory, int32_t offset, int32_t displacement = 0) {
    return Signal24(memory.ring[delayAddress(offset, memory.writePosition, displacement)] * 16);
}

// A delay read taken as its stored word, for a read whose only use is one product: the signal is the word times
// 16, so the product takes the word and shifts by 4 less, the same floors without restoring the scale first.
struct StoredDelayWord {
    int32_t word;
};

inline StoredDelayWord delayReadStored(const DelayMemory& memory, int32_t offset) {
    return {memory.ring[delayAddress(offset, memory.writePosition)]};
}

// m22 of a stored word: the signal's product at scale 4.
constexpr int32_t m22(Signal24 m, StoredDelayWord v) {
    return ((static_cast<int32_t>(m) >> 16) * v.word >> 1) + ((((static_cast<int32_t>(m) >> 8) & 255) * v.word) >> 9);
}

// The reduced precision of the delay RAM: small words are exact, larger ones lose low bits by magnitude band.
// Written without branches: the bands of a signal's samples change too often to predict.
struct DelayWordBand {
    int32_t kept;    // mask of the bits the band keeps
    int32_t middle;  // the middle band sets the two low bits of an odd word
};

// Bands by magnitude / 0x2000: up to 0x1FFF exact, to 0x7FFF two bits dropped, to 0x1FFFF four dropped with the
// odd bit spread, above six dropped. A 24-bit signal's word has a magnitude of at most 2^19, so the table covers
// every band index it can give and the index needs no clamp.
inline constexpr std::array<DelayWordBand, 65> kDelayWordBands = [] {
    std::array<DelayWordBand, 65> bands{};
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i] = i == 0   ? DelayWordBand{~0, 0}
                   : i < 4  ? DelayWordBand{~3, 0}
                   : i < 16 ? DelayWordBand{~15, 3}
                            : DelayWordBand{~63, 0};
    }
    return bands;
}();

constexpr int32_t delayWord(Signal24 v) {
    const int32_t w = static_cast<int32_t>(v) >> 4;
    const int32_t magnitude = w ^ (w >> 31);  // w for w >= 0, -w - 1 below
    const DelayWordBand& band = kDelayWordBands[static_cast<size_t>(magnitude >> 13)];
    return (w & band.kept) | (-(w & 1) & band.middle);
}

// Stores a rounded delay word at a delay offset and keeps the memory's count and change window. The bookkeeping
// is read before the word is stored, so that a program's writes keep it in registers; during a run the window's
// rule waits for the run's end. A run's sample knows that its run's note is set; in a run of distinct slots the
// ring keeps the word until the run ends, and the run's end does the books.
template <class Context = SingleSample>
inline void storeDelayWord(DelayMemory& memory, int32_t offset, int32_t stored) {
    int32_t& slot = memory.ring[delayAddress(offset, memory.writePosition)];
    if constexpr (DistinctSlotsContext<Context>) {
        slot = stored;
        return;
    }
    const int32_t count = memory.nonZeroCount + static_cast<int32_t>(stored != 0) - static_cast<int32_t>(slot != 0);
    if constexpr (std::same_as<Context, RunSample>) {
        slot = stored;
        noteWindowWord<RunSample>(memory, *memory.pendingWindow, stored);
    } else {
        PendingWindowWords* pending = memory.pendingWindow;
        if (pending == nullptr) followWindow(memory, stored, memory.writePosition);
        slot = stored;
        if (pending != nullptr) noteWindowWord(memory, *pending, stored);
    }
    // Last, so that the note's stores cannot make the compiler read the count back.
    memory.nonZeroCount = count;
}

// Stores a signal's delay word at a delay offset; returns the word, for a type that stores it twice.
template <class Context = SingleSample>
inline int32_t delayWrite(DelayMemory& memory, int32_t offset, Signal24 v) {
    const int32_t word = delayWord(v);
    storeDelayWord<Context>(memory, offset, word);
    return word;
}

// Whether count samples' writes at these delay offsets land in slots that no other of them takes: two offsets'
// slots meet only when the offsets lie closer than count apart on the ring, and one offset's only when the run
// goes round the whole ring.
template <size_t Sites>
bool writeSlotsDistinct(const std::array<int32_t, Sites>& offsets, int count) {
    constexpr int kRingSize = static_cast<int>(std::tuple_size_v<decltype(DelayMemory::ring)>);
    if (count > kRingSize) return false;
    for (size_t a = 0; a < Sites; ++a) {
        for (size_t c = a + 1; c < Sites; ++c) {
            const int apart = static_cast<uint16_t>(offsets[a] - offsets[c]);
            if (apart < count || kRingSize - apart < count) return false;
        }
    }
    return true;
}

// The non-zero words in the slots that count samples' writes at these offsets take from write position first:
// each offset's slots lie side by side on the ring, the last sample's at the top.
template <size_t Sites>
int32_t nonZeroWordsInSlots(const DelayMemory& memory, const std::array<int32_t, Sites>& offsets, uint64_t first,
                            int count) {
    std::array<uint16_t, Sites> starts;
    for (size_t k = 0; k < Sites; ++k) starts[k] = delayAddress(offsets[k], first + static_cast<uint64_t>(count) - 1);
    return nonZeroWordsInRanges(memory, starts.data(), static_cast<int>(Sites), count);
}

// The window's rule over the words of a run of distinct slots, read back from the ring: sample i wrote at each of the
// offsets in turn, at write position first + i. As in settleWindowInline, only the words after the last one 16
// or more away from the word before it need the rule.
template <size_t Sites>
void settleWindowFromRing(DelayMemory& memory, const std::array<int32_t, Sites>& offsets, uint64_t first, int count) {
    constexpr int kSites = static_cast<int>(Sites);
    const auto position = [&](int j) { return first + static_cast<uint64_t>(j / kSites); };
    const auto word = [&](int j) {
        return memory.ring[delayAddress(offsets[static_cast<size_t>(j % kSites)], position(j))];
    };
    const int words = count * kSites;
    int start = 0;
    for (int j = words - 1; j > 0; --j) {
        const int32_t now = word(j);
        const int32_t before = word(j - 1);
        if (now - before >= 16 || before - now >= 16) {
            memory.windowMin = now;
            memory.windowMax = now;
            memory.lastChangePosition = static_cast<int64_t>(position(j));
            start = j + 1;
            break;
        }
    }
    for (int j = start; j < words; ++j) followWindow(memory, word(j), position(j));
}

// A modulated read interpolated between two neighbouring words. pos (1/1024 sample) is
// w15(gain, m) + (offset:offsetLow << 9) + (offset2:offset2Low << 9); only 7 bits of the fraction count. gain2
// is a coefficient byte and the words are 24-bit signals, so each of the three terms is under 2^26 in magnitude
// and they sum in 32 bits. A few taps add one more term inside the node's saturation.
inline int32_t interpTapTerms(const DelayMemory& memory, int64_t pos, int32_t secondTapBase, int32_t secondTapBase2,
                              int8_t gain2) {
    const auto p = static_cast<int32_t>(pos);
    const int32_t i = p >> 10;
    const int32_t frac = (p >> 3) & 127;
    // The two signals are their stored words times 16, so each product takes the word and shifts by 4 less: the
    // same floors without restoring the scale first.
    const int32_t a = memory.ring[delayAddress(secondTapBase, memory.writePosition, i)];
    const int32_t b = memory.ring[delayAddress(secondTapBase2, memory.writePosition, i)];
    return ((gain2 * b) >> 1) + ((a * frac) >> 3) - ((frac * b) >> 3);
}

inline Signal24 interpTap(const DelayMemory& memory, int64_t pos, int32_t secondTapBase, int32_t secondTapBase2,
                          int8_t gain2) {
    return sat(interpTapTerms(memory, pos, secondTapBase, secondTapBase2, gain2));
}

inline Signal24 interpTap(const DelayMemory& memory, int64_t pos, int32_t secondTapBase, int32_t secondTapBase2,
                          int8_t gain2, int64_t extraTerm) {
    return sat(interpTapTerms(memory, pos, secondTapBase, secondTapBase2, gain2) + extraTerm);
}

// The two halves of a packed input sample.
constexpr int32_t leftInput(uint64_t packedInput) {
    return static_cast<int32_t>(packedInput & 0xFFFFFFFFu);
}
constexpr int32_t rightInput(uint64_t packedInput) {
    return static_cast<int32_t>(packedInput >> 32);
}

}  // namespace gs88
