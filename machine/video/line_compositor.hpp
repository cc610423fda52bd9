#pragma once
// Composes one display line: the plane renderers fill the text/sprite line and the graphic lines, and the
// compositor merges them into the frame buffer row in the order the priority register gives, applying the
// translucent and special-priority modes. It writes exactly the line's width in pixels.

#include <cstdint>

#include "machine/video/colour_table.hpp"
#include "machine/video/line_buffers.hpp"
#include "machine/video/line_state.hpp"

namespace x68k {

class LineCompositor {
public:
    void setup(const VideoMemory& memory) { memory_ = memory; }

    // Converts both palettes with the line's contrast and clears the pixel flags. The palette store changes
    // only with the video controller's change count, so an unchanged count and contrast keep the conversion.
    void convertPalettes(int32_t contrast, int32_t paletteChanges);
    void compose(const LineState& record, uint16_t* destination);

    const LineBuffers& buffers() const { return buffers_; }

private:
    void pairTextColours();
    void convertPixelBytes(int32_t contrast);

    VideoMemory memory_{};
    ColourTable colours_;
    LineBuffers buffers_{};
    int32_t convertedContrast_ = -2;
    int32_t convertedChanges_ = 0;
    bool converted_ = false;
};

}  // namespace x68k
