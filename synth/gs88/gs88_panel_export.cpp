#include "synth/gs88/gs88_panel_export.hpp"

#include <cstddef>
#include <cstring>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/gs88_module.hpp"

namespace {

// Snapshot bytes 0..101 are laid out as the record's: lit flag, part field, line, six fields, dot matrix.
constexpr size_t kSnapshotBytes = offsetof(mac::PanelDisplay, bar_levels);
static_assert(offsetof(gs88::DisplaySnapshot, dots) == offsetof(mac::PanelDisplay, user_glyphs));
static_assert(offsetof(gs88::DisplaySnapshot, spare) == kSnapshotBytes);

}  // namespace

bool gs88_panel_state(mac::PanelDisplay* display) {
    gs88::Synth* synth = gs88_active_synth();
    if (synth == nullptr || display == nullptr) return false;
    gs88::Lcd& lcd = synth->lcd();
    lcd.consumeStates();
    const gs88::DisplaySnapshot snapshot = lcd.readSnapshot();
    std::memcpy(display, &snapshot, kSnapshotBytes);
    display->bars_show_glyphs = 1;
    return true;
}
