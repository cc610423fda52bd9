// Decimal arithmetic: ABCD, SBCD, NBCD. V and N follow the binary adder as the processor's do: V is set when the
// decimal correction flips bit 7 from 0 to 1 (ABCD) or from 1 to 0 (SBCD, NBCD).

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

// Adds in binary, then corrects each digit that went past 9. For 0x75 + 0x50 the binary sum is
// 0xC5, the correction 0x60, and the result 0x25 with carry set.
uint32_t addDecimal(Core& c, uint32_t src, uint32_t dst) {
    src &= 0xFF;
    dst &= 0xFF;
    uint32_t binary = dst + src + c.flagX;
    uint32_t correction = ((dst & 0xF) + (src & 0xF) + c.flagX) > 9 ? 6 : 0;
    // The limit is 0x99 and not 0x9F because the low digit's correction can push the high digit
    // over: 0x99 + 0x01 gives 0x9A, which needs 0x66 to reach 0x00 with carry.
    uint32_t carry = binary > 0x99 ? 1 : 0;
    if (carry) correction |= 0x60;
    uint32_t r = (binary + correction) & 0xFF;
    c.flagX = c.flagC = carry;
    c.setV((~binary & r & 0x80) != 0);
    c.resultN = static_cast<int8_t>(r);
    // ORing lets a nonzero byte clear Z but never lets a zero byte set it, so after a multi-byte
    // chain Z tells whether the whole number was zero, provided it was set beforehand.
    c.resultZ |= r;
    return r;
}

uint32_t subtractDecimal(Core& c, uint32_t src, uint32_t dst) {
    src &= 0xFF;
    dst &= 0xFF;
    int binary = static_cast<int>(dst) - static_cast<int>(src) - static_cast<int>(c.flagX);
    int correction =
        (static_cast<int>(dst & 0xF) - static_cast<int>(src & 0xF) - static_cast<int>(c.flagX)) < 0 ? 6 : 0;
    if (binary < 0) correction |= 0x60;
    int result = binary - correction;
    // With valid digits a borrow shows in binary already. The second test matters for digits above
    // 9: 0x10 - 0x0F gives 1, and the correction of 6 takes it to -5.
    uint32_t carry = (binary < 0 || result < 0) ? 1 : 0;
    uint32_t r = static_cast<uint32_t>(result) & 0xFF;
    c.flagX = c.flagC = carry;
    c.setV((static_cast<uint32_t>(binary) & ~r & 0x80) != 0);
    c.resultN = static_cast<int8_t>(r);
    c.resultZ |= r;
    return r;
}

template <bool Add>
void bcdRegister(Core& c, uint16_t op) {
    uint32_t& dx = c.d[op >> 9 & 7];
    uint32_t src = c.d[op & 7];
    setLow<1>(dx, Add ? addDecimal(c, src, dx) : subtractDecimal(c, src, dx));
    c.idle(2);
    c.prefetch<kChecked>();
}

template <bool Add>
void bcdMemory(Core& c, uint16_t op) {
    unsigned ry = op & 7, rx = op >> 9 & 7;
    c.idle(2);
    c.a[ry] -= stepFor<1>(ry);
    uint32_t src = c.read8<kChecked>(c.a[ry]);
    // This decrement follows the source read, so if rx equals ry the destination is the byte below
    // the source.
    c.a[rx] -= stepFor<1>(rx);
    uint32_t dst = c.read8<kChecked>(c.a[rx]);
    uint32_t r = Add ? addDecimal(c, src, dst) : subtractDecimal(c, src, dst);
    c.prefetch<kChecked>();
    c.write8<kChecked>(c.a[rx], r);
}

template <int M>
void nbcd(Core& c, uint16_t op) {
    Operand<1, M> operand;
    // Negation is 0 - operand - X: for 0x25 with X clear, -0x25 - 0x66 leaves 0x75 with carry set.
    uint32_t r = subtractDecimal(c, operand.fetch(c, op & 7), 0);
    operand.storeAndPrefetch(c, op & 7, r, 2);
}

}  // namespace

void installBcd(DispatchBuilder& b) {
    for (unsigned x = 0; x < 8; ++x) {
        for (unsigned y = 0; y < 8; ++y) {
            unsigned regs = x << 9 | y;
            b.set(0xC100 | regs, &bcdRegister<true>);
            b.set(0xC108 | regs, &bcdMemory<true>);
            b.set(0x8100 | regs, &bcdRegister<false>);
            b.set(0x8108 | regs, &bcdMemory<false>);
        }
    }
    b.setEa(0x4800, kEaDataAlterable, M68K_BY_MODE(nbcd));
}

}  // namespace m68k::detail::M68K_VARIANT
