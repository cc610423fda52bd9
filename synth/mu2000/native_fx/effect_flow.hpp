#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <concepts>
#include <span>
#include <type_traits>
#include <utility>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"
#include "synth/mu2000/native_fx/shared_memory.hpp"

namespace smu2000::native_fx {

inline constexpr int32_t max_block_frames = 32;

// The block's six control waveforms for the frames of one process call: values in [0, 1) in steps of 2^-16.
struct effect_lfo_set {
    std::array<const float*, 6> wave{};

    effect_lfo_set advanced(int32_t frames) const {
        effect_lfo_set set;
        for (size_t i = 0; i < wave.size(); ++i) set.wave[i] = wave[i] == nullptr ? nullptr : wave[i] + frames;
        return set;
    }
};

// The most blocks of one family that run side by side, one in each lane of a vector register.
inline constexpr int32_t max_lanes = 4;

// One block's signals in a side-by-side run.
struct lane_signals {
    const float* in_left = nullptr;
    const float* in_right = nullptr;
    float* out_left = nullptr;
    float* out_right = nullptr;
    shared_memory_view memory;
};

// The left and right filter chains a flow runs its input through first, with their input gains.
struct input_chains {
    std::array<filter_chain, 2>* chains = nullptr;
    std::array<float, 2> gains{};
};

// One effect algorithm of an effect block. The engine owns the flows and calls them on its render thread only;
// process runs on 1 to 32 frames, allocates nothing and reports nothing.
class effect_flow {
public:
    virtual ~effect_flow() = default;
    effect_flow() = default;
    effect_flow(const effect_flow&) = delete;
    effect_flow& operator=(const effect_flow&) = delete;

    virtual void configure_system(const system_block_context&, effect_type_words&) {}
    virtual void configure(const effect_block_context&, effect_type_words&) {}
    virtual void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                         shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) = 0;
    virtual void reset() = 0;

    // How many of the control waveforms, from the first on, process reads; the others are spared rendering.
    virtual int32_t lfo_waves() const { return 6; }
    // Those of them (a bit each) of which a call over this many frames reads only the last frame's value.
    virtual uint32_t lfo_last_frame_only(int32_t) const { return 0; }
    // A flow that starts by running its input through its input chains gives them here (null chains otherwise), so
    // that a caller can run several flows' chains at once and hand the filtered input to process_filtered, which
    // then does the rest of process: the same results as process on the input.
    virtual input_chains chains_first() { return {}; }
    virtual void process_filtered(const float*, const float*, const effect_lfo_set&, shared_memory_view, float*, float*,
                                  int32_t) {}
    // Flows of a family that can run several blocks side by side share one non-null key; the others give none.
    virtual const void* lane_family() const { return nullptr; }
    // Runs 1 to max_lanes flows of this flow's family side by side, flows[i] on signals[i], with the same results
    // as one process call each; such a family reads no control waveforms.
    virtual void process_side_by_side(std::span<effect_flow* const> flows, std::span<const lane_signals> signals,
                                      int32_t frames) {
        for (size_t i = 0; i < flows.size(); ++i) {
            const lane_signals& s = signals[i];
            flows[i]->process(s.in_left, s.in_right, effect_lfo_set{}, s.memory, s.out_left, s.out_right, frames);
        }
    }
};

// How a family's flow wants its process call cut.
enum class process_form {
    forward,      // the whole call at once
    split,        // sub-blocks of the flow's block_size()
    split_32,     // sub-blocks of at most 32 frames
    per_channel,  // the left, then the right channel through one channel routine
};

namespace detail {

// The whole of a flow's process call, or (filtered) the part after its input chains; the arguments pass as given,
// the waveforms' set by reference.
struct whole_process {
    template <class X_flow, class... X_args>
    void operator()(X_flow& flow, X_args&&... args) const {
        flow.process(std::forward<X_args>(args)...);
    }
};

struct filtered_process {
    template <class X_flow, class... X_args>
    void operator()(X_flow& flow, X_args&&... args) const {
        flow.process_filtered(std::forward<X_args>(args)...);
    }
};

// A call longer than one sub-block, cut into sub-blocks; out of line, as few calls are.
template <class X_flow, class X_step>
[[gnu::noinline]] void run_sub_blocks(X_flow& flow, X_step step, const float* in_left, const float* in_right,
                                      const effect_lfo_set& lfo, shared_memory_view shared_memory, float* out_left,
                                      float* out_right, int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        int32_t n = max_block_frames;
        if constexpr (X_flow::form == process_form::split) n = std::clamp(flow.block_size(), 1, max_block_frames);
        n = std::min(n, frames - done);
        step(flow, in_left + done, in_right + done, lfo.advanced(done), shared_memory, out_left + done,
             out_right + done, n);
        done += n;
    }
}

