/*
 * Tests the drive for silence by ORing its registers, so values of opposite sign cannot cancel.
 */
#include "synth/gs88/insertion_types/drive_section.hpp"

namespace gs88 {

bool DriveSection::isSilent() const {
    // clipped_ is left out because run overwrites it before reading.
    int32_t any = dcOut_ | integrator_ | pre1_ | pre2_ | pre3_ | shaped_ | post_ | postPrev_ | tone_ | tonePrev_ |
                  ampIn_ | ampFilter_ | ampS1_ | ampNode_ | ampNodePrev_ | ampS2_ | cabinet_ | cabinetPrev_ | combS1_ |
                  combS2_;
    for (int32_t v : combHistory_) any |= v;
    return any == 0;
}

}  // namespace gs88
