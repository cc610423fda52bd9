#include "synth/mu2000/effect_bus/effect_bus.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "synth/mu2000/effect_bus/flow_runner.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/filter_chain_wide.hpp"

namespace smu2000 {
namespace {

constexpr int32_t reverb_block = 6;
constexpr uint32_t reverb_gate = 69945;
constexpr std::array<int32_t, return_blocks> input_bus = {4, 5, 6, 7, 3, 2, 1};

float c8(float x) {
    return std::clamp(x, -8.0f, 8.0f);
}

// std::clamp(x, -bound, bound) lane by lane, NaN passing as it does there.
inline __m128 clamp_lanes(__m128 x, float bound) {
    return _mm_min_ps(_mm_set1_ps(bound), _mm_max_ps(_mm_set1_ps(-bound), x));
}

BLOCK_LANES_AVX2 inline __m256 clamped_unit(const float* x) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_set1_ps(-1.0f), _mm256_loadu_ps(x)));
}

// Both rows of a block eight frames at a time, the last group stored only as far as the call reaches; each row holds
// a whole sub-block, so the last group's loads stay within it.
BLOCK_LANES_AVX2 void clamp_unit_wide(float* left, float* right, int32_t frames) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        _mm256_storeu_ps(left + i, clamped_unit(left + i));
        _mm256_storeu_ps(right + i, clamped_unit(right + i));
    }
    if (i == frames) return;
    const __m256i rest = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(left + i, rest, clamped_unit(left + i));
    _mm256_maskstore_ps(right + i, rest, clamped_unit(right + i));
}

void clamp_unit(float* samples, int32_t frames) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) _mm_storeu_ps(samples + i, clamp_lanes(_mm_loadu_ps(samples + i), 1.0f));
    for (; i < frames; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

void clamp_unit(float* left, float* right, int32_t frames) {
    if (native_fx::wide_block_lanes_supported()) return clamp_unit_wide(left, right, frames);
    clamp_unit(left, frames);
    clamp_unit(right, frames);
}

// The area whose share of a bus arrives one sample late: the second for buses 0-4, the first for 5-7.
const bus_area& late_area(int32_t b, const bus_area& area0, const bus_area& area1) {
    return b < 5 ? area1 : area0;
}

const bus_area& home_area(int32_t b, const bus_area& area0, const bus_area& area1) {
    return b < 5 ? area0 : area1;
}

const native_fx::aligned_buffer& block_memory(const native_engine& engine, int32_t s) {
    return s >= 1 && s <= 3 ? engine.effect_memory_b : engine.effect_memory_a;
}

native_fx::shared_memory_view memory_view(const native_engine& engine, int32_t s) {
    const native_fx::aligned_buffer& memory = block_memory(engine, s);
    return native_fx::shared_memory_view({memory.data(), memory.size()});
}

flow_place place_of(native_engine& engine, int32_t s) {
    const bool group_b = s >= 1 && s <= 3;
    return {&engine.lfo_banks[group_b ? 1 : 0], group_b ? 6 * s : engine.block_by_number(s).lfo_base,
            memory_view(engine, s), engine.quarter_sine};
}

// An insertion whose flow runs in this sub-block.
struct due_flow {
    effect_block* block = nullptr;
    native_fx::effect_flow* flow = nullptr;
    const void* family = nullptr;  // the flow's lane family, nullptr where it always runs alone
    bool input_silent = false;
    native_fx::lane_signals signals;
    int32_t number = 0;
    bool chains_done = false;  // the input signals are the flow's input chains' output
};

using filtered_rows = std::array<std::array<float, native_fx::max_block_frames>, 2 * native_fx::max_chain_pairs>;

// A flow runs alone where no other due flow of its family can run beside it.
bool runs_alone(std::span<const due_flow> due, size_t i) {
    if (due[i].family == nullptr) return true;
    for (size_t j = 0; j < due.size(); ++j) {
        if (j != i && due[j].family == due[i].family) return false;
    }
    return true;
}

// Where two or more of the flows that run alone start with input chains, those chains run together first, and
// the flows are pointed at their output.
void run_alone_chains(std::span<due_flow> due, filtered_rows& filtered, int32_t frames) {
    if (!native_fx::wide_block_lanes_supported()) return;
    std::array<bool, native_fx::max_lanes> alone;
    size_t alone_count = 0;
    for (size_t i = 0; i < due.size(); ++i) {
        alone[i] = runs_alone(due, i);
        alone_count += alone[i] ? 1 : 0;
    }
    if (alone_count < 2) return;
    std::array<native_fx::chain_pair_run, native_fx::max_chain_pairs> runs;
    std::array<due_flow*, native_fx::max_chain_pairs> chained{};
    size_t count = 0;
    for (size_t i = 0; i < due.size(); ++i) {
        if (!alone[i]) continue;
        const native_fx::input_chains c = due[i].flow->chains_first();
        if (c.chains == nullptr) continue;
        const native_fx::lane_signals& io = due[i].signals;
        runs[count] = {
            c.chains, c.gains, io.in_left, io.in_right, filtered[2 * count].data(), filtered[2 * count + 1].data()};
        chained[count++] = &due[i];
    }
    if (count < 2) return;
    native_fx::run_filter_chain_pairs_wide({runs.data(), count}, frames);
    for (size_t k = 0; k < count; ++k) {
        chained[k]->signals.in_left = runs[k].out_left;
        chained[k]->signals.in_right = runs[k].out_right;
        chained[k]->chains_done = true;
    }
}

}  // namespace