template <class X_flow, class X_step>
void run_in_sub_blocks(X_flow& flow, X_step step, const float* in_left, const float* in_right,
                       const effect_lfo_set& lfo, shared_memory_view shared_memory, float* out_left, float* out_right,
                       int32_t frames) {
    int32_t longest = max_block_frames;
    if constexpr (X_flow::form == process_form::split) longest = std::clamp(flow.block_size(), 1, max_block_frames);
    // Most calls fit one sub-block: the waveforms then need no advancing.
    if (frames <= longest) {
        step(flow, in_left, in_right, lfo, shared_memory, out_left, out_right, frames);
        return;
    }
    run_sub_blocks(flow, step, in_left, in_right, lfo, shared_memory, out_left, out_right, frames);
}

template <class X_flow, class X_step = whole_process>
void run_in_form(X_flow& flow, const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames,
                 X_step step = {}) {
    if (frames <= 0) return;
    if constexpr (X_flow::form == process_form::forward) {
        step(flow, in_left, in_right, lfo, shared_memory, out_left, out_right, frames);
    } else if constexpr (X_flow::form == process_form::per_channel) {
        static_assert(std::is_same_v<X_step, whole_process>);
        flow.process_channel(0, in_left, lfo, shared_memory, out_left, frames);
        flow.process_channel(1, in_right, lfo, shared_memory, out_right, frames);
    } else {
        run_in_sub_blocks(flow, step, in_left, in_right, lfo, shared_memory, out_left, out_right, frames);
    }
}

}  // namespace detail

namespace detail {

template <class X_flow>
concept lane_capable = requires(std::span<X_flow* const> flows, std::span<const lane_signals> signals) {
    X_flow::process_lanes(flows, signals, int32_t{});
};

template <class X_flow>
concept chains_capable = requires(X_flow& flow) {
    { flow.chains_first() } -> std::same_as<input_chains>;
};

template <class X_flow>
constexpr int32_t flow_lfo_waves() {
    if constexpr (requires { X_flow::lfo_waves; }) {
        static_assert(X_flow::lfo_waves >= 0 && X_flow::lfo_waves <= 6);
        return X_flow::lfo_waves;
    } else {
        return 6;
    }
}

// One object per family, whose address is the family's key.
template <class X_flow>
inline constexpr char lane_family_key = 0;

// The running state of one algorithm behind the common interface; the block kinds differ only in how they configure.
template <class X_flow>
class flow_holder : public effect_flow {
public:
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) final {
        run_in_form(flow_, in_left, in_right, lfo, shared_memory, out_left, out_right, frames);
    }

    void reset() final { flow_.reset(); }

    int32_t lfo_waves() const final { return flow_lfo_waves<X_flow>(); }

    uint32_t lfo_last_frame_only(int32_t frames) const final {
        if constexpr (requires { flow_.lfo_last_frame_only(frames); }) {
            return flow_.lfo_last_frame_only(frames);
        } else {
            return 0;
        }
    }

    input_chains chains_first() final {
        if constexpr (chains_capable<X_flow>) {
            return flow_.chains_first();
        } else {
            return {};
        }
    }

    void process_filtered(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                          shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) final {
        if constexpr (chains_capable<X_flow>) {
            run_in_form(flow_, in_left, in_right, lfo, shared_memory, out_left, out_right, frames, filtered_process{});
        }
    }

    const void* lane_family() const final {
        if constexpr (lane_capable<X_flow>) {
            return &lane_family_key<X_flow>;
        } else {
            return nullptr;
        }
    }

    void process_side_by_side(std::span<effect_flow* const> flows, std::span<const lane_signals> signals,
                              int32_t frames) final {
        if constexpr (lane_capable<X_flow>) {
            if (frames <= 0) return;
            std::array<X_flow*, max_lanes> states{};
            const size_t count = std::min(flows.size(), states.size());
            for (size_t i = 0; i < count; ++i) states[i] = &static_cast<flow_holder&>(*flows[i]).flow_;
            X_flow::process_lanes(std::span<X_flow* const>(states.data(), count), signals.first(count), frames);
        } else {
            effect_flow::process_side_by_side(flows, signals, frames);
        }
    }

    const X_flow& state() const { return flow_; }

protected:
    X_flow flow_;
};

}  // namespace detail

// A system (chorus) block algorithm. X_flow::convert reads the type record and the block's parameters into a
// zeroed X_params; take_params hands them to the running state.
template <class X_flow, class X_params>
class system_flow_of final : public detail::flow_holder<X_flow> {
public:
    void configure_system(const system_block_context& context, effect_type_words& words) override {
        X_params params{};
        X_flow::convert(context, params, words);
        this->flow_.take_params(params);
    }
};

// A variation or insertion block algorithm, with the same contract through the block's effect context.
template <class X_flow, class X_params>
class effect_flow_of final : public detail::flow_holder<X_flow> {
public:
    void configure(const effect_block_context& context, effect_type_words& words) override {
        X_params params{};
        X_flow::convert(context, params, words);
        this->flow_.take_params(params);
    }
};

}  // namespace smu2000::native_fx
