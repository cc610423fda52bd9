#pragma once
// The CRT controller at 0xE80000: 24 registers and the operation port. It derives the raster timing from its
// registers and drives the machine's video timing with five events per raster: line start, raster compare, line
// render, HSYNC end and the end of a graphic fast clear. Its two companion windows, Crtc::Gvram and
// Crtc::Tvram, give graphic and text VRAM the access modes that R20, R21 and R23 select.

#include <array>
#include <cstdint>

#include "machine/io_device.hpp"
#include "machine/video/crtc_timing.hpp"

namespace x68k {

class Bus;
class Scheduler;
struct LineState;

class Crtc final : public IoDevice {
public:
    class Gvram;
    class Tvram;

    using SignalFn = void (*)(void* context, int32_t value);
    using FrameEndFn = void (*)(void* context);

    // The machine's handlers of the controller's outputs; any may be null.
    struct Signals {
        SignalFn verticalDisplay = nullptr;  // 1 at the first display raster, 0 at the end display raster
        SignalFn rasterMatch = nullptr;      // 1 at the display start of raster R09, 0 at the next line start
        SignalFn hsync = nullptr;            // 1 at the line start, 0 at the sync end
        SignalFn renderLine = nullptr;       // the output line to compose
        FrameEndFn frameEnd = nullptr;       // the raster counter wrapped
        void* context = nullptr;
    };

    static constexpr uint32_t kRegisterCount = 24;
    static constexpr uint32_t kOperationPortIndex = 0x480 / 2;
    static constexpr uint16_t kFastClearBit = 0x0002;
    static constexpr uint16_t kRasterCopyBit = 0x0008;
    static constexpr uint64_t kFastClearPs = 5'000'000'000;

    // Registers the five event slots and resets.
    void setup(Scheduler* scheduler, Bus* bus, const Signals& signals);
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // The system port's high-resolution-line bit; it takes effect at the next frame start.
    void setHighResolutionLine(bool on) { highResolutionLine_ = on; }

    // The controller's part of the line record.
    void snapshot(LineState& record, int32_t outputLine) const;

    uint16_t reg(uint32_t n) const { return registers_[n]; }
    uint16_t operationPort() const { return operationPort_; }
    const CrtcTiming& timing() const { return timing_; }
    int32_t raster() const { return raster_; }
    int32_t frameWidth() const { return timing_.width; }
    int32_t frameHeight() const { return timing_.height; }
    int32_t aspect() const { return timing_.aspect; }

private:
    enum Event : int32_t { LineStart = 0, RasterCompare = 1, Render = 2, FastClearEnd = 3, HsyncEnd = 4 };

    static void onEvent(void* context, int32_t argument, int32_t slot);
    void lineStart();
    void rasterCompare();
    void scheduleRasterCompare();
    bool rendersThisRaster() const;
    void render();
    void writeOperationPort(uint16_t value);
    void rasterCopy();
    void fastClear();
    void signal(SignalFn fn, int32_t value) const {
        if (fn) fn(signals_.context, value);
    }

    Scheduler* scheduler_ = nullptr;
    Bus* bus_ = nullptr;
    Signals signals_{};
    bool highResolutionLine_ = false;
    int32_t lineSlot_ = -1;
    int32_t rasterSlot_ = -1;
    int32_t renderSlot_ = -1;
    int32_t fastClearSlot_ = -1;
    int32_t hsyncSlot_ = -1;
    std::array<uint16_t, kRegisterCount> registers_{};
    uint16_t operationPort_ = 0;
    CrtcTiming timing_{};
    int32_t raster_ = 0;
    bool rasterInterruptActive_ = false;
    bool rasterCompared_ = false;  // this line's compare time has come
    uint64_t lineStartPs_ = 0;
};

}  // namespace x68k
