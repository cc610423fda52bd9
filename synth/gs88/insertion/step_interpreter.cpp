// The coefficient step interpreter of the insertion unit: one step of the current type's parameter program at a
// time, against the unit's registers, block, write queue and group stack.

#include "synth/gs88/insertion/step_interpreter.hpp"

#include <algorithm>
#include <array>

#include "synth/gs88/insertion/insertion_rom_tables.hpp"
#include "synth/gs88/insertion/insertion_unit.hpp"

namespace gs88 {

namespace {

constexpr int kDelayNoOps = 5;
constexpr int32_t kLargestPitchIndex = 3600;
constexpr int32_t kPitchFlagFrom = 2401;

// A shift of 32 or more would be undefined; the value is gone by then.
uint32_t shiftRight(uint32_t v, unsigned n) {
    return n < 32 ? v >> n : 0;
}
uint32_t shiftLeft(uint32_t v, unsigned n) {
    return n < 32 ? v << n : 0;
}

}  // namespace

int64_t InsertionUnit::tableElement(size_t table, int64_t index) const {
    if (table >= kInsertionRomTableCount) return 0;
    const RomTable& t = insertionRomTable(table);
    if (index < 0 || index >= int64_t{t.count}) return 0;
    return rom_.readElement(atRunTime, t, index);
}

int32_t InsertionUnit::operand(int position, int32_t outside) const {
    const auto operands = current_->operandTable();
    return position >= 0 && static_cast<size_t>(position) < operands.size() ? operands[static_cast<size_t>(position)]
                                                                            : outside;
}

int32_t InsertionUnit::sourceValue(const CoefficientStep& s) const {
    const int64_t raw = s.fromTable == 1
                            ? (s.sourceTable < kStepTableCount ? tableElement(s.sourceTable, reg(kValueRegister)) : 0)
                            : s.constant;
    uint32_t v = static_cast<uint16_t>(raw + s.add - s.subtract);
    v = shiftLeft(shiftRight(v, s.shiftRight), s.shiftLeft);
    if (s.scaleRegister != -1)
        v += static_cast<uint32_t>(reg(s.scaleRegister)) * static_cast<uint32_t>(s.scaleMultiplier);
    return static_cast<int32_t>(v);
}

void InsertionUnit::signedRamp(int index, uint8_t target) {
    if (index < 0 || index >= 256) return;
    uint8_t c = block_.coefficients[static_cast<size_t>(index)];
    if (c == target) return;
    if (direct_) {
        writeCoefficient(index, target);
        return;
    }
    // Compared as signed bytes: 70h to 90h runs down through 0.
    const int step = static_cast<int8_t>(c) < static_cast<int8_t>(target) ? 1 : -1;
    while (c != target) {
        c = static_cast<uint8_t>(c + step);
        writeCoefficient(index, c);
    }
}

void InsertionUnit::highByteRamp(int high, int low, uint32_t value) {
    const uint8_t target = static_cast<uint8_t>(value >> 8);
    if (high >= 0 && high < 256) {
        uint8_t c = block_.coefficients[static_cast<size_t>(high)];
        if (c != target) {
            if (direct_) {
                writeCoefficient(high, target);
            } else {
                // The direction is fixed once, by the signed byte difference; the byte wraps on its way.
                const int step = static_cast<int8_t>(static_cast<uint8_t>(c - target)) < 0 ? 1 : -1;
                while (c != target) {
                    c = static_cast<uint8_t>(c + step);
                    writeCoefficient(high, c);
                }
            }
        }
    }
    writeCoefficient(low, static_cast<uint8_t>(value));
}

int32_t InsertionUnit::pitchValue(const CoefficientStep& s) const {
    const int32_t a = reg(s.registerFine);
    const int32_t t = a > 127 || a >= 115 ? 100 : std::max(a - 14, 0);
    const int32_t e = reg(s.registerCoarse) - s.coarseOffset;
    const int32_t sum = e * 100 + 2 * t - 100;
    const int32_t m0 =
        t < 50 ? std::max<int32_t>(static_cast<int16_t>(sum), 0) : static_cast<int32_t>(static_cast<uint16_t>(sum));
    const int32_t m = std::min(m0, kLargestPitchIndex);
    const uint32_t c = static_cast<uint32_t>(tableElement(kPitchFineTable, m % 100));
    const uint32_t d = static_cast<uint32_t>(tableElement(kPitchCoarseTable, m / 100));
    const int32_t scale = reg(s.registerScale);
    const uint32_t h = scale >= 0 && scale <= 5 ? static_cast<uint32_t>(tableElement(kPitchScaleTable, scale)) : 0;
    // Two 16-bit elements times 4 overflow a signed product; the mask works on the unsigned one.
    const int32_t y = static_cast<int32_t>(0x40000000u - ((c * d * 4u) & 0xFFFF0000u)) >> 16;
    uint32_t v = ((static_cast<uint32_t>(y) * h) >> 3) & 0x7FFF;
    if (m0 >= kPitchFlagFrom) v += 0x8000;
    return static_cast<int32_t>(v);
}

void InsertionUnit::runStep(const CoefficientStep& step) {
    using Handler = void (*)(InsertionUnit&, const CoefficientStep&);
    static constexpr std::array<Handler, stepKind::count> kHandlers{{
        // 0: signed ramp to the source's low byte.
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.signedRamp(s.coefficient, static_cast<uint8_t>(u.sourceValue(s)));
        },
        // 1: one write, also when unchanged.
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.writeCoefficient(s.coefficient, static_cast<uint8_t>(u.sourceValue(s)));
        },
        // 2: high-byte ramp with the low byte.
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.highByteRamp(s.coefficientHigh, s.coefficientLow, static_cast<uint16_t>(u.sourceValue(s)));
        },
        // 3: high then low byte.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const uint32_t v = static_cast<uint16_t>(u.sourceValue(s));
            u.writeCoefficient(s.coefficientHigh, static_cast<uint8_t>(v >> 8));
            u.writeCoefficient(s.coefficientLow, static_cast<uint8_t>(v));
        },
        // 4: V moved by the sign-magnitude low byte of R[A] x multiplier, clamped to 0..127.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const uint32_t m = static_cast<uint32_t>(u.reg(s.registerA)) * static_cast<uint32_t>(s.stepMultiplier);
            const int32_t amount = static_cast<int32_t>(m & 0x7F);
            const int32_t v = u.reg(kValueRegister) + ((m & 0x80) != 0 ? -amount : amount);
            u.setReg(kValueRegister, std::clamp(v, 0, 127));
            const int64_t x =
                s.lookupTable < kStepTableCount ? u.tableElement(s.lookupTable, u.reg(kValueRegister)) : 0;
            u.highByteRamp(s.coefficientHigh, s.coefficientLow, static_cast<uint16_t>(x >> 4));
        },
        // 5: band coefficient and its scale flag, written only when the byte changes.
        [](InsertionUnit& u, const CoefficientStep& s) {
            if (s.coefficient < 0 || s.coefficient >= 256) return;
            const int64_t n = int64_t{u.reg(s.registerSum1)} + u.reg(s.registerSum2);
            const uint8_t b = static_cast<uint8_t>(u.tableElement(kBandTable, n + s.offsetA));
            const int64_t g = u.tableElement(kBandTable, n + s.offsetB);
            if (b == u.block_.coefficients[static_cast<size_t>(s.coefficient)]) return;
            u.signedRamp(s.coefficient, b);
            const bool flag = s.bit >= 0 && s.bit < 32 && ((g >> s.bit) & 1) != 0;
            u.writeShiftFlag(s.coefficient, flag, false);
        },
        // 6: scale flag from a table element.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int64_t x =
                s.lookupTable < kStepTableCount ? u.tableElement(s.lookupTable, u.reg(kValueRegister)) : 0;
            u.writeShiftFlag(s.coefficient, x != 0);
        },
        // 7: a delay offset, after five no-ops unless a type is loading.
        [](InsertionUnit& u, const CoefficientStep& s) {
            if (!u.direct_) u.queueNoOps(kDelayNoOps);
            u.writeDelayOffset(s.delayIndex, static_cast<int16_t>(static_cast<uint16_t>(u.sourceValue(s))));
        },
        // 8: the pitch value.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const uint32_t v = static_cast<uint32_t>(u.pitchValue(s));
            u.writeCoefficient(s.coefficientHigh, static_cast<uint8_t>(v >> 8));
            u.writeCoefficient(s.coefficientLow, static_cast<uint8_t>(v));
        },
        // 9: wait.
        [](InsertionUnit& u, const CoefficientStep& s) { u.wait_ = std::max(s.waitTicks, 0); },
        // 10: push.
        [](InsertionUnit& u, const CoefficientStep& s) { u.pushGroup(s.group); },
        // 11: load V, push.
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.setReg(kValueRegister, u.reg(s.registerSource));
            u.pushGroup(s.group);
        },
        // 12: push by a table element against the current byte.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int64_t x =
                s.lookupTable < kStepTableCount ? u.tableElement(s.lookupTable, u.reg(kValueRegister)) : 0;
            const int64_t current = s.coefficient >= 0 && s.coefficient < 256
                                        ? u.block_.coefficients[static_cast<size_t>(s.coefficient)]
                                        : 0;
            u.pushGroup(x > current ? s.groupIfGreater : s.groupOtherwise);
        },
        // 13: push the group operand V names.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t v = u.reg(kValueRegister);
            if (v >= 0 && v < s.operandCount) u.pushGroup(u.operand(s.operandStart + v, -1));
        },
        // 14: load V, push the group a selector names.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t i = u.reg(s.registerSelect);
            if (i < 0 || i > 5 || i >= s.operandCount) return;
            u.setReg(kValueRegister, u.reg(s.registerLoad));
            u.pushGroup(u.operand(s.operandStart + i, -1));
        },
        // 15: remember V, push by half.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t v = u.reg(kValueRegister);
            u.setReg(s.registerA, v);
            u.pushGroup(v >= 64 ? s.groupFrom64 : s.groupBelow64);
        },
        // 16: end the group when R[A] equals V.
        [](InsertionUnit& u, const CoefficientStep& s) {
            if (u.reg(s.registerA) == u.reg(kValueRegister) && u.depth_ > 0) --u.depth_;
        },
        // 17: count and replace the group by parity.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t n = (u.reg(s.registerCounter) + 1) & 0xFF;
            u.setReg(s.registerCounter, n);
            u.replaceGroup((n & 1) != 0 ? s.groupOdd : s.groupEven);
        },
        // 18: skip the next step when R[A] >= 64.
        [](InsertionUnit& u, const CoefficientStep& s) {
            if (u.reg(s.registerA) >= 64 && u.depth_ > 0) ++u.groups_[static_cast<size_t>(u.depth_ - 1)].next;
        },
        // 19: skip the next step unless 64 <= R[A] <= 127.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t a = u.reg(s.registerA);
            if (!(a >= 64 && a <= 127) && u.depth_ > 0) ++u.groups_[static_cast<size_t>(u.depth_ - 1)].next;
        },
        [](InsertionUnit& u, const CoefficientStep& s) { u.setReg(s.registerDest, u.reg(s.registerSource)); },
        [](InsertionUnit& u, const CoefficientStep& s) { u.setReg(s.registerDest, s.constant2); },
        [](InsertionUnit& u, const CoefficientStep& s) { u.setReg(s.registerDest, u.reg(s.registerSource) >> 3); },
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.setReg(s.registerDest, (u.reg(s.registerSource) * 2) & 0xFF);
        },
        // 24: an EQ gain as a table index.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t x = u.reg(s.registerSource);
            u.setReg(s.registerDest, x >= 77 ? 24 : x >= 52 ? x - 52 : 0);
        },
        [](InsertionUnit& u, const CoefficientStep& s) {
            u.setReg(s.registerDest, u.reg(s.registerX) * 25 + u.reg(s.registerY) * 5);
        },
        // 26: a value from the operand list.
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t x = u.reg(s.registerSource) & 0x7F;
            u.setReg(s.registerDest, x < s.operandCount ? u.operand(s.operandStart + x, 0) : 0);
        },
        [](InsertionUnit& u, const CoefficientStep& s) {
            if (u.reg(s.registerSource) <= 20) u.setReg(s.registerDest, u.reg(s.registerSource));
        },
        // 28: sign-magnitude step from a value around 64 (bit 7 set below 64).
        [](InsertionUnit& u, const CoefficientStep& s) {
            const int32_t x = u.reg(s.registerSource);
            if (x >= 44 && x <= 84) u.setReg(s.registerDest, x >= 64 ? x - 64 : 192 - x);
        },
    }};
    if (step.kind < kHandlers.size()) kHandlers[step.kind](*this, step);
}

}  // namespace gs88
