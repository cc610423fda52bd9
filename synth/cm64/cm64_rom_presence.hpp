#pragma once
// The ROM presence mask: what the user's cm64 folder holds, kept by the host's folder scan without building
// anything, so the model can be predicted before a module exists. Also tells PCM card candidates from ROMs.

#include <cstdint>
#include <span>

#include "synth/cm64/cm64_model.hpp"

void cm64_clear_rom_presence();

// Notes one file of the folder; true when it is a known ROM image or half.
bool cm64_note_rom_file(std::span<const uint8_t> image);

uint32_t cm64_rom_presence();

// The model the mask predicts: pairs that would join and the derived MT-32 PCM ROM are counted as present.
Cm64Model cm64_predict_model(uint32_t presence);

// True for a file that is none of the ROMs and that the CM-32P card check accepts.
bool cm64_is_pcm_card(std::span<const uint8_t> image);
