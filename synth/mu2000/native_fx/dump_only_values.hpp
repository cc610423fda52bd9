#pragma once

#include <cstdint>
#include <optional>

namespace smu2000::native_fx {

// Offsets and constants of the MU2000's program ROM that no description of the module gives and only a real dump
// can. None is known here, so the shipped table is empty and each user of a value has a defined course without
// it; tests fill a table for their synthetic ROMs.
struct dump_only_values {
    // Where the V flanger's sweep table of 2,144 signed 16-bit words lies.
    std::optional<uint32_t> v_flanger_sweep_table;
    // The FNV-1a check value and the 16-bit version word of the one program-ROM version whose version-dependent
    // tables and texts are known.
    std::optional<uint32_t> program_version_check = std::nullopt;
    std::optional<uint16_t> program_version_word = std::nullopt;
};

inline constexpr dump_only_values shipped_dump_only_values{};

}  // namespace smu2000::native_fx
