/*
 * Takes snapshots of a panel over a loaded engine and composes them into LCD pages whose
 * characters tests can read as text.
 */
#include "synth/mu2000/tests/kit/panel_rig.hpp"

#include "synth/mu2000/panel/lcd_composer.hpp"

namespace smu2000::testing {

panel_rig::panel_rig(synthetic_rom_set& roms)
    : font(roms.font()),
      engine_(roms, roms.known_version_values()),
      view_(engine_->program_rom, roms.known_version_values()) {}

panel_snapshot panel_rig::snapshot() const {
    panel_snapshot s;
    return panel_.snapshot(s, engine_.get(), view_);
}

lcd_page panel_rig::page() const {
    return page(snapshot());
}

lcd_page panel_rig::page(const panel_snapshot& s) const {
    lcd_page page;
    mu2000_compose_lcd(s, view_, page);
    return page;
}

// Both ends are included: 0 to 7 gives eight characters, and a last below first gives an empty
// string.
std::string cells(const lcd_page& page, int32_t first, int32_t last) {
    std::string text;
    for (int32_t c = first; c <= last; ++c) text.push_back(char(page.chars[size_t(c)]));
    return text;
}

}  // namespace smu2000::testing
