#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace smu2000::native_fx {

// How the panel writes an effect parameter's value: the kind of text (0-9), a centre offset and a multiplier, a
// format string, and a list of texts in the program ROM (text n is the trimmed text of the length at base +
// stride x n).
struct effect_value_format {
    uint8_t kind = 0;
    int16_t centre = 0;
    int16_t multiplier = 1;
    const char* format = "";
    uint32_t list_base = 0;
    uint16_t list_stride = 0;
    uint8_t list_length = 0;
};

// The range of one effect parameter as the panel edits it and the engine clamps it, and how the panel shows it.
struct effect_param_descriptor {
    int16_t number = 0;  // 1-16
    int16_t display_code = 0;
    int16_t minimum = 0;
    int16_t maximum = 0;
    const effect_value_format* value_format = nullptr;
};

// The parameters that up to 16 effect types share (each type MSB << 8 | LSB, 0 for an empty entry), and whether
// those types take two-byte parameter values.
struct effect_param_group {
    std::span<const effect_param_descriptor> descriptors;
    std::array<uint16_t, 16> types{};
    bool two_byte = false;
};

// Offsets and constants of the MU2000's program ROM that no description of the module gives and only a real dump
// can. None is known here, so the shipped table is empty and each user of a value has a defined course without
// it; tests fill a table for their synthetic ROMs.
struct dump_only_values {
    // Where the V flanger's sweep table of 2,144 signed 16-bit words lies.
    std::optional<uint32_t> v_flanger_sweep_table = std::nullopt;
    // The FNV-1a check value and the 16-bit version word of the one program-ROM version whose version-dependent
    // tables and texts are known.
    std::optional<uint32_t> program_version_check = std::nullopt;
    std::optional<uint16_t> program_version_word = std::nullopt;
    // The effect parameter descriptors by group; only the rows that are known are here.
    std::span<const effect_param_group> reverb_param_groups = {};
    std::span<const effect_param_group> chorus_param_groups = {};
    std::span<const effect_param_group> variation_param_groups = {};
};

// The variation types' first group (hall, room, stage and plate variants) with its ranges, and the groups known to
// take two-byte values, whose ranges are not.
inline constexpr std::array<effect_param_descriptor, 11> known_group0_descriptors = {{
    {1, 0, 0, 69},
    {2, 0, 0, 10},
    {3, 0, 0, 63},
    {4, 0, 0, 52},
    {5, 0, 34, 60},
    {10, 0, 1, 127},
    {11, 0, 0, 63},
    {12, 0, 0, 4},
    {13, 0, 1, 127},
    {14, 0, 1, 10},
    {15, 0, 1, 127},
}};

inline constexpr std::array<effect_param_group, 11> known_variation_param_groups = {{
    {known_group0_descriptors,
     {0x0100, 0x0101, 0x0106, 0x0107, 0x0200, 0x0201, 0x0202, 0x0205, 0x0206, 0x0207, 0x0300, 0x0301, 0x0400, 0x0407},
     false},
    {{}, {0x0500}, true},
    {{}, {0x0600}, true},
    {{}, {0x0700}, true},
    {{}, {0x0800}, true},
    {{}, {0x5F00}, true},
    {{}, {0x6000}, true},
    {{}, {0x6100}, true},
    {{}, {0x6200}, true},
    {{}, {0x6800}, true},
    {{}, {0x7600}, true},
}};

inline constexpr dump_only_values shipped_dump_only_values{.variation_param_groups = known_variation_param_groups};

}  // namespace smu2000::native_fx
