#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/notes/engine_core.hpp"

namespace smu2000 {

inline constexpr size_t part_record_size = 144;
inline constexpr int32_t drum_setup_count = 4;
inline constexpr int32_t drum_setup_first_note = 13;
inline constexpr int32_t drum_setup_notes = 79;  // 13-91
inline constexpr int32_t drum_note_slots = 23;

// Bytes of a part record: 0x00-0x77 the XG multi-part parameters by address, the rest run-time values.
namespace part_byte {
inline constexpr size_t bank_msb = 0x01;
inline constexpr size_t bank_lsb = 0x02;
inline constexpr size_t program = 0x03;
inline constexpr size_t receive_channel = 0x04;
inline constexpr size_t part_mode = 0x07;
inline constexpr size_t volume = 0x0B;
inline constexpr size_t receive_nrpn = 0x37;
inline constexpr size_t fine_tune = 0x80;         // two bytes, big-endian, signed: the 14-bit value - 8192
inline constexpr size_t coarse_tune = 0x82;       // signed semitones
inline constexpr size_t half_bend = 0x8A;          // the last bend MSB halved (32 at rest)
inline constexpr size_t voice_rom_offset = 0x7C;  // four bytes, big-endian
inline constexpr size_t note_limit_low = 0x0F;
inline constexpr size_t note_limit_high = 0x10;
inline constexpr size_t receive_pitch_bend = 0x30;
inline constexpr size_t receive_channel_pressure = 0x31;
inline constexpr size_t receive_program_change = 0x32;
inline constexpr size_t receive_poly_pressure = 0x34;
inline constexpr size_t receive_note = 0x35;
inline constexpr size_t velocity_limit_low = 0x6D;
inline constexpr size_t velocity_limit_high = 0x6E;
inline constexpr size_t high_pass_offset = 0x87;
inline constexpr size_t modulation_wheel = 0x88;
inline constexpr size_t expression = 0x89;
inline constexpr size_t bank_select_receive = 0x8B;
inline constexpr size_t drum_kit = 0x8C;
inline constexpr size_t part_level = 0x8D;
inline constexpr size_t effect_input_level = 0x8E;
}  // namespace part_byte

// One part's XG parameters as the address map stores them.
struct part_params {
    std::array<uint8_t, part_record_size> bytes{};

    uint8_t receive_channel() const { return bytes[part_byte::receive_channel]; }
    uint8_t part_mode() const { return bytes[part_byte::part_mode]; }  // 0 normal, else a drum part
    uint32_t voice_rom_offset() const;
    int16_t fine_tune() const { return int16_t(bytes[part_byte::fine_tune] << 8 | bytes[part_byte::fine_tune + 1]); }
    bool operator==(const part_params&) const = default;
    void set_voice_rom_offset(uint32_t offset);
};
static_assert(sizeof(part_params) == part_record_size);

// Master tune (four nibbles), master volume, attenuator, transpose, then the engine's XG-mode byte and its flag.
struct system_params {
    std::array<uint8_t, 4> master_tune{};
    uint8_t master_volume = 0;
    uint8_t attenuator = 0;
    uint8_t transpose = 0;
    uint8_t xg_mode = 0;
    uint8_t xg_flag = 0;
};
static_assert(sizeof(system_params) == 9);

// The XG parameter image that SysEx addresses.
struct param_memory {
    std::array<part_params, part_count> parts{};
    system_params system{};
    std::array<uint8_t, 118> effect1{};
    std::array<uint8_t, 21> multi_eq{};
    std::array<std::array<uint8_t, 128>, 4> insertion{};
};

// The reverb or chorus type with its sixteen parameter words (-1: the type's default).
struct effect_type_setting {
    uint8_t msb = 0;
    uint8_t lsb = 0;
    std::array<int16_t, 16> words{};
};

struct eq_band {
    uint8_t gain = 64;
    uint8_t frequency = 0;
    uint8_t q = 7;
    uint8_t shape = 0;
};

// The multi EQ type with its five bands, and the effect return bytes.
struct eq_state {
    uint8_t type = 0;
    std::array<eq_band, 5> bands{};
    std::array<uint8_t, 5> effect_returns{};  // reverb pan, reverb return, chorus pan, chorus return, chorus to reverb
};

// The parameter side of the variation block or an insertion block.
struct effect_block_params {
    uint8_t msb = 0;
    uint8_t lsb = 0;
    std::array<int16_t, 16> words{};
    std::array<uint8_t, 5> common{};  // words 5-9: pan, return, send to reverb, send to chorus, connection
    native_fx::effect_block_context context;
    uint8_t pending_msb = 0;
    int32_t block_number = 0;
    uint8_t switched = 0;
};

// An A/D input part: volume, pan, reverb send, chorus send, variation send, dry level.
struct ad_part {
    uint8_t volume = 0;
    uint8_t pan = 64;
    uint8_t reverb_send = 0;
    uint8_t chorus_send = 0;
    uint8_t variation_send = 0;
    uint8_t dry_level = 127;
};
static_assert(sizeof(ad_part) == 6);

using drum_note_record = std::array<uint8_t, drum_note_slots>;
using drum_setup = std::array<drum_note_record, drum_setup_notes>;

}  // namespace smu2000
