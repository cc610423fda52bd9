/*
 * Turns a preset chosen on the panel into XG parameter changes. The category and the preset within
 * it become one global index, the index becomes a ROM anchor, and the record bytes around that
 * anchor are sent to the engine one group at a time. Part levels go out for either input, while
 * the variation and insertion blocks are touched for the first input alone. Nothing is cached
 * here, so each call reads the ROM again.
 */
#include "synth/mu2000/panel/ad_presets.hpp"

#include <algorithm>
#include <initializer_list>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

// A record byte of 255 means that the record has no value of its own. It lies outside the 7-bit
// data range, so it cannot be mistaken for a parameter value.
constexpr uint8_t leave = 255;
constexpr uint8_t block_off = 0x7F;

// The record runs of the presets: the first global index of a run and its anchor, the records 80 bytes apart.
struct anchor_run {
    int32_t first;
    int64_t anchor;
};
// The runs must stay in ascending order of first, because the lookup searches from the back. Only
// records 59 and 80 lie out of line: 58 is at 1963462 + 14 * 80 = 1964582 and 60 follows it at
// 1964662.
constexpr std::array<anchor_run, 8> anchor_runs = {{
    {0, 1958502},
    {44, 1963462},
    {59, 1967942},
    {60, 1964662},
    {69, 1965382},
    {80, 1967862},
    {81, 1966262},
    {82, 1966342},
}};
constexpr int64_t record_stride = 80;

// Bytes of a preset record relative to its anchor.
constexpr int64_t volume_at = -12;
constexpr int64_t pan_at = -10;
constexpr int64_t reverb_send_at = -9;
constexpr int64_t chorus_send_at = -8;
constexpr int64_t variation_type_at = -7;
// Offsets below zero precede the anchor, so the five variation parameters fill -5 to -1.
constexpr int64_t variation_params_at = -5;
constexpr int64_t effect_mode_at = 8;
constexpr int64_t insertion3_type_at = 9;
constexpr int64_t insertion3_params_at = 12;
constexpr int64_t insertion4_type_at = 38;
constexpr int64_t insertion4_params_at = 40;
// Relative to an insertion's parameter start, not to the anchor: it comes after ten byte pairs
// (0-19) and one byte that is not read.
constexpr int64_t high_params_at = 21;

void send(native_engine& engine, uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
    engine.send_xg_param(high, mid, low, std::span<const uint8_t>(data.begin(), data.size()));
}

void free_insertions(native_engine& engine, std::initializer_list<uint8_t> blocks) {
    for (uint8_t n : blocks) send(engine, 3, n, 0x0C, {block_off});
}

}  // namespace

int64_t ad_preset_anchor(int32_t g) {
    // The last run that starts at or below the index wins. Index 70 falls in the run from 69 and
    // gives 1965382 + 80 * 1 = 1965462; a negative index falls back to the first run.
    const auto run = std::ranges::find_if(anchor_runs.rbegin(), anchor_runs.rend(),
                                          [g](const anchor_run& r) { return g >= r.first; });
    const anchor_run& r = run == anchor_runs.rend() ? anchor_runs.front() : *run;
    return r.anchor + record_stride * (g - r.first);
}

void apply_ad_variation(native_engine& engine, int64_t r) {
    const native_fx::program_rom rom = engine.rom_bytes();
    send(engine, 2, 1, 0x40, {rom.u8(r + variation_type_at), rom.u8(r + variation_type_at + 1)});
    for (int64_t i = 0; i < 5; ++i) {
        const uint8_t v = rom.u8(r + variation_params_at + i);
        // Each of these parameters takes two data bytes, so the addresses go up by two (0x42 to
        // 0x4A) and the record's single byte goes out as the low half.
        if (v != leave) send(engine, 2, 1, uint8_t(0x42 + 2 * i), {0x00, v});
    }
    // Six bytes from 0x56 on: the last five are pan, reverb send, chorus send, connection 0 and
    // part 0x40.
    send(engine, 2, 1, 0x56, {0x40, 0x40, 0x00, 0x00, 0x00, 0x40});
}

