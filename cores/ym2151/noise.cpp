/*
 * Returns the noise generator to its member defaults, nonzero seed included.
 */
#include "cores/ym2151/noise.hpp"

namespace ym2151 {

void Noise::reset() {
    *this = Noise{};
}

}  // namespace ym2151
