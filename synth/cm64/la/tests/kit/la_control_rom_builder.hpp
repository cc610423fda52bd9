#pragma once
// Builds synthetic 64 KiB control ROMs at a given address block (the CM-32L layout by default, or an MT-32
// variant's): every table filled with seeded values, parameter limits no larger than the tables they index,
// pointer tables and preset and rhythm timbres stored packed or full as the layout says.

#include <array>
#include <cstdint>
#include <vector>

#include "synth/cm64/la/la_control_rom_map.hpp"

namespace la_kit {

class ControlRomBuilder {
public:
    explicit ControlRomBuilder(const LaRomAddressBlock& addresses = kLaCm32lAddresses, uint32_t seed = 1);

    // The tables and limits the image holds, in the map's own fields (image and rhythm timbres left empty).
    const LaControlRomMap& expected() const { return expected_; }
    // The timbre stored for group 0, 1 or 3 and a number, as written (before any clamping by the reader).
    const LaTimbre& timbre(uint32_t group, uint32_t number) const;

    // The tables to lay out, for tests that need particular values.
    LaControlRomMap& tables() { return expected_; }
    void set_timbre(uint32_t group, uint32_t number, const LaTimbre& timbre);
    void set_timbre_limit(size_t index, uint8_t limit);

    // Lays the image out afresh from the current tables and timbres.
    std::vector<uint8_t> build() const;

    // The default limits of the 72 timbre bytes: each byte that indexes a table is held below its size.
    static std::array<uint8_t, 72> default_timbre_limits();

private:
    bool packed(uint32_t group) const;

    LaRomAddressBlock addresses_;
    LaControlRomMap expected_;
    std::array<std::vector<LaTimbre>, 4> timbres_;
};

// A timbre with the given partial mute whose bytes lie within the default limits and differ per partial.
LaTimbre make_timbre(uint32_t seed, uint8_t partial_mute);

}  // namespace la_kit
