/*
 * Resets the core's voice, part and scheduling state, turns the vibrato depth curves into fade
 * positions, and reports when the core next has work. Both resets empty the key-on schedule and
 * the pitch-refresh times together, since the deadline is the minimum over these.
 */
#include "synth/mu2000/notes/engine_core.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/notes/vibrato_depth_curves.hpp"

namespace smu2000 {
namespace {

constexpr int64_t fade_index_list = 1991664;
constexpr int64_t fade_depth_codes = 1992086;
constexpr int32_t fade_positions = 127;

std::array<uint8_t, 128> fade_half(const native_fx::program_rom& rom, const std::array<uint8_t, 128>& curve) {
    std::array<uint8_t, 128> half{};
    for (size_t i = 0; i < half.size(); ++i) {
        const int32_t target = depth_code_value(curve[i]);
        int32_t c = 0;
        // Linear search for the first position whose depth, read through the index list and then
        // the code table, reaches the target; if none of positions 0 to 126 does, the result is
        // 127.
        while (c < fade_positions && depth_code_value(rom.u8(fade_depth_codes + rom.u8(fade_index_list + c))) < target)
            ++c;
        half[i] = static_cast<uint8_t>(c);
    }
    return half;
}

}  // namespace

engine_core::engine_core() = default;

void engine_core::init_voice_slots() {
    voices.fill(voice_slot{});
    for (auto& row : poly_pressure) row.fill(0);
    parts.fill(part_control{});
    scheduled.clear();
    next_kill = no_time;
    pitch_refresh_min = no_time;
    pitch_refresh_due.fill(0);
    clock = 0;
    voices_need_update = 0;
    next_voice_update = 0;
    busy_until = 0;
    allocation_counter = 0;
}

void engine_core::build_vibrato_fade_table(std::span<const uint8_t> rom_bytes) {
    const native_fx::program_rom rom(rom_bytes);
    const vibrato_depth_curves& curves = vibrato_depth_curve_table();
    vibrato_fade.xg = fade_half(rom, curves.xg);
    vibrato_fade.gs = fade_half(rom, curves.gs);
}

void engine_core::silence_all_parts() {
    if (params != nullptr) {
        for (int32_t p = 0; p < part_count; ++p) release_part_voices(p, true);
    }
    // Unlike init_voice_slots, the voice slots, poly pressure, clock and next_kill stay as they
    // are.
    parts.fill(part_control{});
    scheduled.clear();
    pitch_refresh_due.fill(0);
    pitch_refresh_min = no_time;
}

uint64_t engine_core::next_deadline() const {
    uint64_t c = std::min(pitch_refresh_min, next_kill);
    for (const scheduled_keyon& entry : scheduled) c = std::min(c, entry.time);
    // The flag must be tested first: next_voice_update is 0 after a reset and would otherwise win
    // every comparison.
    if (voices_need_update && next_voice_update < c) c = next_voice_update;
    return c;
}

}  // namespace smu2000
