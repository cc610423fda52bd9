#pragma once
// SoundFont waveforms in new wave banks: each distinct region is read once, scaled to sound about as loud as
// the ROM sample it replaces, and stored as the delta words the generator plays, with its loop closed.

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"

inline constexpr uint32_t kSc55ImportWaveBankBase = 16;  // bank k of an import is at (16 + k) x 0x100000
inline constexpr uint32_t kSc55ImportWaveBanks = 32;

struct Sc55WaveBankSet {
    std::vector<std::vector<uint32_t>> banks;  // each at most 0x100000 words
    uint64_t fill;                             // words in the last bank
    uint32_t max_banks;
};

struct Sc55RegionKey {
    uint32_t start;
    uint32_t end;
    uint32_t loop_start;
    uint32_t loop_end;
    bool looped;
    auto operator<=>(const Sc55RegionKey&) const = default;
};

struct Sc55Placement {
    uint32_t address;  // (16 + bank) x 0x100000 + offset in the bank
    uint32_t end_offset;
    uint32_t loop_length;  // end_offset minus the loop start's offset
    bool placed;
    double loudness;  // RMS of the scaled waveform
};

struct Sc55PlacementCache {
    std::map<Sc55RegionKey, Sc55Placement> placements;
    const Sc55Sf2Reader* reader;
    Sc55WaveBankSet* banks;
    uint32_t* waveforms_placed;
    bool read_failed;
};

// The region's placement, shared by every later request for the same region (a failed one too); null when
// its sample data could not be read.
const Sc55Placement* sc55_sf2_place_region(Sc55PlacementCache& cache, const Sc55Sf2Zone& zone,
                                           double reference_loudness);

// Stores `frames` with its loop closed (a one-shot waveform fades and loops over silence); `placed` false when
// it is too long for a bank or needs a bank beyond `max_banks`. `loudness` is left 0.
Sc55Placement sc55_pack_waveform(Sc55WaveBankSet& set, std::vector<int32_t> frames, uint32_t loop_offset, bool looped);
