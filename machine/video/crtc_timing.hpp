#pragma once
// The raster timing that the CRT controller's registers select: line and frame periods in picoseconds, the
// display window inside a line and inside a frame, and the picture's geometry. Derived anew at every frame start.

#include <array>
#include <cstdint>

namespace x68k {

struct CrtcTiming {
    uint64_t linePs = 0;
    uint64_t framePs = 0;
    uint64_t displayStartPs = 0;  // from the line start
    uint64_t displayEndPs = 0;
    uint64_t hsyncEndPs = 0;
    int32_t totalLines = 0;
    int32_t firstDisplayRaster = 0;
    int32_t endDisplayRaster = 0;
    // 1: one output line per two rasters (31 kHz double-scanned), 2: one per raster, 4: two per raster
    // (15 kHz interlaced).
    int32_t lineMode = 2;
    int32_t width = 768;
    int32_t height = 512;
    int32_t aspect = 1333;  // thousandths
};

// Registers R00-R23 and the system port's high-resolution-line bit.
CrtcTiming crtcTiming(const std::array<uint16_t, 24>& registers, bool highResolutionLine);

}  // namespace x68k
