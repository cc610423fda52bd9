#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace smu2000 {

class native_engine;

inline constexpr size_t performance_record_size = 244;
inline constexpr size_t performance_part_size = 36;
inline constexpr int32_t performance_part_count = 4;
inline constexpr size_t user_performance_count = 100;

// A performance: four parts, effects and EQ. The record in use, the user performances and the performance bulk
// data share this layout.
using performance_record = std::array<uint8_t, performance_record_size>;

namespace performance_byte {
inline constexpr size_t name = 144;  // 12 characters
inline constexpr size_t name_length = 12;
inline constexpr size_t volume = 156;
inline constexpr size_t pan_offset = 157;
inline constexpr size_t assignable_controller = 158;  // 0-95 a control change, 96 channel pressure
inline constexpr size_t modulation_pitch_depth = 160;
inline constexpr size_t modulation_filter_depth = 161;
inline constexpr size_t bend_pitch_control = 162;
inline constexpr size_t assignable_filter_depth = 163;
inline constexpr size_t assignable_amplitude_depth = 164;
inline constexpr size_t pressure_filter_depth = 165;
inline constexpr size_t portamento_switch = 166;
inline constexpr size_t portamento_time = 167;
inline constexpr size_t reverb_type = 168;
inline constexpr size_t chorus_type = 177;
inline constexpr size_t variation_type = 187;
inline constexpr size_t eq_type = 208;
inline constexpr size_t eq_gains = 209;
inline constexpr size_t insertion1 = 214;
inline constexpr size_t insertion2 = 229;
}  // namespace performance_byte

// Bytes of a performance part record.
namespace performance_part_byte {
inline constexpr size_t program = 0;
inline constexpr size_t volume = 2;
inline constexpr size_t pan = 3;  // 0 random
inline constexpr size_t detune_mono_on = 17;  // bits 0-3 detune high nibble, bit 5 mono, bit 6 part on
inline constexpr size_t detune_low = 18;
inline constexpr size_t high_pass_offset = 33;
inline constexpr size_t bank_msb = 34;
inline constexpr size_t bank_lsb = 35;
}  // namespace performance_part_byte

// A performance parameter change (model 0x59) to the performance in use.
void performance_param_change(native_engine& engine, uint32_t high, uint32_t mid, uint32_t low,
                              std::span<const uint8_t> data);

// The whole performance in use as XG parameter changes: effects, EQ and the four performance parts.
void apply_performance(native_engine& engine);
void send_performance_volumes(native_engine& engine, uint8_t volume);
void send_performance_pans(native_engine& engine, uint8_t offset);
void send_performance_program(native_engine& engine, int32_t part, uint8_t bank_msb, uint8_t bank_lsb,
                              uint8_t program);

// The performance part byte behind an XG multi-part address low byte, or -1.
int32_t perf_part_index(uint32_t high, uint32_t low);

}  // namespace smu2000
