/*
 * Turns X68000 colour words into host pixels by splitting, scaling and repacking the components,
 * and keeps the results for one contrast in a table, so that later conversions are lookups.
 */
#include "machine/video/colour_table.hpp"

namespace x68k {

uint16_t convertColour(uint16_t word, int32_t contrast) {
    uint32_t green = (word >> 11) & 0x1F;
    uint32_t red = (word >> 6) & 0x1F;
    uint32_t blue = (word >> 1) & 0x1F;
    const uint32_t intensity = word & 1;
    if (contrast >= 0) {
        const uint32_t c = static_cast<uint32_t>(contrast);
        green = green * c / 15;
        red = red * c / 15;
        blue = blue * c / 15;
    }
    uint32_t rgb = (red << 11) | (green << 6) | blue;
    // Only colour 0 is black: a dimmed colour keeps the faintest blue, so that it stays opaque.
    if (contrast >= 0 && rgb == 0 && word >= 2) rgb = 1;
    return static_cast<uint16_t>(rgb | (intensity << 5));
}

const uint16_t* ColourTable::forContrast(int32_t contrast) {
    // The initial -2 matches no contrast from -1 to 15, so the first call builds the table; a
    // rebuild overwrites the same storage.
    if (contrast != contrast_) {
        for (uint32_t word = 0; word < colours_.size(); ++word) {
            colours_[word] = convertColour(static_cast<uint16_t>(word), contrast);
        }
        contrast_ = contrast;
    }
    return colours_.data();
}

}  // namespace x68k
