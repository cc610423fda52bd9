#pragma once
// The abstract insertion effect program: one class per insertion type computes one stereo sample per call from
// the coefficient block and the delay RAM, and keeps nothing but its own registers.

#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"

namespace gs88 {

class InsertionProgram {
public:
    virtual ~InsertionProgram() = default;

    // One sample: packedInput holds the left sample in its low and the right in its high 32 bits, each with
    // bits 0..5 clear. Writes the saturated left and right outputs. Never changes memory.writePosition.
    virtual void process(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput) = 0;
    // True exactly when the input is 0, every signal register is 0 and, for a type using the delay RAM, the
    // memory holds no non-zero word. Control registers are not tested.
    virtual bool isIdle(const DelayMemory& memory, uint64_t packedInput) const = 0;
    // What process would give for silence on an idle program: advances only the control registers.
    virtual void processSilence(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory) = 0;
    // Clears the signal registers; control registers keep running.
    virtual void reset() = 0;
};

using InsertionProgramFactory = std::unique_ptr<InsertionProgram> (*)();

}  // namespace gs88
