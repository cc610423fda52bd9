/*
 * Recognises a program ROM by its effect name tables, builds a catalog of effect types from them,
 * and reads text out of a ROM whose version matches. recognise_program_rom checks the layout
 * before build_effect_type_catalog reads it, then publishes the result to a slot that keeps the
 * first catalog it gets. rom_view is separate from that: it compares a checksum and a version word
 * once, on construction, and its text reads give nothing unless both matched.
 */
#include "synth/mu2000/engine/rom_recognition.hpp"

#include <algorithm>

namespace smu2000 {
namespace {

// The lists lie back to back: 38 bytes of reverb pairs make 19 types, matching the 190 bytes of
// reverb names at ten each.
constexpr size_t reverb_pairs = 0x2AEA33;
constexpr size_t chorus_pairs = 0x2AEA59;
constexpr size_t variation_pairs = 0x2AEA83;
constexpr size_t reverb_names = 0x2AEB6F;
constexpr size_t chorus_names = 0x2AEC2D;
constexpr size_t variation_names = 0x2AECFF;
constexpr size_t name_table_end = 0x2AF19B;
constexpr size_t name_length = 10;
constexpr size_t last_variation_msb = variation_pairs + 2 * (variation_type_count - 1);
constexpr uint8_t last_variation_type_msb = 0x40;

constexpr std::array<size_t, 3> version_fields = {2100962, 2727360, 2735596};
constexpr size_t version_field_length = 8;
constexpr size_t version_word_at = 1818480;

bool first_names_agree(std::span<const uint8_t> rom) {
    const auto reverb = rom.subspan(reverb_names, name_length);
    return std::ranges::equal(reverb, rom.subspan(chorus_names, name_length)) &&
           std::ranges::equal(reverb, rom.subspan(variation_names, name_length));
}

bool looks_like_program_rom(std::span<const uint8_t> rom) {
    // Must come first: the later checks index the ROM without testing its size.
    if (rom.size() < name_table_end) return false;
    if (!first_names_agree(rom)) return false;
    if (rom[reverb_pairs] != 0 || rom[reverb_pairs + 1] != 0) return false;
    return rom[last_variation_msb] == last_variation_type_msb;
}

bool is_blank(uint8_t c) {
    return c == ' ' || c == 0;
}

// Copies one ten-character name into its cell and cuts the trailing blanks.
void copy_name(std::span<const uint8_t> from, std::array<char, catalog_cell_size>& cell) {
    // Blanks inside a name stay, and an all-blank name becomes an empty string. The cell needs
    // room for ten characters and the terminator.
    size_t length = name_length;
    while (length > 0 && is_blank(from[length - 1])) --length;
    std::copy_n(from.begin(), length, cell.begin());
    cell[length] = '\0';
}

template <size_t N>
void fill_list(std::span<const uint8_t> rom, size_t pairs, size_t names, std::array<catalog_entry, N>& list,
               effect_type_catalog& catalog, size_t& next_cell) {
    for (size_t i = 0; i < N; ++i) {
        // next_cell runs on across the three lists, so no two share a cell. Entries point into the
        // catalog's own names, so it must not be copied or moved once filled.
        auto& cell = catalog.names[next_cell++];
        copy_name(rom.subspan(names + name_length * i, name_length), cell);
        list[i] = {cell.data(), rom[pairs + 2 * i], rom[pairs + 2 * i + 1]};
    }
}

}  // namespace

void catalog_slot::publish(std::unique_ptr<effect_type_catalog> catalog) {
    effect_type_catalog* expected = nullptr;
    // Only the caller that finds the slot empty hands over ownership; a loser's catalog is freed
    // on return.
    if (catalog_.compare_exchange_strong(expected, catalog.get(), std::memory_order_acq_rel)) catalog.release();
}

catalog_slot& process_catalog_slot() {
    static catalog_slot slot;
    return slot;
}

std::unique_ptr<effect_type_catalog> build_effect_type_catalog(std::span<const uint8_t> rom) {
    auto catalog = std::make_unique<effect_type_catalog>();
    size_t next_cell = 0;
    fill_list(rom, reverb_pairs, reverb_names, catalog->reverb, *catalog, next_cell);
    fill_list(rom, chorus_pairs, chorus_names, catalog->chorus, *catalog, next_cell);
    fill_list(rom, variation_pairs, variation_names, catalog->variation, *catalog, next_cell);
    return catalog;
}

bool recognise_program_rom(std::span<const uint8_t> rom, catalog_slot& slot) {
    // Once a catalog is published, the answer is true without reading rom.
    if (slot.get() != nullptr) return true;
    if (!looks_like_program_rom(rom)) return false;
    slot.publish(build_effect_type_catalog(rom));
    return true;
}

// A 32-bit FNV-1a hash run on through the three fields. It tests no bounds, so the ROM size has to
// be checked beforehand, as rom_view does.
uint32_t program_version_check(std::span<const uint8_t> rom) {
    uint32_t value = 0x811C9DC5u;
    for (size_t field : version_fields) {
        for (size_t i = 0; i < version_field_length; ++i) value = (value ^ rom[field + i]) * 16777619u;
    }
    return value;
}

uint16_t program_version_word(std::span<const uint8_t> rom) {
    return static_cast<uint16_t>(rom[version_word_at] << 8 | rom[version_word_at + 1]);
}

rom_view::rom_view(shared_rom program_rom, const native_fx::dump_only_values& values)
    : program_rom_(std::move(program_rom)), values_(values) {
    // Tests the member, since the parameter has been moved from.
    if (!program_rom_ || program_rom_->size() != program_rom_size) return;
    if (!values.program_version_check || !values.program_version_word) return;
    const std::span<const uint8_t> rom(*program_rom_);
    rom_variant_ = program_version_check(rom) == *values.program_version_check &&
                   program_version_word(rom) == *values.program_version_word;
}

std::string_view rom_view::fetch_text(uint64_t id) const {
    if (!rom_variant_ || !program_rom_) return {};
    // The low 32 bits of id are the offset and the next eight the length: 0x0A00001000 reads ten
    // bytes at 0x1000. The text is clipped at the ROM's end and cut at the first zero byte; the
    // view points into the ROM itself.
    const size_t offset = size_t(id & 0xFFFFFFFFu);
    const size_t length = size_t(id >> 32 & 0xFF);
    if (offset >= program_rom_->size()) return {};
    const std::string_view text(reinterpret_cast<const char*>(program_rom_->data() + offset),
                                std::min(length, program_rom_->size() - offset));
    return text.substr(0, text.find('\0'));
}

std::string_view rom_view::fetch_trimmed_text(uint64_t id) const {
    std::string_view text = fetch_text(id);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace smu2000
