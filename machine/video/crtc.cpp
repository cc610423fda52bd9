/*
 * Runs the raster timing as a self-renewing chain of scheduled events: a line start advances the
 * raster, signals the machine and schedules the next line start along with this line's compare,
 * render and sync end. Register writes are stored at once, but the derived timing is recomputed
 * only at a frame wrap or a reset, so a frame keeps one geometry. Operation port writes also copy
 * text blocks or clear graphic pages directly in the bus's memory, so setup() must come first.
 */
#include "machine/video/crtc.hpp"

#include "machine/bus.hpp"
#include "machine/scheduler.hpp"
#include "machine/video/line_state.hpp"
#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

// Through crtcTiming() these give 568 rasters (R4 + 1), 512 of them displayed (R7 - R6 = 552 -
// 40), and a width of (0x7C - 0x1C) * 8 = 768 pixels.
constexpr std::array<uint16_t, Crtc::kRegisterCount> kResetRegisters{
    0x0089, 0x000E, 0x001C, 0x007C, 0x0237, 0x0005, 0x0028, 0x0228, 27,     0, 0, 0,
    0,      0,      0,      0,      0,      0,      0,      0,      0x0016, 0, 0, 0,
};

constexpr uint32_t kRasterRegister = 9;
constexpr uint32_t kMode = 20;
constexpr uint32_t kAccess = 21;
constexpr uint32_t kCopyBlocks = 22;

// Read-back masks: the raster register reads 0, the scroll registers their used bits.
uint16_t readBack(uint32_t n, uint16_t value) {
    if (n == kRasterRegister) return 0;
    if (n >= 10 && n <= 13) return value & 0x3FF;
    if (n >= 14 && n <= 19) return value & 0x1FF;
    return value;
}

uint16_t merge(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((value & mask) | (old & ~mask));
}

}  // namespace

void Crtc::setup(Scheduler* scheduler, Bus* bus, const Signals& signals) {
    scheduler_ = scheduler;
    bus_ = bus;
    signals_ = signals;
    // Registration order breaks ties between the controller's own events.
    lineSlot_ = scheduler_->addSlot(&Crtc::onEvent, this);
    rasterSlot_ = scheduler_->addSlot(&Crtc::onEvent, this);
    renderSlot_ = scheduler_->addSlot(&Crtc::onEvent, this);
    hsyncSlot_ = scheduler_->addSlot(&Crtc::onEvent, this);
    fastClearSlot_ = scheduler_->addSlot(&Crtc::onEvent, this);
    reset();
}

void Crtc::reset() {
    registers_ = kResetRegisters;
    operationPort_ = 0;
    raster_ = 0;
    rasterInterruptActive_ = false;
    // Blocks the raster compare until the next line start clears the flag.
    rasterCompared_ = true;
    timing_ = crtcTiming(registers_, highResolutionLine_);
    if (!scheduler_) return;
    lineStartPs_ = scheduler_->currentTime();
    for (int32_t slot : {rasterSlot_, renderSlot_, hsyncSlot_, fastClearSlot_}) scheduler_->cancel(slot);
    scheduler_->schedule(lineSlot_, lineStartPs_, LineStart);
}

uint16_t Crtc::read(uint32_t index, uint16_t) {
    if (index < kRegisterCount) return readBack(index, registers_[index]);
    if (index == kOperationPortIndex) return operationPort_;
    return 0xFFFF;
}

void Crtc::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (index < kRegisterCount) {
        registers_[index] = merge(registers_[index], value, mask);
        if (index == kRasterRegister) scheduleRasterCompare();
    } else if (index == kOperationPortIndex) {
        // The busy bit reads back but is no request: a write of the other byte must not start a clear.
        writeOperationPort(merge(operationPort_ & static_cast<uint16_t>(~kFastClearBit), value, mask));
    }
}

