#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

namespace smu2000 {

// The longest stretch of samples one interpolation pass needs (32 frames at the highest pitch and the four-sample
// window, with room to spare) and the bytes it can take in wave memory.
inline constexpr int32_t wave_window_samples = 8448;
inline constexpr int32_t wave_scratch_bytes = 2 * wave_window_samples + 16;
inline constexpr int64_t extra_region_start = 0x1000000;

// Where a voice's wave lies in one piece of wave memory, found once for the address, format and direction it is
// kept for (form: the format, plus 4 when mirrored): the view its samples are read through where they lie, and the
// positions from low to high whose frames' reads all fall inside the piece (none when low > high). A forward
// compressed wave has no such positions but its codes, a byte each: code p lies at the view's origin + p for p from
// codes_from to codes_end - 1, the codes whose words all lie inside the piece (none when codes_from >= codes_end).
struct direct_wave {
    int64_t address = -1;
    int32_t form = -1;
    sample_view view{};
    int64_t low = 1;
    int64_t high = 0;
    int64_t codes_from = 0;
    int64_t codes_end = 0;
};

// The tone generator's wave memory: the base region of wave ROM words, whose size is a power of two and to which
// every other address wraps, and the extra region at word 0x1000000.
class wave_memory {
public:
    void attach(std::span<const uint8_t> base, std::span<const uint8_t> extra);

    // count words from word address first: a direct view when they lie in one piece, else a copy assembled in
    // scratch (which holds at least 4 x count bytes).
    const uint8_t* words(int64_t first, int32_t count, uint8_t* scratch) const;
    // The piece that holds word address, for a forward wave starting there: positions for formats 0-2, codes for
    // format 3. Nothing for a mirrored wave or an address in no memory, and no positions on a machine whose
    // interpolation does not run eight frames to a vector.
    direct_wave direct(int64_t address, int32_t format, bool reverse) const;

private:
    struct piece {
        const uint8_t* bytes;  // null: no memory attached, reads as zero
        int64_t words;         // words left in the piece
    };
    piece resolve(int64_t word) const;
    // The words copied piece by piece into scratch.
    [[gnu::noinline]] const uint8_t* assemble(int64_t first, int32_t count, uint8_t* scratch) const;

    std::span<const uint8_t> base_;
    std::span<const uint8_t> extra_;
    int64_t base_words_ = 0;
    int64_t extra_words_ = 0;
};

// The cubic interpolation weights by 11-bit phase: the outer (W0) and inner (W1) pairs.
struct interp_weight_tables {
    std::array<int16_t, 2048> w0;
    std::array<int16_t, 2048> w1;
};
const interp_weight_tables& interp_weights();

// The four weights of each phase in tap order, the outer pair negated: the sum of the taps' products is the
// interpolated value times 1024.
using tap_weights = std::array<int16_t, 4>;
const std::array<tap_weights, 2048>& interp_tap_weights();

// The step of each code byte of the compressed format.
const std::array<int16_t, 256>& delta_code_table();

}  // namespace smu2000
