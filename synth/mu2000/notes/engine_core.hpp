#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/mu2000/notes/voice_slot.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

inline constexpr int32_t voice_count = 128;
inline constexpr int32_t part_count = 64;

// A key-on that the voice time step issues when its time comes.
struct scheduled_keyon {
    std::array<uint64_t, 2> voices{};
    uint64_t time = 0;
};

struct part_control {
    int32_t portamento_time = 0;
    int32_t portamento_source_key = -1;
    int32_t last_key = -1;
    uint8_t portamento_switch = 0;
    int32_t pitch_bend = 8192;
    uint8_t mono = 0;
    uint8_t hold = 0;
    uint8_t sostenuto = 0;
    uint8_t soft_pedal = 0;
    uint8_t channel_pressure = 0;
    uint8_t ac1 = 0;
    uint8_t ac2 = 0;
};

// How the core reaches the tone generator; installed when the engine loads its ROMs, empty before.
struct tg_callbacks {
    tone_generator* tg = nullptr;

    void write_voice_register(int32_t voice, int32_t reg, uint16_t value) const { tg->write_register(voice, reg, value); }
    void key_on_voices(int32_t group, uint64_t mask) const { tg->key_on_voices(group, mask); }
    bool voice_register_settled(int32_t voice) const { return tg->voice_register_settled(voice); }
    bool voice_active(int32_t voice) const { return tg->voice_active(voice); }
    bool voice_not_decayed(int32_t voice) const { return tg->voice_not_decayed(voice); }
    int32_t voice_level(int32_t voice) const { return tg->voice_level(voice); }
};

// The fade position at which each vibrato depth value is reached, for XG and for GS parts.
struct vibrato_fade_table {
    std::array<uint8_t, 128> xg{};
    std::array<uint8_t, 128> gs{};
};

// The firmware-level core that turns MIDI into voices: voice and part records and the timing state of their work.
class engine_core {
public:
    engine_core();

    // Every voice idle, every part controller reset, nothing scheduled.
    void init_voice_slots();
    void build_vibrato_fade_table(std::span<const uint8_t> program_rom);
    // Every part's controllers back to their reset values and nothing scheduled.
    void silence_all_parts();

    // The earliest of the pitch refreshes, the next kill, the scheduled key-ons and a pending voice update.
    uint64_t next_deadline() const;

    tg_callbacks tg;
    const uint8_t* program_rom = nullptr;
    vibrato_fade_table vibrato_fade;
    std::array<voice_slot, voice_count> voices{};
    std::array<part_control, part_count> parts{};
    std::array<std::array<uint8_t, 128>, part_count> poly_pressure{};

    uint64_t clock = 0;
    uint8_t tick_grid_valid = 0;
    uint32_t tick_offset = 0;
    uint32_t tick_phase_quarters = 0;
    uint64_t keyon_settle_time = 0;
    uint8_t voices_need_update = 0;
    uint64_t next_voice_update = 0;
    uint64_t next_kill = no_time;
    std::array<uint64_t, part_count> pitch_refresh_due{};
    uint64_t pitch_refresh_min = no_time;
    uint64_t busy_until = 0;   // 1/64 sample
    uint64_t burst_start = 0;  // 1/64 sample
    uint32_t burst_shift = 0;
    std::array<uint64_t, 2> keyed_voices{};
    std::vector<scheduled_keyon> scheduled;
    uint32_t next_voice = 0;
    uint32_t note_serial = 0;
    uint64_t allocation_counter = 0;
};

}  // namespace smu2000
