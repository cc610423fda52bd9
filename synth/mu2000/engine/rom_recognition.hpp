#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "synth/mu2000/native_fx/dump_only_values.hpp"

namespace smu2000 {

// The program ROM bytes that the engine and every view share; read-only once loaded.
using shared_rom = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr size_t program_rom_size = 0x400000;

// One effect type as the panel lists it: its name (NUL-terminated, trailing blanks cut) and XG type number.
struct catalog_entry {
    const char* name = nullptr;
    uint8_t msb = 0;
    uint8_t lsb = 0;
};

inline constexpr size_t reverb_type_count = 19;
inline constexpr size_t chorus_type_count = 21;
inline constexpr size_t variation_type_count = 118;
inline constexpr size_t catalog_name_cells = reverb_type_count + chorus_type_count + variation_type_count;
inline constexpr size_t catalog_cell_size = 11;

// The reverb, chorus and variation effect types of the recognised program ROM; immutable once published.
struct effect_type_catalog {
    std::array<std::array<char, catalog_cell_size>, catalog_name_cells> names{};
    std::array<catalog_entry, reverb_type_count> reverb{};
    std::array<catalog_entry, chorus_type_count> chorus{};
    std::array<catalog_entry, variation_type_count> variation{};
};

// Where a catalog is published: null until the first recognition succeeds, then permanent. The process has one
// (process_catalog_slot); tests use their own.
class catalog_slot {
public:
    catalog_slot() = default;
    catalog_slot(const catalog_slot&) = delete;
    catalog_slot& operator=(const catalog_slot&) = delete;
    ~catalog_slot() { delete catalog_.load(std::memory_order_acquire); }

    const effect_type_catalog* get() const { return catalog_.load(std::memory_order_acquire); }
    // Publishes the catalog unless one is already there, in which case the new one is freed.
    void publish(std::unique_ptr<effect_type_catalog> catalog);

private:
    std::atomic<effect_type_catalog*> catalog_{nullptr};
};

catalog_slot& process_catalog_slot();

// Whether the image looks like an MU2000 program ROM (judged by its effect-type tables); on success publishes the
// catalog built from those tables. Once a catalog exists every image passes untested.
bool recognise_program_rom(std::span<const uint8_t> rom, catalog_slot& slot);

// The catalog of the image alone, without the recognition test.
std::unique_ptr<effect_type_catalog> build_effect_type_catalog(std::span<const uint8_t> rom);

// The program-ROM version check: FNV-1a over three eight-byte fields and one big-endian word.
uint32_t program_version_check(std::span<const uint8_t> rom);
uint16_t program_version_word(std::span<const uint8_t> rom);

// A text of the program ROM: length << 32 | offset, the length at most 255.
inline constexpr uint64_t text_id(uint32_t offset, uint32_t length) {
    return uint64_t(length) << 32 | offset;
}

// A reference to the loaded program ROM and whether it is the one version whose version-dependent tables and texts
// are known.
class rom_view {
public:
    rom_view() = default;
    rom_view(shared_rom program_rom, const native_fx::dump_only_values& values);

    const shared_rom& program_rom() const { return program_rom_; }
    // The parameter tables and values that only a real dump gives, as the view was built with.
    const native_fx::dump_only_values& values() const { return values_; }
    // The effect-type catalog of the recognised ROM, or null.
    const effect_type_catalog* catalog() const { return catalog_; }
    void set_catalog(const effect_type_catalog* catalog) { catalog_ = catalog; }
    bool rom_variant() const { return rom_variant_; }

    // The program-ROM offset of a part's voice record from the voice map (0 GS, 1 XG), 0 for none.
    uint32_t voice_address(int32_t map, bool map_variant, int32_t msb, int32_t lsb, int32_t program) const;
    // Whether the voice maps hold a voice of its own for the selection (the voice-map switch choosing the map).
    bool voice_exists(bool map_switch, int32_t msb, int32_t lsb, int32_t program) const;
    // The drum kit of a program of bank 126 or 127, or -1.
    int32_t drum_kit(int32_t bank, int32_t program) const;
    // A text of the known version's ROM, cut at its first NUL; empty for another version or outside the image.
    std::string_view fetch_text(uint64_t id) const;
    // The same without trailing spaces and NULs.
    std::string_view fetch_trimmed_text(uint64_t id) const;
    // The kit's name in the ROM, up to eight characters; empty for no kit.
    std::string_view kit_name(int32_t bank, int32_t program) const;

private:
    shared_rom program_rom_;
    native_fx::dump_only_values values_{};
    const effect_type_catalog* catalog_ = nullptr;
    bool rom_variant_ = false;
};

}  // namespace smu2000
