#pragma once
// The record of one display line: the CRT controller's, video controller's and sprite controller's registers
// as the line saw them, and the sprite and BG values derived from them. The scan-line callback builds it, the
// line-change cache hashes its 120 bytes and the compositor and plane renderers read it. The register copies
// keep the big-endian byte order of the emulated machine.

#include <array>
#include <cstddef>
#include <cstdint>

namespace x68k {

struct LineState {
    uint16_t line;         // output line number
    uint16_t width;        // display width in pixels
    uint16_t textScrollX;  // & 0x3FF
    uint16_t textScrollY;
    std::array<uint16_t, 4> graphicScrollX;  // page 0 & 0x3FF, pages 1-3 & 0x1FF
    std::array<uint16_t, 4> graphicScrollY;
    int32_t spriteRaster;
    int16_t spriteOffsetX;
    int16_t spriteOffsetY;
    std::array<uint16_t, 2> bgPage;  // offset of the BG's cell page in the PCG area, 0 when the BG is off
    std::array<uint16_t, 2> bgScrollX;
    std::array<uint16_t, 2> bgScrollY;
    uint8_t bg16;                              // the 16 x 16 BG mode
    uint8_t lineMode;                          // 1, 2 or 4
    int8_t contrast;                           // -1: none
    std::array<uint8_t, 6> videoRegisters;     // R0, R1, R2
    std::array<uint8_t, 48> crtcRegisters;     // R00-R23
    std::array<uint8_t, 8> bgScrollRegisters;  // 0xEB0800-0xEB0807
    std::array<uint8_t, 10> spriteControl;     // BG control, horizontal total, HD, VD, resolution
    uint8_t zero;

    static uint16_t be16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }
    static void putBe16(uint8_t* bytes, uint16_t value) {
        bytes[0] = static_cast<uint8_t>(value >> 8);
        bytes[1] = static_cast<uint8_t>(value);
    }

    uint16_t videoR0() const { return be16(&videoRegisters[0]); }
    uint16_t videoR1() const { return be16(&videoRegisters[2]); }
    uint16_t videoR2() const { return be16(&videoRegisters[4]); }
    uint16_t crtcRegister(uint32_t n) const { return be16(&crtcRegisters[2 * n]); }
    uint16_t bgControl() const { return be16(&spriteControl[0]); }
    uint16_t spriteResolution() const { return be16(&spriteControl[8]); }
};

static_assert(sizeof(LineState) == 120);
static_assert(offsetof(LineState, graphicScrollX) == 8);
static_assert(offsetof(LineState, graphicScrollY) == 16);
static_assert(offsetof(LineState, spriteRaster) == 24);
static_assert(offsetof(LineState, spriteOffsetX) == 28);
static_assert(offsetof(LineState, spriteOffsetY) == 30);
static_assert(offsetof(LineState, bgPage) == 32);
static_assert(offsetof(LineState, bgScrollX) == 36);
static_assert(offsetof(LineState, bgScrollY) == 40);
static_assert(offsetof(LineState, bg16) == 44);
static_assert(offsetof(LineState, lineMode) == 45);
static_assert(offsetof(LineState, contrast) == 46);
static_assert(offsetof(LineState, videoRegisters) == 47);
static_assert(offsetof(LineState, crtcRegisters) == 53);
static_assert(offsetof(LineState, bgScrollRegisters) == 101);
static_assert(offsetof(LineState, spriteControl) == 109);
static_assert(offsetof(LineState, zero) == 119);

}  // namespace x68k
