#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"
#include "synth/mu2000/tests/kit/synthetic_waves.hpp"

namespace smu2000::testing {

// An engine loaded from a synthetic ROM set, with helpers that hand it SysEx bodies as the MIDI input or the
// panel would.
class loaded_engine {
public:
    explicit loaded_engine(synthetic_rom_set& roms,
                           const native_fx::dump_only_values& values = native_fx::shipped_dump_only_values);
    // The same with the wave ROMs of a test's wave memory in place of the pattern ROMs.
    loaded_engine(synthetic_rom_set& roms, const synthetic_wave_memory& waves);

    native_engine& operator*() { return *engine_; }
    native_engine* operator->() { return engine_.get(); }
    const native_engine& get() const { return *engine_; }

    // A body from outside (sysex_from_panel 0) and from the panel (1).
    void outside(std::initializer_list<uint8_t> body);
    void outside(std::span<const uint8_t> body);
    void panel(std::initializer_list<uint8_t> body);
    // 43 10 4C hh mm ll data... from outside.
    void xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data);
    // The same from the panel, whose runs of data bytes no size check of outside messages cuts.
    void panel_xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data);

private:
    void load(synthetic_rom_set& roms, const std::array<std::vector<uint8_t>, 4>& waves);

    std::unique_ptr<native_engine> engine_;
};

}  // namespace smu2000::testing
