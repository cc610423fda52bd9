/*
 * Fills the module's voices through raw MIDI messages; no note-off is ever sent, so the keys stay
 * held.
 */
#include "synth/cm64/tests/kit/cm64_full_scenes.hpp"

#include <initializer_list>

#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace cm64_kit {
namespace {

void midi(std::initializer_list<uint8_t> bytes) {
    cm64_midi_in(bytes.begin(), int(bytes.size()));
}

}  // namespace

void hold_thirty_two_partials() {
    for (uint8_t p = 0; p < 8; ++p) {
        midi({uint8_t(0xC1 + p), 3});
        midi({uint8_t(0xB1 + p), 91, 127});
        midi({uint8_t(0x91 + p), uint8_t(48 + 5 * p), 100});
    }
}

void hold_thirty_two_pcm_voices(uint8_t base) {
    // Sixteen notes dealt round six channels: the first four parts get three each, the last two
    // get two.
    for (uint8_t n = 0; n < 16; ++n) midi({uint8_t(0x90 | (kPcmFirstChannel + n % 6)), uint8_t(base + n), 100});
}

}  // namespace cm64_kit