void apply_ad_insertion(native_engine& engine, uint8_t n, int64_t t, int64_t q) {
    const native_fx::program_rom rom = engine.rom_bytes();
    const uint8_t msb = rom.u8(t), lsb = rom.u8(t + 1);
    // The type goes first, and the parameters that follow belong to it.
    send(engine, 3, n, 0x00, {msb, lsb});
    const effect_param_lookup found =
        find_effect_params(engine.dump_values.variation_param_groups, uint32_t(msb) << 7 | lsb);
    // The width comes from the type's parameter group; a type that is not found is sent with
    // single bytes.
    const bool two_byte = !found.descriptors.empty() && found.group != nullptr && found.group->two_byte;
    for (int64_t i = 0; i < 10; ++i) {
        const uint8_t low = rom.u8(q + 2 * i + 1);
        // The marker sits in the second byte of the pair for both widths.
        if (low == leave) continue;
        if (two_byte) {
            const uint16_t v = rom.u16(q + 2 * i);
            // The value is split into 7-bit halves: 300 is sent as 2 and 44.
            send(engine, 3, n, uint8_t(0x30 + 2 * i), {uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)});
        } else {
            send(engine, 3, n, uint8_t(0x02 + i), {low});
        }
    }
    for (int64_t i = 0; i < 5; ++i) {
        const uint8_t v = rom.u8(q + high_params_at + i);
        // Addresses 0x21-0x25 are parameters 12-16 in the numbering of effect_param_low.
        if (v != leave) send(engine, 3, n, uint8_t(0x21 + i), {v});
    }
}

void native_panel::apply_ad_preset(native_engine& engine, int32_t k) {
    const size_t part = size_t(std::clamp(k, 0, 1));
    const int32_t category = std::clamp(ad_category[part], 0, int32_t(ad_category_sizes.size()) - 1);
    // The preset is clamped to its category before the sizes of the earlier categories are added:
    // category 2, preset 4 gives 13 + 13 + 4 = 30.
    int32_t g = std::clamp(ad_preset[part], 0, ad_category_sizes[size_t(category)] - 1);
    for (int32_t c = 0; c < category; ++c) g += ad_category_sizes[size_t(c)];
    const int64_t r = ad_preset_anchor(g);
    const native_fx::program_rom rom = engine.rom_bytes();
    const uint8_t mid = uint8_t(part);
    const uint8_t pan = rom.u8(r + pan_at);
    send(engine, 0x10, mid, 0x0B, {rom.u8(r + volume_at)});
    // Without a pan in the record the two inputs go to opposite sides, 1 being far left and 127
    // far right.
    send(engine, 0x10, mid, 0x0E, {pan != leave ? pan : uint8_t(part == 0 ? 1 : 127)});
    send(engine, 0x10, mid, 0x13, {rom.u8(r + reverb_send_at)});
    send(engine, 0x10, mid, 0x12, {rom.u8(r + chorus_send_at)});
    if (part != 0) return;
    // The mode decides which blocks the preset occupies. Each branch also switches off those it
    // does not use, so that no effect of an earlier preset stays assigned.
    switch (rom.u8(r + effect_mode_at)) {
        case 1:
            apply_ad_variation(engine, r);
            free_insertions(engine, {2, 3});
            return;
        case 2:
            send(engine, 2, 1, 0x5B, {block_off});
            free_insertions(engine, {2});
            apply_ad_insertion(engine, 3, r + insertion4_type_at, r + insertion4_params_at);
            return;
        case 3:
            send(engine, 2, 1, 0x5B, {block_off});
            apply_ad_insertion(engine, 2, r + insertion3_type_at, r + insertion3_params_at);
            apply_ad_insertion(engine, 3, r + insertion4_type_at, r + insertion4_params_at);
            return;
        default:
            send(engine, 2, 1, 0x5B, {block_off});
            free_insertions(engine, {2, 3});
            return;
    }
}

}  // namespace smu2000
