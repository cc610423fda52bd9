#pragma once
// The largest rectangle of a frame's aspect ratio that fits a window, centred in it.

#include <cstdint>

namespace mac {

struct FitRectangle {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// aspect in thousandths; 0 or less means 4:3 (1333).
FitRectangle fit_aspect(int32_t windowWidth, int32_t windowHeight, int32_t aspect);

}  // namespace mac
