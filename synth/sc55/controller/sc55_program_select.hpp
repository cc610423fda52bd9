#pragma once
// Program and rhythm-set selection: a melodic part maps bank and program to an instrument; a rhythm part maps
// its program to one of the 14 rhythm sets, loaded into its rhythm map, which every rhythm part on that map
// shares.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"

// The map index of a rhythm part: map 1 (index 0) when mode bit 5 is set, else map 2 (index 1). Every reader
// of a part's map goes through here.
inline uint32_t sc55_rhythm_map(uint8_t mode) {
    return (mode & 0x20) != 0 ? 0 : 1;
}

void sc55_select_program(Sc55Controller& controller, uint32_t part, uint8_t program, uint8_t bank);
// use 0 melodic, 1 map 1, 2 map 2; false without a rhythm bank.
bool sc55_set_rhythm_mode(Sc55Controller& controller, uint32_t part, uint8_t use);
void sc55_instrument_changed(Sc55Controller& controller, uint32_t part, uint32_t word);
void sc55_record_program(Sc55Controller& controller, uint32_t part, uint32_t word);
void sc55_build_key_table(const Sc55RhythmSet& set, Sc55RhythmKeyTable& out);
