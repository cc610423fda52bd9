#pragma once
// The synth panel's picture of the active module's front-panel display: the character LCD of the SC-55,
// SC-88Pro and CM-64 from their PanelDisplay, or the MU2000's graphic LCD from its image. UI thread only; it
// only tries the module mutex, so a module being built leaves the picture as it was.

#include <cstdint>

#include "host/modules/synth_kind.hpp"
#include "host/panel/mu2000_panel.hpp"
#include "synth/common/panel_display.hpp"

namespace mac {

// A module's panel export, one row per kind: the character display (with the steady clock in milliseconds,
// for the level bars' decay) or the MU2000's LCD image; OFF has neither.
struct PanelExport {
    bool (*character)(PanelDisplay* display, uint64_t now_ms);
    bool (*lcd)(Mu2000LcdImage* image);
};

extern PanelExport synth_panel_exports[kSynthKindCount];

// 0 when nothing was painted (the module mutex busy, no active or ready module, no display from it, or an
// output the painter cannot take), 1 for the character panel, 2 for the MU2000's display (480 x 152).
int32_t render_synth_panel(uint16_t* pixels, int32_t width, int32_t height);

}  // namespace mac
