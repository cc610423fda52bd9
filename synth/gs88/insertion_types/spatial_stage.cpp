/*
 * Tests whether the spatial stage's registers are all zero.
 */
#include "synth/gs88/insertion_types/spatial_stage.hpp"

namespace gs88 {

// Leaves the delay RAM lines unchecked.
bool SpatialStage::isSilent() const {
    return a_.isSilent() && b_.isSilent() && c_.isSilent() && d_.isSilent() && (crossToRight_ | crossToLeft_) == 0;
}

}  // namespace gs88
