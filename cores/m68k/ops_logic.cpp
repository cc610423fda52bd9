// Logic: AND, OR, EOR with their immediate forms, and NOT.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/binary_forms.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

template <int S, int M>
void notOp(Core& c, uint16_t op) {
    Operand<S, M> operand;
    // The complement also sets the bits above the operand size, so they are masked off: a byte of
    // 0x0F gives 0xFFFFFFF0 and then 0xF0.
    uint32_t r = ~operand.fetch(c, op & 7) & sizeMask<S>();
    setLogicFlags<S>(c, r);
    operand.storeAndPrefetch(c, op & 7, r, S == 4 ? 2 : 0);
}

template <int S>
void installSize(DispatchBuilder& b, unsigned sizeField) {
    unsigned sz = sizeField << 6;
    for (unsigned r = 0; r < 8; ++r) {
        unsigned reg = r << 9;
        b.setEa(0xC000 | reg | sz, kEaData, M68K_BY_MODE(eaToData, AluOp::And, S));
        b.setEa(0x8000 | reg | sz, kEaData, M68K_BY_MODE(eaToData, AluOp::Or, S));
        // For AND and OR this direction excludes registers, because those encodings hold ABCD,
        // SBCD and EXG.
        b.setEa(0xC100 | reg | sz, kEaMemoryAlterable, M68K_BY_MODE(dataToEa, AluOp::And, S));
        b.setEa(0x8100 | reg | sz, kEaMemoryAlterable, M68K_BY_MODE(dataToEa, AluOp::Or, S));
        // EOR has no form with a data register destination and a general source, so this direction
        // covers data registers too. The address register slots are CMPM's.
        b.setEa(0xB100 | reg | sz, kEaDataAlterable, M68K_BY_MODE(dataToEa, AluOp::Eor, S));
    }
    b.setEa(0x0200 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::And, S));
    b.setEa(0x0000 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::Or, S));
    b.setEa(0x0A00 | sz, kEaDataAlterable, M68K_BY_MODE(immediateOp, AluOp::Eor, S));
    b.setEa(0x4600 | sz, kEaDataAlterable, M68K_BY_MODE(notOp, S));
}

}  // namespace

void installLogic(DispatchBuilder& b) {
    // Size field 3 is not installed here, as multiply and divide occupy it in the 0xC000 and
    // 0x8000 groups.
    installSize<1>(b, 0);
    installSize<2>(b, 1);
    installSize<4>(b, 2);
}

}  // namespace m68k::detail::M68K_VARIANT