effect_bus::effect_bus() {
    insertion_link.fill(-1);
}

void effect_bus::process(int32_t frames, const bus_area& area0, const bus_area& area1, native_engine& engine,
                         float* out_left, float* out_right) {
    if (planned_for_ != this || std::memcmp(&planned_gain_, &return_gain, sizeof return_gain) != 0) plan_rows();
    const bool wide = native_fx::wide_block_lanes_supported();
    const bool linked =
        std::any_of(insertion_link.begin(), insertion_link.begin() + 3, [](int32_t b) { return b >= 0; });
    if (linked) {
        run_linked_insertions(engine, frames, area0, area1, wide);
    } else {
        for (int32_t b = 4; b < bus_count; ++b) form_bus(b, frames, area0, area1, wide);
        run_insertions_side_by_side(engine, frames);
    }
    form_bus(3, frames, area0, area1, wide);
    run_block(engine, 4, frames);
    form_bus(2, frames, area0, area1, wide);
    run_block(engine, 5, frames);
    form_bus(1, frames, area0, area1, wide);
    run_block(engine, reverb_block, frames);
    form_bus(0, frames, area0, area1, wide);
    std::copy_n(bus(0, 0), frames, out_left);
    std::copy_n(bus(0, 1), frames, out_right);
    keep_history(frames, area0, area1);
}

void effect_bus::run_linked_insertions(native_engine& engine, int32_t frames, const bus_area& area0,
                                       const bus_area& area1, bool wide) {
    const auto run_insertion1 = [&] {
        form_bus(4, frames, area0, area1, wide);
        run_block(engine, 0, frames);
    };
    // An insertion 1 that feeds a later insertion runs first, so the later one hears the same frame.
    if (insertion_link[0] >= 0) run_insertion1();
    for (int32_t k = 1; k <= 3; ++k) {
        form_bus(4 + k, frames, area0, area1, wide);
        add_links_into(k, frames);
        run_block(engine, k, frames);
    }
    if (insertion_link[0] < 0) run_insertion1();
}

