#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

inline constexpr uint64_t no_time = ~uint64_t{0};

// The engine core's record of one tone-generator voice: which note owns it and when its timed work is due.
struct voice_slot {
    uint8_t state = 0;
    uint8_t keyed = 0;
    uint8_t release_pending = 0;
    uint8_t held_by_hold = 0;
    uint8_t held_by_sostenuto = 0;
    uint8_t released = 0;
    uint8_t forced_release = 0;
    uint8_t cut = 0;
    uint8_t legato_takeover = 0;
    uint8_t drum_voice = 0;
    uint8_t pitch_refresh_pending = 0;
    uint8_t hold_release = 0;  // releasing at the slower rate that hold 1 gave it
    int32_t part = -1;
    int32_t key = -1;
    int32_t received_key = -1;
    int32_t key_shift = 0;  // sounding key minus received key
    int32_t pan = -1;
    uint32_t note_serial = 0;
    uint64_t age = 0;  // the allocation counter at allocation
    uint32_t level_attenuation = 0;
    int32_t element_level = 0;
    int32_t velocity_level_offset = 0;
    int32_t legato_level_offset = 0;
    int32_t velocity_after_sense = 0;
    int32_t filter_velocity = 0;  // the velocity after the soft pedal, for the filter envelope's curve
    int32_t filter_value = 0;
    int32_t filter_target = 0;
    int32_t filter_step = 0;
    int32_t filter_rate_offset = 0;
    std::array<uint16_t, 2> send_base{};
    uint16_t filter_base_register = 0;
    int32_t filter_lfo_value = 0;
    uint16_t last_lfo_register = 0;
    int32_t portamento_remaining = 0;  // 1/256 cent
    int32_t random_pitch_offset = 0;
    int32_t filter_segment = 0;  // 0-2 running, 3 sustain, 9 release, above 8 stopped
    // Filter LFO: 15-bit phase, rate (0: none), depth now and after the fade, triangle or saw.
    uint16_t filter_lfo_phase = 0;
    uint16_t filter_lfo_rate = 0;
    int32_t filter_lfo_depth = 0;
    int32_t filter_lfo_target = 0;
    uint8_t filter_lfo_triangle = 0;
    // LFO delay and fade-in of the element's pitch depth, and the part vibrato's own fade.
    int32_t lfo_delay_count = 0;
    int32_t fade_position = 0;
    int32_t fade_target = 0;
    int32_t fade_step = 0;
    int32_t vibrato_fade_position = 0;
    int32_t vibrato_fade_increment = 0;
    uint8_t vibrato_fade_on = 0;
    uint8_t amp_depth_pending = 0;
    int32_t amp_depth = 0;
    int32_t vibrato_depth = 64;  // the part's vibrato depth when the note started
    uint16_t lfo_register_base = 0;
    uint8_t attack_level = 0;      // the low byte of the attack register
    int32_t random_countdown = 0;  // sample-and-hold periods left
    int32_t portamento_rate = 0;
    std::array<uint8_t, 84> element_copy{};  // a drum instrument's element with its drum-setup values
    int32_t velocity = 0;                    // as received
    uint16_t pending_glide_target = 0xFFFF;
    uint64_t keyon_time = 0;
    uint64_t scheduled_keyon_time = 0;
    uint64_t release_time = 0;
    uint64_t kill_time = 0;
    const uint8_t* element = nullptr;
    const uint8_t* key_zone = nullptr;
    uint64_t pitch_due = 0;
    uint64_t filter_due = 0;
    uint32_t filter_offset = 0;
    uint64_t portamento_due = 0;
    uint64_t lfo_due = no_time;
    uint64_t random_pitch_due = no_time;
    uint8_t pitch_envelope_segment = 3;  // 3: the pitch envelope is done
};

}  // namespace smu2000
