#pragma once
// Where performances are kept: the preset bank and the initialise template in the program ROM, the user bank in
// the engine (copied from the ROM's initial user bank when it loads). The recall and the panel's copy, store,
// undo, name and initialise operations are members of native_engine and native_panel.

#include <cstdint>

#include "synth/mu2000/sysex/performance.hpp"

namespace smu2000 {

class native_engine;

// The stored performance (bank 1 the user bank while it exists, bank 0 the ROM presets, any other bank the ROM's
// initial user bank), number held to 0-99.
performance_record stored_performance(const native_engine& engine, int32_t bank, int32_t number);

// The record the initialise job puts in place.
performance_record initial_performance(const native_engine& engine);

}  // namespace smu2000
