#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The MU2000's effect hardware works on 24-bit two's-complement words; the model keeps them in floats in [-1, 1).
namespace smu2000::native_fx {

// Largest 24-bit value, 8388607 x 2^-23 (the float with bits 0x3F7FFFFE, not the largest float below 1).
inline constexpr float max_24 = 0.99999988079071044921875f;
inline constexpr float scale_24 = 8388608.0f;
inline constexpr float step_24 = 1.0f / 8388608.0f;

// Float to int32 toward zero; out-of-range values saturate and NaN gives 0, so ROM products never convert
// undefinedly.
inline int32_t saturating_int32(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The same conversion kept to its low 16 bits as a signed value, as the hardware's 16-bit registers hold it.
inline int16_t saturating_low_16(double x) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(saturating_int32(x))));
}

// Storing into a 24-bit register: clamp, then truncate toward zero. NaN stores as 0 so it never reaches memory.
// The packed and serial forms below give the same value, faster in a vector loop and on a recurrence.
inline float truncate_24(float x) {
    float clamped = std::min(std::max(x, -1.0f), max_24);
    clamped = clamped == clamped ? clamped : 0.0f;
    return static_cast<float>(static_cast<int32_t>(clamped * scale_24)) * step_24;
}

// Float to a whole float toward zero, for values below 2^31 in magnitude. On a loop-carried path the conversion
// stays in the vector registers: the round trip through an integer register takes twice as long.
inline float whole_toward_zero(float x) {
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_set1_ps(x))));
#else
    return static_cast<float>(static_cast<int32_t>(x));
#endif
}

// truncate_24 in a form that the compiler vectorises, for loops of independent samples: NaN is cleared by a mask, as
// a select after the clamp leaves branches in the loop. It gives the same value for every input.
inline float truncate_24_packed(float x) {
    const float clamped = std::min(std::max(x, -1.0f), max_24);
    const uint32_t keep = x == x ? 0xFFFFFFFFu : 0u;
    const float cleared = std::bit_cast<float>(std::bit_cast<uint32_t>(clamped) & keep);
    return static_cast<float>(static_cast<int32_t>(cleared * scale_24)) * step_24;
}

// Blocks shorter than this take truncate_24: the packed form is slower as long as its loop does not fill the vector
// registers.
inline constexpr int32_t packed_min_frames = 4;

// truncate_24 for a sample on a recurrence, where its latency counts; it gives the same value for every input.
inline float truncate_24_serial(float x) {
    float clamped = std::min(std::max(x, -1.0f), max_24);
    clamped = clamped == clamped ? clamped : 0.0f;
    return whole_toward_zero(clamped * scale_24) * step_24;
}

inline float saturate_24(float x) {
    if (!(x >= -1.0f)) return x < -1.0f ? -1.0f : 0.0f;
    return std::min(x, max_24);
}

inline float clamp_unipolar(float x) {
    if (!(x >= 0.0f)) return 0.0f;
    return std::min(x, max_24);
}

// Delay memories keep 12 significant bits: the low bits below the top 12 are cleared, so negative values round
// toward minus infinity; magnitudes below 4096 x 2^-23 pass unchanged.
inline float round_delay_word(float x) {
    // Branch-free: the flows store several words per frame. NaN stores as 0; out-of-range values saturate.
    float scaled = x * scale_24;
    scaled = scaled == scaled ? scaled : 0.0f;
    scaled = std::min(std::max(scaled, -2147483648.0f), 2147483520.0f);
    const auto a = static_cast<int32_t>(scaled);
    // At least 12 bits wide, so that magnitudes below 4096 keep every bit.
    const uint32_t m = static_cast<uint32_t>(a ^ (a >> 31)) | 0xFFFu;
    const int shift = std::bit_width(m) - 12;
    const auto cleared = static_cast<int32_t>(static_cast<uint32_t>(a) & ~((1u << shift) - 1u));
    return static_cast<float>(cleared) * step_24;
}

// Maps a control-waveform value through the cubic curve some families put on their LFOs.
struct control_shape {
    float c0 = -1.0f;
    float c1 = 1.0f;
    float c2 = 0.5f;
    float c3 = 0.0f;
    float c4 = 0.5f;
    bool identity = true;

    void set(float a0, float a1, float a2, float a3, float a4) {
        c0 = a0, c1 = a1, c2 = a2, c3 = a3, c4 = a4;
        identity = a0 == -1.0f && a1 == 1.0f && a2 == 0.5f && a3 == 0.0f && a4 == 0.5f;
    }
};

inline float shape_control(const control_shape& shape, float w) {
    if (shape.identity) return w;
    const float u = truncate_24((w + w) + shape.c0);
    const float t = truncate_24(u * shape.c1);
    return clamp_unipolar(((shape.c3 * t * t * t) + shape.c4) + truncate_24(shape.c2 * t));
}

// Coefficient paths keep 16 bits: floor to a multiple of 2^-15.
inline float floor_to_q15(float x) {
    return std::floor(x * 32768.0f) * (1.0f / 32768.0f);
}

// std::floor for a value on a recurrence, without the round trip through an integer register.
inline float floor_serial(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float t = whole_toward_zero(x);
    return std::copysign(t > x ? t - 1.0f : t, x);
}

inline float floor_to_q15_serial(float x) {
    return floor_serial(x * 32768.0f) * (1.0f / 32768.0f);
}

// floor_to_q15 in a form that vectorises, for values below 2^16 in magnitude (every register word and coefficient),
// whose scaled value converts to an integer exactly.
inline float floor_to_q15_packed(float x) {
    const float v = x * 32768.0f;
    const auto whole = static_cast<int32_t>(v);
    const int32_t below = static_cast<float>(whole) > v ? 1 : 0;
    return std::copysign(static_cast<float>(whole - below), v) * (1.0f / 32768.0f);
}

// clamp_unipolar in a form that vectorises: both bounds are bit masks, as selects of constants let the compiler
// split the loop into paths again.
inline float clamp_unipolar_packed(float x) {
    const uint32_t keep = x >= 0.0f ? 0xFFFFFFFFu : 0u;  // clears NaN too
    const uint32_t over = x > max_24 ? 0xFFFFFFFFu : 0u;
    return std::bit_cast<float>((std::bit_cast<uint32_t>(x) & keep & ~over) | (std::bit_cast<uint32_t>(max_24) & over));
}

// The register steps of a loop of independent samples: packed where the loop vectorises, plain for blocks shorter
// than packed_min_frames.
struct plain_steps {
    static float truncate(float x) { return truncate_24(x); }
    static float floor_q15(float x) { return floor_to_q15(x); }
    static float unipolar(float x) { return clamp_unipolar(x); }
};

struct packed_steps {
    static float truncate(float x) { return truncate_24_packed(x); }
    static float floor_q15(float x) { return floor_to_q15_packed(x); }
    static float unipolar(float x) { return clamp_unipolar_packed(x); }
};

// A 24-bit product without the register's clamp.
inline float truncate_unclamped_24(float x) {
    return std::trunc(x * scale_24) * step_24;
}

// Q15 value of a signed 16-bit word.
inline float q15(int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}

// A time in tenths of a millisecond as samples at 44100 Hz (18063 / 4096 = 4.4099 samples per 0.1 ms).
inline uint32_t samples_from_tenths(uint32_t tenths) {
    return (tenths * 18063u) >> 12;
}

}  // namespace smu2000::native_fx
