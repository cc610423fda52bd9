#include "synth/mu2000/effect_bus/effect_bus.hpp"

#include <algorithm>

#include "synth/mu2000/effect_bus/flow_runner.hpp"
#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

constexpr int32_t reverb_block = 6;
constexpr uint32_t reverb_gate = 69945;
constexpr std::array<int32_t, return_blocks> input_bus = {4, 5, 6, 7, 3, 2, 1};

float c8(float x) {
    return std::clamp(x, -8.0f, 8.0f);
}

void clamp_unit(float* samples, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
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
    bool input_silent = false;
    native_fx::lane_signals signals;
    int32_t number = 0;
};

}  // namespace

effect_bus::effect_bus() {
    insertion_link.fill(-1);
}

void effect_bus::process(int32_t frames, const bus_area& area0, const bus_area& area1, native_engine& engine,
                         float* out_left, float* out_right) {
    const bool linked = std::any_of(insertion_link.begin(), insertion_link.begin() + 3, [](int32_t b) { return b >= 0; });
    if (linked) {
        run_linked_insertions(engine, frames, area0, area1);
    } else {
        for (int32_t b = 4; b < bus_count; ++b) form_bus(b, frames, area0, area1);
        run_insertions_side_by_side(engine, frames);
    }
    form_bus(3, frames, area0, area1);
    add_return(0, 3, frames);
    run_block(engine, 4, frames);
    form_bus(2, frames, area0, area1);
    for (int32_t s : {0, 4}) add_return(s, 2, frames);
    run_block(engine, 5, frames);
    form_bus(1, frames, area0, area1);
    for (int32_t s : {0, 4, 5}) add_return(s, 1, frames);
    run_block(engine, reverb_block, frames);
    form_bus(0, frames, area0, area1);
    for (int32_t s : {0, 4, 5, 6}) add_return(s, 0, frames);
    std::copy_n(bus(0, 0), frames, out_left);
    std::copy_n(bus(0, 1), frames, out_right);
    keep_history(frames, area0, area1);
}

void effect_bus::run_linked_insertions(native_engine& engine, int32_t frames, const bus_area& area0,
                                       const bus_area& area1) {
    const auto run_insertion1 = [&] {
        form_bus(4, frames, area0, area1);
        run_block(engine, 0, frames);
    };
    // An insertion 1 that feeds a later insertion runs first, so the later one hears the same frame.
    if (insertion_link[0] >= 0) run_insertion1();
    for (int32_t k = 1; k <= 3; ++k) {
        form_bus(4 + k, frames, area0, area1);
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
        due_flow& d = due[count];
        d = {&block, exactly_silent(bus(b, 0), frames) && exactly_silent(bus(b, 1), frames),
             {bus(b, 0), bus(b, 1), out_row(s, 0), out_row(s, 1), memory_view(engine, s)}, s};
        if (block.active_flow == nullptr || engine.now < block.mute_until ||
            flow_skipped(d.input_silent, block.silent_samples, block.silence_limit)) {
            std::fill_n(d.signals.out_left, frames, 0.0f);
            std::fill_n(d.signals.out_right, frames, 0.0f);
        } else {
            ++count;
        }
    }
    std::array<bool, 4> done{};
    for (size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        native_fx::effect_flow& flow = *due[i].block->active_flow;
        const void* family = flow.lane_family();
        std::array<native_fx::effect_flow*, 4> flows{};
        std::array<native_fx::lane_signals, 4> signals;
        size_t lanes = 0;
        for (size_t j = i; j < count && family != nullptr; ++j) {
            if (done[j] || due[j].block->active_flow->lane_family() != family) continue;
            flows[lanes] = due[j].block->active_flow;
            signals[lanes++] = due[j].signals;
            done[j] = true;
        }
        if (lanes >= 2) {
            flow.process_side_by_side({flows.data(), lanes}, {signals.data(), lanes}, frames);
        } else {
            const native_fx::lane_signals& io = due[i].signals;
            process_flow(flow, place_of(engine, due[i].number), io.in_left, io.in_right, io.out_left, io.out_right,
                         frames);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        count_silence(due[i].block->silent_samples, due[i].input_silent, due[i].signals.out_left,
                      due[i].signals.out_right, frames);
    }
    for (int32_t s = 0; s < 4; ++s) {
        clamp_unit(out_row(s, 0), frames);
        clamp_unit(out_row(s, 1), frames);
    }
}

void effect_bus::form_bus(int32_t b, int32_t frames, const bus_area& area0, const bus_area& area1) {
    const bus_area& late = late_area(b, area0, area1);
    const bus_area& home = home_area(b, area0, area1);
    for (int32_t side = 0; side < 2; ++side) {
        const auto r = size_t(2 * b + side);
        std::array<float, tg_max_frames> h;
        h[0] = bus_hold_[r];
        std::copy_n(late.rows[r].begin(), frames - 1, h.begin() + 1);
        if (b < return_buses) add_late_insertion_returns(b, side, frames, h.data());
        float* out = bus(b, side);
        for (int32_t i = 0; i < frames; ++i) out[i] = c8(h[size_t(i)]) + home.rows[r][size_t(i)];
    }
}

// Insertions 2-4 return through the second area's path: two samples back, before the late clamp.
void effect_bus::add_late_insertion_returns(int32_t b, int32_t side, int32_t frames, float* late) const {
    for (int32_t s = 1; s <= 3; ++s) {
        const return_matrix& g = return_gain[size_t(s)][size_t(b)];
        const float from_left = side == 0 ? g[0] : g[1];
        const float from_right = side == 0 ? g[2] : g[3];
        const float* l = block_left(s) - 2;
        const float* r = block_right(s) - 2;
        if (from_left != 0.0f) {
            for (int32_t i = 0; i < frames; ++i) late[i] += from_left * l[i];
        }
        if (from_right != 0.0f) {
            for (int32_t i = 0; i < frames; ++i) late[i] += from_right * r[i];
        }
    }
}

void effect_bus::add_return(int32_t s, int32_t d, int32_t frames) {
    const return_matrix& g = return_gain[size_t(s)][size_t(d)];
    const float* l = block_left(s) - 1;
    const float* r = block_right(s) - 1;
    const std::array<std::pair<float*, const float*>, 4> passes = {
        {{bus(d, 0), l}, {bus(d, 0), r}, {bus(d, 1), l}, {bus(d, 1), r}}};
    const std::array<float, 4> gains = {g[0], g[2], g[1], g[3]};
    for (size_t p = 0; p < passes.size(); ++p) {
        if (gains[p] == 0.0f) continue;
        float* to = passes[p].first;
        const float* from = passes[p].second;
        for (int32_t i = 0; i < frames; ++i) to[i] += gains[p] * from[i];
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
    clamp_unit(left, frames);
    clamp_unit(right, frames);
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