// Unlinked insertions hear only their own buses, so those of one family run side by side.
void effect_bus::run_insertions_side_by_side(native_engine& engine, int32_t frames) {
    std::array<due_flow, 4> due;
    size_t count = 0;
    for (int32_t s = 0; s < 4; ++s) {
        effect_block& block = engine.block_by_number(s);
        const int32_t b = input_bus[size_t(s)];
        const bool input_silent = exactly_silent(bus(b, 0), bus(b, 1), frames);
        if (block.active_flow == nullptr || engine.now < block.mute_until ||
            flow_skipped(input_silent, block.silent_samples, block.silence_limit)) {
            std::fill_n(out_row(s, 0), frames, 0.0f);
            std::fill_n(out_row(s, 1), frames, 0.0f);
            continue;
        }
        due[count++] = {&block,
                        block.active_flow,
                        block.active_flow->lane_family(),
                        input_silent,
                        {bus(b, 0), bus(b, 1), out_row(s, 0), out_row(s, 1), memory_view(engine, s)},
                        s};
    }
    alignas(32) filtered_rows filtered;
    run_alone_chains({due.data(), count}, filtered, frames);
    std::array<bool, 4> done{};
    std::array<native_fx::effect_flow*, 4> flows;
    std::array<native_fx::lane_signals, 4> signals;
    for (size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        const void* family = due[i].family;
        size_t lanes = 0;
        for (size_t j = i; j < count && family != nullptr; ++j) {
            if (done[j] || due[j].family != family) continue;
            flows[lanes] = due[j].flow;
            signals[lanes++] = due[j].signals;
            done[j] = true;
        }
        if (lanes >= 2) {
            due[i].flow->process_side_by_side({flows.data(), lanes}, {signals.data(), lanes}, frames);
        } else {
            const native_fx::lane_signals& io = due[i].signals;
            process_flow(*due[i].flow, place_of(engine, due[i].number), io.in_left, io.in_right, io.out_left,
                         io.out_right, frames, due[i].chains_done);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        count_silence(due[i].block->silent_samples, due[i].input_silent, due[i].signals.out_left,
                      due[i].signals.out_right, frames);
    }
    for (int32_t s = 0; s < 4; ++s) {
        clamp_unit(out_row(s, 0), out_row(s, 1), frames);
    }
}

namespace {

using bus_term = effect_bus::bus_term;

// The blocks whose returns bus b adds one sample back, in their order: the dry bus all that run before it, each send
// those before its own block.
std::span<const int32_t> returning_into(int32_t b) {
    static constexpr std::array<int32_t, 4> order = {0, 4, 5, 6};
    constexpr std::array<size_t, return_buses> count = {4, 3, 2, 1};
    return b < return_buses ? std::span<const int32_t>(order.data(), count[size_t(b)]) : std::span<const int32_t>{};
}

// Each of the rows with its gain, in the given order, where the gain is not 0.
size_t add_terms(bus_term* terms, size_t count, float left_gain, const float* left, float right_gain,
                 const float* right) {
    if (left_gain != 0.0f) terms[count++] = {left_gain, left};
    if (right_gain != 0.0f) terms[count++] = {right_gain, right};
    return count;
}

inline __m128 plus_terms(__m128 acc, const bus_term* terms, size_t count, int32_t i) {
    for (size_t t = 0; t < count; ++t) acc = acc + _mm_set1_ps(terms[t].gain) * _mm_loadu_ps(terms[t].from + i);
    return acc;
}

inline float plus_terms(float acc, const bus_term* terms, size_t count, int32_t i) {
    for (size_t t = 0; t < count; ++t) acc += terms[t].gain * terms[t].from[i];
    return acc;
}

using area_row = std::array<float, tg_max_frames>;

// What one side of a bus is formed from.
struct bus_row {
    const float* late;  // frame i's late share is late[i - 1], the first frame's the hold
    float hold;
    const float* home;
    const bus_term* late_terms;
    size_t late_count;
    const bus_term* return_terms;
    size_t return_count;
};

// One side of the bus whose two rows of the late and home areas, plans and holds start at the given ones.
[[gnu::always_inline]] inline bus_row row_of(const area_row* late, const area_row* home,
                                             const effect_bus::row_plan* plans, const float* holds, size_t side) {
    const effect_bus::row_plan& plan = plans[side];
    return {late[side].data(), holds[side],         home[side].data(), plan.late.data(),
            plan.late_count,   plan.returns.data(), plan.return_count};
}

// Each term over every group of the row in turn, the groups held in registers: each frame's terms are still added
// in their order.
template <int X_groups>
BLOCK_LANES_AVX2 inline void plus_terms_wide(__m256 (&acc)[X_groups], const bus_term* terms, size_t count) {
    for (size_t t = 0; t < count; ++t) {
        const __m256 gain = _mm256_set1_ps(terms[t].gain);
        const float* from = terms[t].from;
        for (int k = 0; k < X_groups; ++k) acc[k] = acc[k] + gain * _mm256_loadu_ps(from + 8 * k);
    }
}

// The row's frames in X_groups groups of eight, as form_bus forms them four at a time; the last group is stored only
// as far as the call reaches. Every row it reads holds a whole sub-block, so the last group's loads stay within it.
// X_terms false leaves out the term loops, for a row that adds none.
template <int X_groups, bool X_terms>
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline void form_row_groups(const bus_row& row, float* out, int32_t frames) {
    const __m256 low = _mm256_set1_ps(-8.0f), high = _mm256_set1_ps(8.0f);
    __m256 acc[X_groups];
    const __m256 first = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row.late), _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    acc[0] = _mm256_blend_ps(first, _mm256_set1_ps(row.hold), 1);
    for (int k = 1; k < X_groups; ++k) acc[k] = _mm256_loadu_ps(row.late + 8 * k - 1);
    if constexpr (X_terms) plus_terms_wide(acc, row.late_terms, row.late_count);
    for (int k = 0; k < X_groups; ++k) {
        acc[k] = _mm256_min_ps(high, _mm256_max_ps(low, acc[k])) + _mm256_loadu_ps(row.home + 8 * k);
    }
    if constexpr (X_terms) plus_terms_wide(acc, row.return_terms, row.return_count);
    for (int k = 0; k + 1 < X_groups; ++k) _mm256_storeu_ps(out + 8 * k, acc[k]);
    constexpr int32_t last = 8 * (X_groups - 1);
    if (frames == last + 8) {
        _mm256_storeu_ps(out + last, acc[X_groups - 1]);
    } else {
        const __m256i frame = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_ps(out + last, _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - last), frame), acc[X_groups - 1]);
    }
}

