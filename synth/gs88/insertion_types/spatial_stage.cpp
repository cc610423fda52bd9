#include "synth/gs88/insertion_types/spatial_stage.hpp"

namespace gs88 {

SpatialOutput SpatialStage::run(const CoefficientBlock& b, DelayMemory& memory, const SpatialStageIndex& k,
                                int32_t left, int32_t right) {
    crossToLeft_ =
        sat(q7(b, k.crossLeft[0], b_.at(22)) + q7(b, k.crossLeft[1], b_.at(27)) + q7(b, k.crossLeft[2], crossToLeft_));
    const Signal24 a = sat(q5(b, k.earLeft[0], left) + q7(b, k.earLeft[1], a_.at(2)) + q7(b, k.earLeft[2], a_.at(4)));
    const Signal24 uL = sat(q5(b, k.mixLeftEar, a) + q5(b, k.mixLeftCross, crossToLeft_));
    delayWrite(memory, delayOffset(b, k.writeLeft), uL);
    const Signal24 bb =
        sat(q5(b, k.earRight[0], right) + q7(b, k.earRight[1], b_.at(2)) + q7(b, k.earRight[2], b_.at(4)));
    crossToRight_ = sat(q7(b, k.crossRight[0], a_.at(22)) + q7(b, k.crossRight[1], a_.at(27)) +
                        q7(b, k.crossRight[2], crossToRight_));
    const Signal24 uR = sat(q5(b, k.mixRightEar, bb) + q5(b, k.mixRightCross, crossToRight_));
    delayWrite(memory, delayOffset(b, k.writeRight), uR);
    const Signal24 dL = delayRead(memory, delayOffset(b, k.tapLeft));
    const Signal24 dR = delayRead(memory, delayOffset(b, k.tapRight));
    a_.push(a);
    b_.push(bb);
    // The right canceller reads the left chain as it was before this sample's value joined it.
    const int32_t c7 = c_.at(7);
    const Signal24 xL = sat(q5(b, k.cancelLeft[0], uL) + q5(b, k.cancelLeft[1], c7) + q5(b, k.cancelLeft[2], d_.at(7)));
    c_.push(sat(q7(b, k.feedLeft[0], uL) + q7(b, k.feedLeft[1], dL) + q7(b, k.feedLeft[2], xL) +
                q7(b, k.feedLeft[3], c_.at(1)) + q7(b, k.feedLeft[4], c7)));
    const int32_t d7 = d_.at(7);
    const Signal24 xR = sat(q5(b, k.cancelRight[0], uR) + q5(b, k.cancelRight[1], d7) + q5(b, k.cancelRight[2], c7));
    d_.push(sat(q7(b, k.feedRight[0], uR) + q7(b, k.feedRight[1], dR) + q7(b, k.feedRight[2], xR) +
                q7(b, k.feedRight[3], d_.at(1)) + q7(b, k.feedRight[4], d7)));
    return {uL, uR, xL, xR};
}

bool SpatialStage::isSilent() const {
    return a_.isSilent() && b_.isSilent() && c_.isSilent() && d_.isSilent() && (crossToRight_ | crossToLeft_) == 0;
}

}  // namespace gs88
