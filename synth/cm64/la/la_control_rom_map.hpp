#pragma once
// The constants the LA firmware model reads from the user's control ROM: level, rate and pitch tables,
// parameter limits, default part settings, and the preset and rhythm timbres.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/la/la_control_rom_variants.hpp"

inline constexpr size_t kLaControlRomSize = 65536;
inline constexpr size_t kLaTimbreCommonSize = 14;
inline constexpr size_t kLaTimbrePartialSize = 58;
inline constexpr size_t kLaPresetsPerGroup = 64;
inline constexpr size_t kLaRhythmTimbreSlots = 64;

// The same 246 bytes in the ROM, in the controller's timbre areas and in SysEx data.
struct LaTimbre {
    uint8_t name[10];
    uint8_t structure_12;
    uint8_t structure_34;
    uint8_t partial_mute;  // bit n set: partial n + 1 sounds
    uint8_t envelope_mode;
    uint8_t partial[4][kLaTimbrePartialSize];
};
static_assert(sizeof(LaTimbre) == 246);
static_assert(offsetof(LaTimbre, partial_mute) == 12);
static_assert(offsetof(LaTimbre, partial) == kLaTimbreCommonSize);

enum LaTimbreGroup : uint32_t { kLaGroupPresetA = 0, kLaGroupPresetB = 1, kLaGroupMemory = 2, kLaGroupRhythm = 3 };

struct LaControlRomMap {
    std::array<uint8_t, 101> level_attenuation;
    std::array<uint8_t, 101> master_volume_attenuation;
    std::array<uint8_t, 101> master_volume_gain;
    std::array<uint8_t, 101> pulse_width_table;
    std::array<uint8_t, 256> ramp_rate_table;
    std::array<uint8_t, 128> controller_level_table;
    std::array<uint8_t, 8> reverb_switch_routing;
    std::array<uint16_t, 15> panpot_routing;
    std::array<uint8_t, 17> keyfollow_table;
    std::array<int16_t, 17> pitch_keyfollow_table;
    std::array<int16_t, 97> coarse_pitch_table;
    std::array<int16_t, 101> fine_pitch_table;
    std::array<uint8_t, 15> tvf_bias_table;
    std::array<uint8_t, 13> tva_bias_table;
    std::array<uint16_t, 13> structure_table;
    std::array<uint8_t, 16> partial_count_table;
    std::array<int16_t, 12> semitone_table;
    std::array<uint16_t, 8> envelope_rate_table;
    // Timbre limits (72), system limits (23), patch limits (16), rhythm setup limits (4), default partial
    // reserve (9), default panpots (9), default timbres (8).
    std::array<uint8_t, 141> parameter_limits;
    std::array<LaTimbre, kLaRhythmTimbreSlots> rhythm_timbres;
    std::vector<uint8_t> image;
    LaRomAddressBlock addresses;
};

inline constexpr size_t kLaTimbreLimitsAt = 0;
inline constexpr size_t kLaSystemLimitsAt = 72;
inline constexpr size_t kLaPatchLimitsAt = 95;
inline constexpr size_t kLaRhythmSetupLimitsAt = 111;
inline constexpr size_t kLaDefaultPartialReserveAt = 115;
inline constexpr size_t kLaDefaultPanpotsAt = 124;
inline constexpr size_t kLaDefaultTimbresAt = 133;

// A map that carries the CM-32L's address block and nothing else yet.
void la_map_init(LaControlRomMap& map);

// Fills the map from a 64 KiB control image; false for a wrong size or an MT-32 image of no known variant.
bool la_map_control_rom(LaControlRomMap& map, std::span<const uint8_t> image, bool mt32);

// One preset (group 0 or 1) or rhythm (group 3) timbre, clamped to the timbre limits. A group, number or
// record position the ROM does not hold gives an all-zero timbre, which sounds nothing.
LaTimbre& la_map_read_timbre(const LaControlRomMap& map, LaTimbre& out, uint32_t group, uint32_t number);

void la_map_read_words(const LaControlRomMap& map, std::array<uint16_t, 15>& out, uint32_t offset);
void la_map_read_words(const LaControlRomMap& map, std::array<int16_t, 17>& out, uint32_t offset);
void la_map_read_words(const LaControlRomMap& map, std::array<uint16_t, 13>& out, uint32_t offset);
void la_map_read_words(const LaControlRomMap& map, std::array<int16_t, 12>& out, uint32_t offset);

// Every lookup indexed by a value that emulated software can set through SysEx goes through here: the ROM's
// parameter limits are data from the user's file and may exceed the table, so the index is held to the table.
template <typename T, size_t N>
T la_map_entry(const std::array<T, N>& table, size_t index) {
    return table[index < N ? index : N - 1];
}

// The 4-byte PCM wave table entry of a wave number; the number wraps at the table's (power-of-two) count.
std::array<uint8_t, 4> la_map_pcm_wave_entry(const LaControlRomMap& map, uint32_t wave);

// The limit of timbre byte i (common bytes by index, partial bytes by their place in a partial block).
uint8_t la_map_timbre_limit(const LaControlRomMap& map, size_t byte);
