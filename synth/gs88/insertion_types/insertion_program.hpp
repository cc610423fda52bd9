#pragma once
// The abstract insertion effect program: one class per insertion type computes one stereo sample per call from
// the coefficient block and the delay RAM, and keeps nothing but its own registers.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"
#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"
#include "synth/gs88/insertion_types/node_range.hpp"
#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

class InsertionProgram {
public:
    virtual ~InsertionProgram() = default;

    // One sample: packedInput holds the left sample in its low and the right in its high 32 bits, each with
    // bits 0..5 clear. Writes the saturated left and right outputs. Never changes memory.writePosition.
    virtual void process(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput) = 0;
    // count samples of process on one block, the write position advanced after each: sample i's outputs in
    // out[2i] and out[2i + 1].
    virtual void processRun(int32_t* out, const CoefficientBlock& block, DelayMemory& memory, const uint64_t* inputs,
                            int count) {
        const DeferredWindow window(memory);
        for (int i = 0; i < count; ++i, ++memory.writePosition) process(out + 2 * i, block, memory, inputs[i]);
    }
    // True exactly when the input is 0, every signal register is 0 and, for a type using the delay RAM, the
    // memory holds no non-zero word. Control registers are not tested.
    virtual bool isIdle(const DelayMemory& memory, uint64_t packedInput) const = 0;
    // What process would give for silence on an idle program: advances only the control registers.
    virtual void processSilence(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory) = 0;
    // count samples of processSilence on one block, the write position advanced after each, outputs as
    // processRun's.
    virtual void processSilenceRun(int32_t* out, const CoefficientBlock& block, DelayMemory& memory, int count) {
        for (int i = 0; i < count; ++i, ++memory.writePosition) processSilence(out + 2 * i, block, memory);
    }
    // Clears the signal registers; control registers keep running.
    virtual void reset() = 0;
    // The nodes that a run on a block keeping them in range leaves unclamped (node_range.hpp).
    virtual std::span<const BoundedNode> boundedNodes() const { return {}; }
    // The nodes that a run also leaves unclamped when its block keeps both them and the bounded nodes in range.
    virtual std::span<const BoundedNode> modeBoundedNodes() const { return {}; }
};

// A program that runs its samples in either context has sample<Context>, one sample, and its process is
// sample<SingleSample>; one whose sections keep terms also has prepareRun, storing them for a block.
template <class Program>
concept RunsSamples = requires(Program& program, const CoefficientBlock& block, int32_t* out, DelayMemory& memory,
                               uint64_t input) {
    program.template sample<RunSample>(out, block, memory, input);
};

template <class Program>
concept PreparesRuns = requires(Program& program, const CoefficientBlock& block) {
    program.prepareRun(block);
};

// A program whose sample writes the delay only at fixed delay offsets lists their indices, in the order written,
// as kDelayWrites.
template <class Program>
concept WritesAtFixedOffsets = RunsSamples<Program> && requires {
    { Program::kDelayWrites.size() } -> std::convertible_to<size_t>;
    { Program::kDelayWrites[0] } -> std::convertible_to<int16_t>;
};

// The block's delay offsets at the given indices.
template <size_t Count>
std::array<int32_t, Count> delayOffsetsAt(const CoefficientBlock& block, const std::array<int16_t, Count>& indices) {
    std::array<int32_t, Count> offsets;
    for (size_t k = 0; k < Count; ++k) offsets[k] = block.delayOffsets[static_cast<size_t>(indices[k])];
    return offsets;
}

// A program whose run calls its own process directly, so that the compiler sees one loop over the whole chain;
// a program that prepares runs stores its terms once and runs every sample as a run's. One that writes at fixed
// offsets whose slots stay apart for the whole run keeps no books while it runs: the count of non-zero words
// changes by the difference between the slots' words before and after it, and the window follows the words
// from the ring. Such a run on a block that keeps the program's bounded nodes (the ones its sample marks, each
// one's terms listed in BoundedNodes) in range leaves them unclamped; when the block also keeps the nodes in
// range that only some of the type's modes bound (ModeBoundedNodes), it leaves those unclamped as well.
inline constexpr std::array<BoundedNode, 0> kNoBoundedNodes{};
inline constexpr std::array<BoundedNode, 0> kNoModeBoundedNodes{};  // its own, so that both empty checks share no type

