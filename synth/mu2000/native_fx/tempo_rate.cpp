/*
 * Reads tempo note lengths from the ROM and converts a frequency into a fractional rate code and a
 * note length into a delay time.
 */
#include "synth/mu2000/native_fx/tempo_rate.hpp"

#include <array>
#include <bit>

#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

// 95.10893 codes per unit in the first segment; each later segment halves the slope exactly.
const float first_slope = std::bit_cast<float>(uint32_t{0x42BE37C6});
constexpr double first_limit = 0.6729126;
constexpr std::array<double, 6> segment_limits = {1.3458252, 2.6916504, 5.3833008, 10.7666016, 21.5332031, 42.3934937};

}  // namespace

float tempo_note(const program_rom& rom, int64_t p) {
    return rom.f32(tempo_note_table + 4 * p);
}

float tempo_rate_code(float f) {
    if (f >= 0.0f && f < first_limit) return f * first_slope;
    float slope = first_slope;
    for (size_t g = 1; g <= segment_limits.size(); ++g) {
        // Offset and slope change together so that the segments meet: at f = 0.6729 the first
        // gives 64 and g = 1 gives 32 + 32. f = 1 gives 32 + 47.55 = 79.55.
        slope *= 0.5f;
        if (f < segment_limits[g - 1]) return static_cast<float>(32.0 * double(g) + double(f * slope));
    }
    return 255.0f;
}

int32_t tempo_time_tenths(const program_rom& rom, int64_t p) {
    return saturating_int32(tempo_note(rom, p) / 24.0f * 5000.0f);
}

}  // namespace smu2000::native_fx