void Crtc::onEvent(void* context, int32_t argument, int32_t) {
    Crtc& crtc = *static_cast<Crtc*>(context);
    switch (argument) {
        case LineStart:
            crtc.lineStart();
            break;
        case RasterCompare:
            crtc.rasterCompare();
            break;
        case Render:
            crtc.render();
            break;
        case FastClearEnd:
            // The memory was already cleared when the request came; this event only ends the busy
            // state, 5 ms (5e9 ps) later.
            crtc.operationPort_ &= static_cast<uint16_t>(~kFastClearBit);
            break;
        case HsyncEnd:
            crtc.signal(crtc.signals_.hsync, 0);
            break;
        default:
            break;
    }
}

void Crtc::lineStart() {
    if (rasterInterruptActive_) {
        rasterInterruptActive_ = false;
        signal(signals_.rasterMatch, 0);
    }
    if (++raster_ >= timing_.totalLines) {
        raster_ = 0;
        // The handler runs before the timing is recomputed, so it still sees the finished frame's
        // size.
        if (signals_.frameEnd) signals_.frameEnd(signals_.context);
        timing_ = crtcTiming(registers_, highResolutionLine_);
    }
    lineStartPs_ = scheduler_->currentTime();
    rasterCompared_ = false;
    if (raster_ == timing_.firstDisplayRaster) signal(signals_.verticalDisplay, 1);
    if (raster_ == timing_.endDisplayRaster) signal(signals_.verticalDisplay, 0);
    signal(signals_.hsync, 1);
    // A copy bit left set in the port repeats the copy on every raster, with R22 as it stands
    // then.
    if (operationPort_ & kRasterCopyBit) rasterCopy();
    // Events that would find nothing to do on this raster are left out; a raster register written later in
    // the line schedules its compare then.
    if (signals_.hsync) scheduler_->schedule(hsyncSlot_, lineStartPs_ + timing_.hsyncEndPs, HsyncEnd);
    scheduleRasterCompare();
    // Rendering waits for the display end, so register writes made earlier in the line are already
    // in place.
    if (rendersThisRaster()) scheduler_->schedule(renderSlot_, lineStartPs_ + timing_.displayEndPs, Render);
    scheduler_->schedule(lineSlot_, lineStartPs_ + timing_.linePs, LineStart);
}

// Called at each line start and after a write to R09, so a write can still request a match on the
// current raster, but only until the display start has passed.
void Crtc::scheduleRasterCompare() {
    if (!scheduler_ || rasterInterruptActive_ || rasterCompared_) return;
    if ((registers_[kRasterRegister] & 0x3FF) != static_cast<uint32_t>(raster_)) return;
    const uint64_t due = lineStartPs_ + timing_.displayStartPs;
    if (due >= scheduler_->currentTime()) scheduler_->schedule(rasterSlot_, due, RasterCompare);
}

// Must agree with render(): a raster rejected here gets no render event, so its output line would
// never be signalled.
bool Crtc::rendersThisRaster() const {
    const int32_t rel = raster_ - timing_.firstDisplayRaster;
    if (rel < 0 || raster_ >= timing_.endDisplayRaster) return false;
    return timing_.lineMode != 1 || (rel & 1);
}

// R09 may have been rewritten since this event was scheduled, so the match is tested again.
// Setting the flag rules out a second compare on this raster.
void Crtc::rasterCompare() {
    rasterCompared_ = true;
    if ((registers_[kRasterRegister] & 0x3FF) == static_cast<uint32_t>(raster_) && !rasterInterruptActive_) {
        rasterInterruptActive_ = true;
        signal(signals_.rasterMatch, 1);
    }
}

void Crtc::render() {
    const int32_t rel = raster_ - timing_.firstDisplayRaster;
    if (rel < 0 || raster_ >= timing_.endDisplayRaster) return;
    switch (timing_.lineMode) {
        case 4:
            for (int32_t line : {2 * rel, 2 * rel + 1}) {
                if (line < timing_.height) signal(signals_.renderLine, line);
            }
            break;
        case 1:
            if (rel & 1) signal(signals_.renderLine, rel / 2);
            break;
        default:
            if (rel < timing_.height) signal(signals_.renderLine, rel);
            break;
    }
}

