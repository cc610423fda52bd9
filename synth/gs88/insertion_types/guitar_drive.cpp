/*
 * Tests the registers and the comb ring together; low2_ is left out because between calls the ring
 * holds the same word.
 */
#include "synth/gs88/insertion_types/guitar_drive.hpp"

namespace gs88 {

bool GuitarDrive::isSilent() const {
    int32_t any = integrator_ | direct_ | pre1_ | pre2_ | pre3_ | shaped_ | post_ | postPrev_ | tone_ | tonePrev_ |
                  ampIn_ | ampFilter_ | ampLow_ | ampBand_ | ampHigh_ | ampHighPrev_ | cabinet_ | cabinetPrev_ | band2_;
    for (int32_t v : combLow_) any |= v;
    return any == 0;
}

}  // namespace gs88