template <class Derived, const auto& BoundedNodes = kNoBoundedNodes, const auto& ModeBoundedNodes = kNoModeBoundedNodes>
class DirectRunProgram : public InsertionProgram {
public:
    void processRun(int32_t* out, const CoefficientBlock& block, DelayMemory& memory, const uint64_t* inputs,
                    int count) final {
        if constexpr (WritesAtFixedOffsets<Derived>) {
            const auto offsets = delayOffsetsAt(block, Derived::kDelayWrites);
            if (writeSlotsDistinct(offsets, count)) {
                const uint64_t first = memory.writePosition;
                const int32_t before = nonZeroWordsInSlots(memory, offsets, first, count);
                runWithDistinctSlotsChecked(out, block, memory, inputs, count);
                memory.nonZeroCount += nonZeroWordsInSlots(memory, offsets, first, count) - before;
                settleWindowFromRing(memory, offsets, first, count);
                return;
            }
        }
        const DeferredWindow window(memory);
        if constexpr (RunsSamples<Derived>) {
            runSamples<RunSample>(out, block, memory, inputs, count);
        } else {
            auto& self = static_cast<Derived&>(*this);
            for (int i = 0; i < count; ++i, ++memory.writePosition)
                self.Derived::process(out + 2 * i, block, memory, inputs[i]);
        }
    }

    std::span<const BoundedNode> boundedNodes() const final { return BoundedNodes; }
    std::span<const BoundedNode> modeBoundedNodes() const final { return ModeBoundedNodes; }

    void processSilenceRun(int32_t* out, const CoefficientBlock& block, DelayMemory& memory, int count) final {
        auto& self = static_cast<Derived&>(*this);
        for (int i = 0; i < count; ++i, ++memory.writePosition)
            self.Derived::processSilence(out + 2 * i, block, memory);
    }

private:
    template <class Context>
    [[gnu::always_inline]] void runSamples(int32_t* out, const CoefficientBlock& block, DelayMemory& memory,
                                           const uint64_t* inputs, int count) {
        auto& self = static_cast<Derived&>(*this);
        if constexpr (PreparesRuns<Derived>) self.prepareRun(block);
        for (int i = 0; i < count; ++i, ++memory.writePosition)
            self.template sample<Context>(out + 2 * i, block, memory, inputs[i]);
    }

    // Out of line, so that the whole chain inlines into this form's loop and again into the noted one's, which
    // stays in processRun beside the note it writes.
    template <DistinctSlotsContext Context>
    [[gnu::noinline]] void runWithDistinctSlots(int32_t* out, const CoefficientBlock& block, DelayMemory& memory,
                                                const uint64_t* inputs, int count) {
        runSamples<Context>(out, block, memory, inputs, count);
    }

    // The run of distinct slots in the form that the block allows.
    void runWithDistinctSlotsChecked(int32_t* out, const CoefficientBlock& block, DelayMemory& memory,
                                     const uint64_t* inputs, int count) {
        if constexpr (BoundedNodes.size() > 0) {
            if (rangeCheck_.inRange(block)) {
                if constexpr (ModeBoundedNodes.size() > 0) {
                    if (modeRangeCheck_.inRange(block)) {
                        runWithDistinctSlots<ModeBoundedDistinctSlotsRunSample>(out, block, memory, inputs, count);
                        return;
                    }
                }
                runWithDistinctSlots<BoundedDistinctSlotsRunSample>(out, block, memory, inputs, count);
                return;
            }
        }
        runWithDistinctSlots<DistinctSlotsRunSample>(out, block, memory, inputs, count);
    }

    [[no_unique_address]] NodeRangeCheck<BoundedNodes> rangeCheck_;
    [[no_unique_address]] NodeRangeCheck<ModeBoundedNodes> modeRangeCheck_;
};

using InsertionProgramFactory = std::unique_ptr<InsertionProgram> (*)();

}  // namespace gs88
