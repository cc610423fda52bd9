#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/effect_bus/reverb_unit.hpp"
#include "synth/mu2000/tone_generator/voice_group_render.hpp"

namespace smu2000 {

class native_engine;

// Blocks as sources of returns.
inline constexpr int32_t return_blocks = 7;  // 0-3 insertions 1-4, 4 variation, 5 chorus, 6 reverb
inline constexpr int32_t return_buses = 4;   // dry, reverb send, chorus send, variation send

// A block's return into one bus: left-to-left, left-to-right, right-to-left, right-to-right.
using return_matrix = std::array<float, 4>;

// The engine's effect section for one sub-block: eight stereo bus sums from the two tone-generator bus areas, the
// seven effect blocks in their fixed order with the sends and returns between them, and the dry bus with every
// return as the result. The other area's share of a bus arrives one sample late; the returns of insertions 2-4
// travel the second area's path and arrive two samples late, every other return one.
class alignas(32) effect_bus {
public:
    effect_bus();

    // Frames 1 to 32; writes frames samples of the result.
    void process(int32_t frames, const bus_area& area0, const bus_area& area1, native_engine& engine, float* out_left,
                 float* out_right);

    // The gated run of the reverb: it stops once its input is silent and its tail has stayed below 2^-23 for more
    // than 69,945 samples, and starts again with the next non-silent input.
    static void run_reverb(reverb_unit& unit, uint32_t& silent_samples, const float* in_left, const float* in_right,
                           float* out_left, float* out_right, int32_t n);

    // The output of block s in the last sub-block, with its two history samples at index -2 and -1.
    const float* block_left(int32_t s) const { return block_out_[size_t(2 * s)].data() + samples_at; }
    const float* block_right(int32_t s) const { return block_out_[size_t(2 * s + 1)].data() + samples_at; }

    // One product of a bus pass (the passes' helpers take these): a gain and the row it scales.
    struct bus_term {
        float gain;
        const float* from;
    };
    // What one side of a bus adds to its shares, the terms whose gain is not 0 in their order.
    struct row_plan {
        std::array<bus_term, 2 * return_blocks> late, returns;
        size_t late_count = 0, return_count = 0;
    };

    // Written by the routing update only.
    std::array<std::array<return_matrix, return_buses>, return_blocks> return_gain{};
    std::array<int32_t, return_blocks> insertion_link{};  // the input bus (5-7) a block also feeds, or -1
    std::array<float, return_blocks> insertion_link_gain{};

private:
    static constexpr size_t samples_at = 8;  // two history samples just before, the row kept 32-byte aligned
    static constexpr size_t row_length = samples_at + 32;
    using row = std::array<float, row_length>;

    float* out_row(int32_t s, int32_t side) { return block_out_[size_t(2 * s + side)].data() + samples_at; }
    float* bus(int32_t b, int32_t side) { return summed_[size_t(b)][size_t(side)].data(); }
    // Forms the plans again where the return gains have changed since (or the bus has moved).
    void plan_rows();
    // Bus b of this sub-block, with the returns of the blocks before it in the order added; wide picks the pass
    // eight frames at a time, which process asks for once.
    void form_bus(int32_t b, int32_t frames, const bus_area& area0, const bus_area& area1, bool wide);
    void add_links_into(int32_t k, int32_t frames);
    void run_block(native_engine& engine, int32_t s, int32_t frames);
    void run_flow_block(native_engine& engine, int32_t s, int32_t frames);
    void run_linked_insertions(native_engine& engine, int32_t frames, const bus_area& area0, const bus_area& area1,
                               bool wide);
    void run_insertions_side_by_side(native_engine& engine, int32_t frames);
    void keep_history(int32_t frames, const bus_area& area0, const bus_area& area1);

    alignas(32) std::array<row, 2 * return_blocks> block_out_{};
    std::array<float, 2 * bus_count> bus_hold_{};
    alignas(32) std::array<std::array<std::array<float, tg_max_frames>, 2>, bus_count> summed_{};
    std::array<row_plan, 2 * bus_count> plans_{};
    std::array<std::array<return_matrix, return_buses>, return_blocks> planned_gain_{};
    const effect_bus* planned_for_ = nullptr;
};

}  // namespace smu2000