// Most rows add no term (an insertion's bus never does); without the term loops their groups stay in registers.
template <int X_groups>
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline void form_row_groups(const bus_row& row, float* out, int32_t frames) {
    if (row.late_count == 0 && row.return_count == 0) {
        form_row_groups<X_groups, false>(row, out, frames);
    } else {
        form_row_groups<X_groups, true>(row, out, frames);
    }
}

template <int X_groups>
[[gnu::always_inline]] BLOCK_LANES_AVX2 inline void form_rows_groups(const std::array<bus_row, 2>& rows,
                                                                     const std::array<float*, 2>& out, int32_t frames) {
    form_row_groups<X_groups>(rows[0], out[0], frames);
    form_row_groups<X_groups>(rows[1], out[1], frames);
}

// Both sides of a bus eight frames at a time; the rows are taken apart here, where they stay in registers.
BLOCK_LANES_AVX2 void form_rows_wide(const area_row* late, const area_row* home, const effect_bus::row_plan* plans,
                                     const float* holds, std::array<area_row, 2>& bus, int32_t frames) {
    const std::array<bus_row, 2> rows = {row_of(late, home, plans, holds, 0), row_of(late, home, plans, holds, 1)};
    const std::array<float*, 2> out = {bus[0].data(), bus[1].data()};
    switch ((frames + 7) / 8) {
        case 0:
            return;
        case 1:
            return form_rows_groups<1>(rows, out, frames);
        case 2:
            return form_rows_groups<2>(rows, out, frames);
        case 3:
            return form_rows_groups<3>(rows, out, frames);
        default:
            return form_rows_groups<4>(rows, out, frames);
    }
}

// The row's frames four at a time, then one by one.
void form_row(const bus_row& row, float* out, int32_t frames) {
    const auto four = [&](int32_t i, __m128 shifted_late) {
        const __m128 h = plus_terms(shifted_late, row.late_terms, row.late_count, i);
        const __m128 formed = clamp_lanes(h, 8.0f) + _mm_loadu_ps(row.home + i);
        _mm_storeu_ps(out + i, plus_terms(formed, row.return_terms, row.return_count, i));
    };
    int32_t i = 0;
    if (frames >= 4) {
        four(0, _mm_setr_ps(row.hold, row.late[0], row.late[1], row.late[2]));
        i = 4;
    }
    for (; i + 4 <= frames; i += 4) four(i, _mm_loadu_ps(row.late + i - 1));
    for (; i < frames; ++i) {
        const float h = plus_terms(i == 0 ? row.hold : row.late[i - 1], row.late_terms, row.late_count, i);
        out[i] = plus_terms(c8(h) + row.home[i], row.return_terms, row.return_count, i);
    }
}

// Both sides of a bus four frames at a time, taking what form_rows_wide takes; out of line, so that the wide pass's
// caller keeps no registers for this one's loops.
[[gnu::noinline]] void form_rows(const area_row* late, const area_row* home, const effect_bus::row_plan* plans,
                                 const float* holds, std::array<area_row, 2>& bus, int32_t frames) {
    for (size_t side = 0; side < 2; ++side) form_row(row_of(late, home, plans, holds, side), bus[side].data(), frames);
}

}  // namespace

