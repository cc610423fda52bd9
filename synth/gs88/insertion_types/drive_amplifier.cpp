/*
 * Folds both inputs into one mono signal, drives and shelves it, then sends it to both outputs at
 * separate gains. Each call handles one sample and keeps the left input and the right output for
 * the next. isIdle tests those two with the filter registers, so a ringing tail still counts as
 * activity.
 */
#include "synth/gs88/insertion_types/drive_amplifier.hpp"

namespace gs88::insertion_types::drive_amplifier {
namespace {

constexpr int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr int16_t kMixLeft = at("mix_1", "gain");
constexpr int16_t kMixRight = at("mix_1", "gain2");
constexpr int16_t kInputGain = at("gain_1", "gain");
constexpr DriveSectionIndex kDrive = driveSectionIndex(kNames);
constexpr ShelfPairIndex kShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr int16_t kGainLeft = at("gain_4", "gain");
constexpr int16_t kGainRight = at("gain_5", "gain");

}  // namespace

void DriveAmplifierProgram::process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) {
    const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
    const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
    // leftIn_ still holds the previous call's sample, so left enters the mix one sample later than
    // right.
    const Signal24 d = sat(q7(b, kInputGain, sat(q7(b, kMixLeft, leftIn_) + q7(b, kMixRight, r))));
    const Signal24 y = shelfPair(b, kShelf, shelf_, drive_.run<kDrive>(b, d));
    out[0] = wrapperOutput(b, kWrapper.left, sat(q7(b, kGainLeft, y)));
    // Must come before the update below: right plays the previous call's y, one sample behind
    // left.
    out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
    rightOut_ = sat(q7(b, kGainRight, y));
    leftIn_ = nextLeft;
}

bool DriveAmplifierProgram::isIdle(const DelayMemory&, uint64_t packedInput) const {
    // A nonzero rightOut_ is a sample still owed to the right output.
    return packedInput == 0 && leftIn_ == 0 && drive_.isSilent() &&
           (shelf_.x1 | shelf_.u1 | shelf_.y1 | rightOut_) == 0;
}

void DriveAmplifierProgram::processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) {
    writeIdleOutputs(out, b, kWrapper);
}

void DriveAmplifierProgram::reset() {
    *this = DriveAmplifierProgram{};
}

}  // namespace gs88::insertion_types::drive_amplifier
