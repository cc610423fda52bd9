/*
 * Builds, resets and tears down the part. The ROM set comes first, the sound and state are made
 * from it, and the controller is wired to them and to the MIDI ring by raw pointers, so it is
 * released before them.
 */
#include "synth/cm64/cm32p/cm32p_part.hpp"

namespace {

void reset_part(Cm32pPart& part, bool keep_messages) {
    if (!part.controller) return;
    cm32p_sound_reset(*part.sound);
    if (keep_messages) {
        cm32p_midi_ring_restart(*part.midi_ring);
    } else {
        cm32p_midi_ring_clear(*part.midi_ring);
    }
    cm32p_controller_reset(*part.controller);
    // The state takes the controller's clock, which the line above has just set to 0.
    cm32p_state_reset(*part.state, part.controller->clock.time);
    // Level 0 gives a gain of 1 and level 255 a gain of 0.
    part.sound->output_gain = float(part.sound->output_level) / -255.0f + 1.0f;
    part.clock = 0;
}

}  // namespace

bool cm32p_part_build(Cm32pPart& part, const Cm32pSlotImages& images, std::span<const uint8_t> card) {
    auto rom_set = std::make_unique<Cm32pRomSet>();
    // Loading into a local keeps the running part intact when the images are refused.
    if (!cm32p_rom_set_load(*rom_set, images, card)) return false;
    part.controller.reset();
    part.state.reset();
    part.sound.reset();
    part.rom_set = std::move(rom_set);
    part.sound = cm32p_sound_create(part.rom_set->waves);
    part.state = cm32p_part_state_create(*part.rom_set, *part.sound);
    if (!part.midi_ring) {
        part.midi_ring = std::make_unique<Cm32pMidiRing>();
        cm32p_midi_ring_init(*part.midi_ring, kCm32pMidiRingBytes);
    }
    part.controller = std::make_unique<Cm32pController>();
    part.controller->state = part.state.get();
    part.controller->sound = part.sound.get();
    part.controller->midi_ring = part.midi_ring.get();
    part.controller->clock.owner = part.controller.get();
    part.sound->observer = part.observer;
    // A rebuild keeps the ring's unread messages, unlike cm32p_reset.
    reset_part(part, true);
    return true;
}

void cm32p_part_destroy(Cm32pPart& part) {
    part.controller.reset();
    part.midi_ring.reset();
    part.state.reset();
    part.sound.reset();
    part.rom_set.reset();
}

void cm32p_reset(Cm32pPart& part) {
    reset_part(part, false);
}
