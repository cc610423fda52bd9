#pragma once
// X68000 colour words as the host shows them. A colour word holds green in bits 15-11, red in 10-6, blue in
// 5-1 and the intensity bit I in bit 0; the host colour is RGB565 with I as the low bit of the six-bit green.
// The system port's contrast (0-15) scales the three components; -1 leaves them as they are.

#include <array>
#include <cstdint>

namespace x68k {

uint16_t convertColour(uint16_t word, int32_t contrast);

// No contrast and the full contrast 15 leave the components as they are: the conversion only moves bits.
inline bool keepsComponents(int32_t contrast) {
    return contrast < 0 || contrast == 15;
}

// Every colour word converted with one contrast, rebuilt only when the contrast changes.
class ColourTable {
public:
    const uint16_t* forContrast(int32_t contrast);

private:
    std::array<uint16_t, 65536> colours_{};
    int32_t contrast_ = -2;  // none built yet
};

}  // namespace x68k
