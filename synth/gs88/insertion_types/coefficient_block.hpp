#pragma once
// The coefficient block of the insertion effect DSP: the current type's coefficient bytes, their scale bits and
// the delay offsets. The insertion unit writes it between samples; programs only read it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gs88 {

// The coefficient bytes, each also held widened to the two words a program multiplies by (the byte read signed,
// and read unsigned as the low half of a 16-bit pair), so that a product takes its coefficient straight from
// memory instead of loading and extending a byte every sample. set is the only writer, so the words cannot fall
// out of step with the bytes.
class CoefficientBytes {
public:
    static constexpr size_t kCount = 256;

    constexpr uint8_t operator[](size_t i) const { return static_cast<uint8_t>(unsignedWords_[i]); }
    constexpr int32_t signedWord(size_t i) const { return signedWords_[i]; }
    constexpr int32_t unsignedWord(size_t i) const { return unsignedWords_[i]; }
    static constexpr size_t size() { return kCount; }

    constexpr void set(size_t i, uint8_t value) {
        signedWords_[i] = static_cast<int8_t>(value);
        unsignedWords_[i] = value;
    }

private:
    std::array<int32_t, kCount> signedWords_{};
    std::array<int32_t, kCount> unsignedWords_{};
};

// The DSP's scale bit per coefficient, held as the shift its switchable product takes (5 with the bit set, else
// 7), so that the product shifts by a byte read from memory instead of one chosen from the bit every sample. set
// is the only writer.
class ShiftFlags {
public:
    static constexpr size_t kCount = 256;
    static constexpr uint8_t kScaleFourShift = 5;
    static constexpr uint8_t kUnitShift = 7;

    // The bit itself: 0 or 1.
    constexpr uint8_t operator[](size_t i) const { return shifts_[i] == kScaleFourShift ? 1 : 0; }
    constexpr int32_t shift(size_t i) const { return shifts_[i]; }
    static constexpr size_t size() { return kCount; }

    constexpr void set(size_t i, bool on) { shifts_[i] = on ? kScaleFourShift : kUnitShift; }

private:
    std::array<uint8_t, kCount> shifts_ = [] {
        std::array<uint8_t, kCount> unit{};
        unit.fill(kUnitShift);
        return unit;
    }();
};

// A 16-bit coefficient: the signed high byte and the unsigned "Low" byte of the same name.
struct CoefficientPair {
    int16_t high;
    int16_t low;
};

struct CoefficientBlock {
    // Coefficient i of the current type. Read as a signed byte, or unsigned for the low half of a 16-bit pair.
    CoefficientBytes coefficients;
    // The DSP's scale bit per coefficient: set, a switchable product shifts by 5 instead of 7.
    ShiftFlags shiftFlags;
    // Delay offset j of the current type; only its value modulo 65536 matters.
    std::array<int16_t, 64> delayOffsets{};
};

static_assert(sizeof(CoefficientBytes) == 2048);
static_assert(sizeof(ShiftFlags) == 256);
static_assert(sizeof(CoefficientBlock) == 2432);
static_assert(offsetof(CoefficientBlock, shiftFlags) == 2048);
static_assert(offsetof(CoefficientBlock, delayOffsets) == 2304);

}  // namespace gs88
