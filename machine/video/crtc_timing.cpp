/*
 * Computes a frame's geometry and event times from the CRTC registers and the line-clock flag,
 * keeping no state. The dot clock gives the pixel time, from which the times within a line follow;
 * raster counts, output size and aspect come straight from the registers. Out-of-range values are
 * clamped, so that a line's events fall inside it and the size stays within 768 by 600.
 */
#include "machine/video/crtc_timing.hpp"

#include <algorithm>
#include <cmath>

namespace x68k {

namespace {

constexpr double kHighOscillatorHz = 69'551'990.0;
constexpr double kLowOscillatorHz = 38'863'630.0;
constexpr double kPsPerSecondF = 1e12;
constexpr int32_t kMaxWidth = 768;
constexpr int32_t kMaxHeight = 600;
constexpr int32_t kDefaultAspect = 1333;

struct DotClock {
    uint16_t mode;  // R20 & 0x1F
    double clocksPerPixel;
};

// Oscillator clocks per pixel by the mode bits; every mode not listed takes 4.
constexpr std::array<DotClock, 6> kDotClocks{{
    {0x00, 8.0},
    {0x10, 6.0},
    {0x11, 3.0},
    {0x15, 3.0},
    {0x16, 2.0},
    {0x19, 1.5},
}};

double clocksPerPixel(uint16_t r20, bool highResolutionLine) {
    const uint16_t mode = r20 & 0x1F;
    double clocks = 4.0;
    for (const DotClock& entry : kDotClocks) {
        if (entry.mode == mode) clocks = entry.clocksPerPixel;
    }
    // The 24 kHz line clock stretches the 31 kHz modes' slow dot clocks by 4/3.
    if ((r20 & 0x10) && highResolutionLine && (clocks == 3.0 || clocks == 6.0)) clocks = clocks * 4.0 / 3.0;
    return clocks;
}

uint64_t toPs(double ps) {
    return static_cast<uint64_t>(ps + 0.5);
}

int32_t lineModeOf(uint16_t r20) {
    switch (r20 & 0x14) {
        case 0x10:
            return 1;
        case 0x04:
            return 4;
        default:
            return 2;
    }
}

// 512 rasters give 256 lines in mode 1, 512 in mode 2 and 600 in mode 4 (1024, capped). An empty
// display still gives 1.
int32_t heightOf(int32_t rasters, int32_t lineMode) {
    const int32_t shift = lineMode == 1 ? 0 : (lineMode == 4 ? 2 : 1);
    const int32_t height = std::min((rasters * (1 << shift)) / 2, kMaxHeight);
    return height < 2 ? 1 : height;
}

int32_t aspectOf(const std::array<uint16_t, 24>& r) {
    if (!(r[3] > r[2] && r[4] > 0 && r[7] > r[6] && r[0] > 0)) return kDefaultAspect;
    // The result is width over height in thousandths: 96 of 138 characters give h = 4000 and 512
    // of 568 rasters give v = 3, hence 1333, or 4:3.
    const double h = (r[3] - r[2]) / double(r[0] + 1) / (16.0 / 23.0) * 4000.0;
    const double v = (r[7] - r[6]) / double(r[4] + 1) / (64.0 / 71.0) * 3.0;
    return static_cast<int32_t>(h / v + 0.5);
}

}  // namespace

CrtcTiming crtcTiming(const std::array<uint16_t, 24>& r, bool highResolutionLine) {
    CrtcTiming t;
    const uint16_t r20 = r[20];
    const double oscillator = (r20 & 0x10) ? kHighOscillatorHz : kLowOscillatorHz;
    const double pixelPs = clocksPerPixel(r20, highResolutionLine) / oscillator * kPsPerSecondF;

    // R0 = 137 at 2 clocks per pixel of the high oscillator makes 1104 pixels, or 31.746 us.
    t.linePs = toPs((r[0] * 8.0 + 8.0) * pixelPs);
    t.displayStartPs = toPs(r[2] * 8.0 * pixelPs);
    t.displayEndPs = toPs(r[3] * 8.0 * pixelPs);
    t.hsyncEndPs = toPs((r[1] * 8.0 + 8.0) * pixelPs);
    if (t.hsyncEndPs >= t.linePs) t.hsyncEndPs = t.linePs - 1;
    // An empty display, or one running past the line, ends 1 ps before the next line start, so the
    // render event stays inside its line.
    if (t.displayEndPs <= t.displayStartPs || t.displayEndPs >= t.linePs) {
        t.displayEndPs = t.linePs - 1;
        if (t.displayEndPs <= t.displayStartPs) t.displayStartPs = 0;
    }

    t.totalLines = (r[4] & 0x3FF) + 1;
    // The end is clamped before the start, so the displayed raster count cannot go negative.
    t.endDisplayRaster = std::min<int32_t>(r[7] & 0x3FF, t.totalLines);
    t.firstDisplayRaster = std::min<int32_t>(r[6] & 0x3FF, t.endDisplayRaster);
    t.framePs = t.linePs * static_cast<uint64_t>(t.totalLines);

    t.lineMode = lineModeOf(r20);
    const int32_t characters = (r[3] & 0xFF) - (r[2] & 0xFF);
    t.width = characters > 0 ? std::min(characters * 8, kMaxWidth) : 8;
    t.height = heightOf(t.endDisplayRaster - t.firstDisplayRaster, t.lineMode);
    t.aspect = aspectOf(r);
    return t;
}

}  // namespace x68k