void effect_bus::plan_rows() {
    for (int32_t b = 0; b < bus_count; ++b) {
        for (int32_t side = 0; side < 2; ++side) {
            row_plan& plan = plans_[size_t(2 * b + side)];
            plan.late_count = plan.return_count = 0;
            for (int32_t s = 1; s <= 3 && b < return_buses; ++s) {
                const return_matrix& g = return_gain[size_t(s)][size_t(b)];
                plan.late_count = add_terms(plan.late.data(), plan.late_count, side == 0 ? g[0] : g[1],
                                            block_left(s) - 2, side == 0 ? g[2] : g[3], block_right(s) - 2);
            }
            for (int32_t s : returning_into(b)) {
                const return_matrix& g = return_gain[size_t(s)][size_t(b)];
                plan.return_count = add_terms(plan.returns.data(), plan.return_count, side == 0 ? g[0] : g[1],
                                              block_left(s) - 1, side == 0 ? g[2] : g[3], block_right(s) - 1);
            }
        }
    }
    planned_gain_ = return_gain;
    planned_for_ = this;
}

// The late share with the returns of insertions 2-4 (two samples back, before the late clamp), the home share, and
// then the returns of the blocks before it (one sample back), each frame's terms added in that order.
void effect_bus::form_bus(int32_t b, int32_t frames, const bus_area& area0, const bus_area& area1, bool wide) {
    const auto r = size_t(2 * b);
    const area_row* late = &late_area(b, area0, area1).rows[r];
    const area_row* home = &home_area(b, area0, area1).rows[r];
    std::array<area_row, 2>& formed = summed_[size_t(b)];
    if (wide) {
        form_rows_wide(late, home, &plans_[r], &bus_hold_[r], formed, frames);
    } else {
        form_rows(late, home, &plans_[r], &bus_hold_[r], formed, frames);
    }
}

void effect_bus::add_links_into(int32_t k, int32_t frames) {
    for (int32_t j = 0; j < k; ++j) {
        if (insertion_link[size_t(j)] != 4 + k) continue;
        const float g = insertion_link_gain[size_t(j)];
        for (int32_t side = 0; side < 2; ++side) {
            float* to = bus(4 + k, side);
            const float* from = side == 0 ? block_left(j) : block_right(j);
            for (int32_t i = 0; i < frames; ++i) to[i] += g * from[i];
        }
    }
}

void effect_bus::run_block(native_engine& engine, int32_t s, int32_t frames) {
    float* left = out_row(s, 0);
    float* right = out_row(s, 1);
    if (s == reverb_block) {
        if (engine.output_enabled == 1) {
            run_reverb(engine.reverb, engine.reverb_silent_samples, bus(1, 0), bus(1, 1), left, right, frames);
        } else {
            std::fill_n(left, frames, 0.0f);
            std::fill_n(right, frames, 0.0f);
        }
    } else {
        run_flow_block(engine, s, frames);
    }
    clamp_unit(left, right, frames);
}

void effect_bus::run_flow_block(native_engine& engine, int32_t s, int32_t frames) {
    effect_block& block = engine.block_by_number(s);
    float* left = out_row(s, 0);
    float* right = out_row(s, 1);
    if (block.active_flow == nullptr || engine.now < block.mute_until) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    const int32_t b = input_bus[size_t(s)];
    run_flow(*block.active_flow, block.silent_samples, block.silence_limit, place_of(engine, s), bus(b, 0), bus(b, 1),
             left, right, frames);
}

void effect_bus::run_reverb(reverb_unit& unit, uint32_t& silent_samples, const float* in_left, const float* in_right,
                            float* out_left, float* out_right, int32_t n) {
    if (!exactly_silent(in_left, n)) {
        unit.process(in_left, in_right, out_left, out_right, n);
        silent_samples = 0;
        return;
    }
    const bool silent = exactly_silent(in_right, n);
    if (silent && silent_samples > reverb_gate) {
        std::fill_n(out_left, n, 0.0f);
        std::fill_n(out_right, n, 0.0f);
        return;
    }
    unit.process(in_left, in_right, out_left, out_right, n);
    if (silent && below_lsb(out_left, n) && below_lsb(out_right, n)) {
        silent_samples += uint32_t(n);
    } else {
        silent_samples = 0;
    }
}

void effect_bus::keep_history(int32_t frames, const bus_area& area0, const bus_area& area1) {
    for (int32_t b = 0; b < bus_count; ++b) {
        for (int32_t side = 0; side < 2; ++side) {
            const auto r = size_t(2 * b + side);
            bus_hold_[r] = late_area(b, area0, area1).rows[r][size_t(frames - 1)];
        }
    }
    for (row& samples : block_out_) {
        const float newest = samples[samples_at + size_t(frames) - 1];
        const float before = frames >= 2 ? samples[samples_at + size_t(frames) - 2] : samples[samples_at - 1];
        samples[samples_at - 2] = before;
        samples[samples_at - 1] = newest;
    }
}

}  // namespace smu2000
