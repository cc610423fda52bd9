/*
 * Compares the window's shape with the aspect in 64-bit integers; the side that limits the frame
 * fills the window and the other is rounded.
 */
#include "host/emulation/fit_aspect.hpp"

namespace mac {

FitRectangle fit_aspect(int32_t windowWidth, int32_t windowHeight, int32_t aspect) {
    const int64_t w = windowWidth;
    const int64_t h = windowHeight;
    const int64_t d = aspect > 0 ? aspect : 1333;
    FitRectangle fit{};
    // A 1000 x 1000 window at 1333: 1000000 < 1333000, so the height becomes 1000666 / 1333 = 750.
    if (w * 1000 < d * h) {
        fit.width = windowWidth;
        fit.height = static_cast<int32_t>((w * 1000 + d / 2) / d);
    } else {
        fit.height = windowHeight;
        fit.width = static_cast<int32_t>((d * h + 500) / 1000);
    }
    fit.x = (windowWidth - fit.width) / 2;
    fit.y = (windowHeight - fit.height) / 2;
    return fit;
}

}  // namespace mac
