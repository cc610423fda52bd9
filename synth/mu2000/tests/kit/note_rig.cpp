/*
 * Plays synthetic voices from MIDI bytes and keeps what reaches the mix buses. The constructor
 * only fills the ROM and the waves; start builds the engine and hooks up the recorder, and must
 * come before any send or render.
 */
#include "synth/mu2000/tests/kit/note_rig.hpp"

#include <stdexcept>

namespace smu2000::testing {

void bus_recorder::mixing(native_engine& engine, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
        float sum = 0.0f, dry_left = 0.0f, dry_right = 0.0f;
        for (const bus_area& area : engine.mix_buses) {
            // The total takes in rows 0 and 1 too, which are also added to the dry sums, over all
            // bus areas.
            for (const auto& row : area.rows) sum += row[size_t(f)];
            dry_left += area.rows[0][size_t(f)];
            dry_right += area.rows[1][size_t(f)];
        }
        signal.push_back(sum);
        left.push_back(dry_left);
        right.push_back(dry_right);
    }
}

note_rig::note_rig(std::span<const element_bytes> elements) {
    put_open_voice_tables(roms_.program());
    put_key_zone(roms_.program(), 0, 60, 127, sine_word, cycle);
    put_voice(roms_.program(), first_voice_record, 99, elements);
    waves_.put_16bit(sine_word, sine_cycle(cycle, 16000.0));
}

void note_rig::start() {
    engine_ = std::make_unique<loaded_engine>(roms_, waves_);
    engine().params.parts[0].set_voice_rom_offset(first_voice_record);
    engine().probe = &recorder_;
}

void note_rig::send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) engine().receive_midi_byte(b, 0);
}

void note_rig::render(int32_t frames) {
    // The rendered output is dropped; tests read the buses through the recorder instead.
    const size_t n = static_cast<size_t>(frames);
    std::vector<float> l(n), r(n);
    engine().render_block(l.data(), r.data(), frames);
}

// The span points into the recorder's vector, so a later render may invalidate it. Asking past the
// last recorded frame throws.
std::span<const float> note_rig::recorded(size_t from, size_t count) const {
    if (from + count > recorder_.signal.size()) throw std::out_of_range("more frames asked than rendered");
    return std::span<const float>(recorder_.signal).subspan(from, count);
}

}  // namespace smu2000::testing
