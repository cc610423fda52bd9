#pragma once
// The CM-64's PCM half: the ROM set, the sound hardware, the firmware's state, the MIDI ring the module fills and
// the controller that models the firmware, built together from the module's ROM slots and an optional card.

#include <cstdint>
#include <memory>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/controller/cm32p_midi_ring.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"
#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

struct Cm32pPart {
    std::unique_ptr<Cm32pRomSet> rom_set;
    std::unique_ptr<Cm32pSound> sound;
    std::unique_ptr<Cm32pPartState> state;
    std::unique_ptr<Cm32pMidiRing> midi_ring;  // kept across rebuilds with its unread messages
    std::unique_ptr<Cm32pController> controller;
    Cm32pSoundObserver* observer = nullptr;  // null: nothing in the system sets one
    uint64_t clock = 0;                      // samples: the start of the next block the module renders
};

// (Re)builds the part; false, with the part untouched, when the program image is not 64 KiB or a wave image
// not 512 KiB.
bool cm32p_part_build(Cm32pPart& part, const Cm32pSlotImages& images, std::span<const uint8_t> card);
void cm32p_part_destroy(Cm32pPart& part);

// Sound, ring positions, controller and firmware state back to their start; the part clock to 0.
void cm32p_reset(Cm32pPart& part);