void Crtc::writeOperationPort(uint16_t value) {
    operationPort_ = value & static_cast<uint16_t>(~kFastClearBit);
    if (value & kRasterCopyBit) rasterCopy();
    if ((value & kFastClearBit) && (registers_[kAccess] & 0x0F)) {
        fastClear();
        operationPort_ |= kFastClearBit;
        scheduler_->schedule(fastClearSlot_, scheduler_->currentTime() + kFastClearPs, FastClearEnd);
    }
}

void Crtc::rasterCopy() {
    constexpr uint32_t kBlockWords = 256;  // four text lines
    // R22 holds the source block in its high byte and the target in its low byte: 0x0102 copies
    // words 256-511 over words 512-767 of each plane selected in R21.
    const uint32_t source = (registers_[kCopyBlocks] >> 8) * kBlockWords;
    const uint32_t target = (registers_[kCopyBlocks] & 0xFF) * kBlockWords;
    uint16_t* text = bus_->textVram();
    for (uint32_t plane = 0; plane < 4; ++plane) {
        if (!(registers_[kAccess] & (1u << plane))) continue;
        uint16_t* words = text + plane * kTextPlaneWords;
        for (uint32_t i = 0; i < kBlockWords; ++i) {
            words[target + i] = words[source + i];
            noteTextWord(*bus_, plane * kTextPlaneWords + target + i);
        }
    }
}

void Crtc::fastClear() {
    const uint16_t r21 = registers_[kAccess];
    const uint16_t r20 = registers_[kMode];
    // Each page owns four bits of every graphic word, and keep collects the bits of the pages not
    // selected. R21 = 3 gives 0xFF00, so pages 0 and 1 are cleared.
    uint16_t keep = 0;
    for (uint32_t page = 0; page < 4; ++page) {
        if (!(r21 & (1u << page))) keep = static_cast<uint16_t>(keep | (0xFu << (4 * page)));
    }
    uint16_t* graphic = bus_->graphicVram();
    const auto clear = [&](uint32_t word) {
        word &= kGraphicVramWords - 1;
        const uint16_t cleared = graphic[word] & keep;
        // A word that is already clear is not noted, so clearing blank memory reports no change.
        if (cleared == graphic[word]) return;
        graphic[word] = cleared;
        noteGraphicWord(*bus_, word);
    };
    const uint32_t scrollX = registers_[12] & 0x1FF;
    const uint32_t y0 = registers_[13] & 0x1FF;
    const uint32_t lines = (r20 & 0x0C) ? 512 : 256;
    const uint32_t rowWords = (r20 & 3) == 0 ? 256 : ((r20 & 3) == 1 ? 512 : 768);
    // Rows start 512 words apart: y0 = 2 and scroll X 16 begin at word 1040. clear() wraps
    // addresses at the end of graphic VRAM.
    uint32_t start = (y0 << 9) | scrollX;
    for (uint32_t y = y0; y < y0 + lines; ++y) {
        // With this R20 bit set, whole lines are cleared whatever the scroll X, and y wraps within
        // 512 lines.
        if (r20 & 0x0400) {
            for (uint32_t x = 0; x < kGraphicLineWords; ++x) clear((y & 0x1FF) * kGraphicLineWords + x);
        } else {
            for (uint32_t i = 0; i < rowWords; ++i) clear(start + i);
        }
        start += kGraphicLineWords;
    }
}

void Crtc::snapshot(LineState& record, int32_t outputLine) const {
    record.line = static_cast<uint16_t>(outputLine);
    record.width = static_cast<uint16_t>(timing_.width);
    record.textScrollX = registers_[10] & 0x3FF;
    record.textScrollY = registers_[11] & 0x3FF;
    for (uint32_t page = 0; page < 4; ++page) {
        const uint16_t mask = page == 0 ? 0x3FF : 0x1FF;
        record.graphicScrollX[page] = registers_[12 + 2 * page] & mask;
        record.graphicScrollY[page] = registers_[13 + 2 * page] & mask;
    }
    record.lineMode = static_cast<uint8_t>(timing_.lineMode);
    // The registers go in unmasked, R09 included, unlike what read() returns.
    for (uint32_t n = 0; n < kRegisterCount; ++n) LineState::putBe16(&record.crtcRegisters[2 * n], registers_[n]);
}

}  // namespace x68k
