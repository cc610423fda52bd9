/*
 * Runs each channel through the wrapper's input stage, a fixed gain and the wrapper's output
 * stage. The left channel is held in a register before its gain and the right one after it, so
 * both come out one sample late. The coefficient, step and parameter tables are built at compile
 * time and gathered by makeDescriptor() into the exported descriptor, which also carries the
 * function that creates the program.
 */
#include "synth/gs88/insertion_types/type_0000_thru.hpp"

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0000_Thru {
namespace {

using namespace gs88::descriptor;

// The gains are applied with q5, where 32 is unity.
constexpr auto kCoefficients = withWrapper(std::array{coef("gain_1.gain", 32), coef("gain_2.gain", 32)});

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr int16_t kGainLeft = coefficientIndex(kCoefficients, "gain_1", "gain");
constexpr int16_t kGainRight = coefficientIndex(kCoefficients, "gain_2", "gain");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextRight = sat(q5(b, kGainRight, r));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Both outputs use the registers of the previous call, so the registers may be overwritten
        // only after these two lines.
        out[0] = wrapperOutput(b, kWrapper.left, sat(q5(b, kGainLeft, leftIn_)));
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = nextRight;
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // Zero input is not enough: a sample may still be waiting in either register.
        return packedInput == 0 && leftIn_ == 0 && rightOut_ == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { leftIn_ = rightOut_ = 0; }

private:
    int32_t leftIn_ = 0;    // left input, entering the graph one sample late
    int32_t rightOut_ = 0;  // right result, leaving one sample late
};

// Both channels take their level from the same table, so the balance does not move.
constexpr auto kSteps = stepProgram(group(rampFromTable(kWrapper.right.level, 217),  // G0: P20 level
                                          rampFromTable(kWrapper.left.level, 217)));

constexpr auto kParameters = parameters(std::array{NumberedParameter{20, parameter(0, 127, 127, 0)}});

constexpr InsertionTypeDescriptor makeDescriptor() {
    InsertionTypeDescriptor d = describe(0x00, 0x00, "Thru", kCoefficients, {}, kParameters, kSteps.steps,
                                         kSteps.groups, {}, -1, &Program::create);
    d.fixedParameters = 1;
    return d;
}

}  // namespace

// A constexpr variable would be local to its source file, but the extern declaration in the
// included header gives this one external linkage.
constexpr InsertionTypeDescriptor descriptor = makeDescriptor();

}  // namespace gs88::insertion_types::type_0000_Thru
