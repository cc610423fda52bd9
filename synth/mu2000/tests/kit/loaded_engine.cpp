/*
 * Builds an engine, loads it from synthetic ROMs and passes SysEx bodies to it by one of two
 * routes. Outside bodies set the engine's source flags and go straight to its handler, while panel
 * bodies go through its internal send.
 */
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

#include <stdexcept>

namespace smu2000::testing {

loaded_engine::loaded_engine(synthetic_rom_set& roms, const native_fx::dump_only_values& values)
    : engine_(std::make_unique<native_engine>()) {
    // Set before load, so that the values are in place while the ROMs are read.
    engine_->dump_values = values;
    load(roms, {roms.wave(0), roms.wave(1), roms.wave(2), roms.wave(3)});
}

loaded_engine::loaded_engine(synthetic_rom_set& roms, const synthetic_wave_memory& waves)
    : engine_(std::make_unique<native_engine>()) {
    engine_->dump_values = roms.known_version_values();
    load(roms, waves.wave_roms());
}

void loaded_engine::load(synthetic_rom_set& roms, const std::array<std::vector<uint8_t>, 4>& waves) {
    // The waves go in by reference and need to live only for this call, so the constructors may
    // pass temporaries. A refused set throws, so no test runs on an unloaded engine.
    if (!engine_->load(roms.program_bytes(),
                       {std::cref(waves[0]), std::cref(waves[1]), std::cref(waves[2]), std::cref(waves[3])})) {
        throw std::runtime_error("the synthetic ROM set did not load");
    }
}

void loaded_engine::outside(std::initializer_list<uint8_t> body) {
    const std::vector<uint8_t> bytes(body);
    outside(std::span<const uint8_t>(bytes));
}

void loaded_engine::outside(std::span<const uint8_t> body) {
    // Both flags are set anew for each body, so nothing left by an earlier message decides how
    // this one is handled.
    engine_->sysex_from_panel = 0;
    engine_->prefilter_done = false;
    engine_->handle_sysex(body);
}

void loaded_engine::panel(std::initializer_list<uint8_t> body) {
    const std::vector<uint8_t> bytes(body);
    engine_->send_internal_sysex(bytes);
}

void loaded_engine::xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) {
    // The body carries no F0 or F7: xg(2, 1, 0x20, {0x41, 0}) sends 43 10 4C 02 01 20 41 00.
    std::vector<uint8_t> bytes = {0x43, 0x10, 0x4C, hh, mm, ll};
    bytes.insert(bytes.end(), data.begin(), data.end());
    engine_->sysex_from_panel = 0;
    engine_->prefilter_done = false;
    engine_->handle_sysex(bytes);
}

void loaded_engine::panel_xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> bytes = {0x43, 0x10, 0x4C, hh, mm, ll};
    bytes.insert(bytes.end(), data.begin(), data.end());
    engine_->send_internal_sysex(bytes);
}

}  // namespace smu2000::testing
