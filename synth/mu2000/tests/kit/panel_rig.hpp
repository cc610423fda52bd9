#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/sysex/yamaha_prefilter.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000::testing {

// A front panel beside an engine loaded from a synthetic ROM set taken for the known version (its texts read),
// with the view and font the LCD export uses.
class panel_rig {
public:
    // The ROM set may carry panel texts; it is read once here.
    explicit panel_rig(synthetic_rom_set& roms);

    native_engine& engine() { return *engine_; }
    native_panel& panel() { return panel_; }
    const rom_view& view() const { return view_; }

    void tick(int32_t frames) { panel_.tick(*engine_, frames); }
    void post(panel_event_kind kind, uint32_t value) { engine_->panel_events.post(kind, value); }
    panel_snapshot snapshot() const;
    // The composed page of the panel's snapshot.
    lcd_page page() const;
    lcd_page page(const panel_snapshot& s) const;

    std::vector<uint8_t> font;

private:
    loaded_engine engine_;
    rom_view view_;
    native_panel panel_;
};

// Every internal SysEx body the engine carries out, in order.
class sysex_recorder : public sysex_probe {
public:
    void internal_sysex(std::span<const uint8_t> body) override { bodies.emplace_back(body.begin(), body.end()); }
    std::vector<std::vector<uint8_t>> bodies;
};

// The characters of cells first to last of a page as a string.
std::string cells(const lcd_page& page, int32_t first, int32_t last);

}  // namespace smu2000::testing
