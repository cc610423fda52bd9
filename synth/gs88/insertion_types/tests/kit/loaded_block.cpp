/*
 * Fills a coefficient block from a descriptor in two passes: first the initial values, flags and
 * offsets, then the gains and fade targets of both sides, which must come second because they
 * overwrite initial values.
 */
#include "synth/gs88/insertion_types/tests/kit/loaded_block.hpp"

namespace gs88::testkit {

CoefficientBlock loadedBlock(const InsertionTypeDescriptor& type) {
    CoefficientBlock block;
    for (size_t i = 0; i < type.coefficientCount; ++i) {
        block.coefficients.set(i, type.coefficients[i].initialValue);
        block.shiftFlags.set(i, type.coefficients[i].initialShiftFlag != 0);
    }
    for (size_t i = 0; i < type.delayOffsetCount; ++i) block.delayOffsets[i] = type.delayOffsets[i].initialOffset;
    for (size_t side = 0; side < 2; ++side) {
        auto write = [&](int16_t index, uint8_t value) {
            // A negative index is skipped; cast to size_t it would become a huge position.
            if (index >= 0) block.coefficients.set(static_cast<size_t>(index), value);
        };
        write(type.inputGainIndex[side], type.inputGainValue[side]);
        write(type.outputGainIndex[side], type.outputGainValue[side]);
        write(type.outputFadeIndex[side], type.outputFadeTarget[side]);
        write(type.inputFadeIndex[side], type.inputFadeTarget[side]);
    }
    return block;
}

}  // namespace gs88::testkit
