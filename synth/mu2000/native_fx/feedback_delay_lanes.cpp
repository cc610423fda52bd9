#include <algorithm>
#include <array>
#include <iterator>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"

namespace smu2000::native_fx {
namespace {

constexpr uint32_t mask = feedback_delay_memory::mask;

using lane_span = std::span<const feedback_delay_lane>;
using S = feedback_delay_settings;

uint32_t usable_delay(int32_t d) {
    return static_cast<uint32_t>(std::clamp(d, 1, feedback_delay_memory::longest_delay));
}

// What each lane reads and writes: its memory, write position and the three delays. A lane whose three delays are
// all below 1 passes its dry signal only: it reads 0 and leaves its memory alone.
struct ring_lanes {
    std::array<float*, 4> memory{};
    std::array<uint32_t, 4> position{}, feedback, left, right;
    uint32_t shortest_feedback;

    ring_lanes(const feedback_delay_lane_settings& s, lane_span lanes)
        : feedback(s.feedback), left(s.left), right(s.right), shortest_feedback(s.shortest_feedback) {
        for (size_t l = 0; l < lanes.size(); ++l) {
            position[l] = lanes[l].memory->write_count;
            if (s.runs[l]) memory[l] = lanes[l].memory->samples.data();
        }
    }

    bool runs(size_t l) const { return memory[l] != nullptr; }

    block_lanes read(const std::array<uint32_t, 4>& delay, int32_t i) const {
        const auto at = [&](size_t l) {
            return runs(l) ? memory[l][(position[l] - delay[l] + uint32_t(i)) & mask] : 0.0f;
        };
        return _mm_setr_ps(at(0), at(1), at(2), at(3));
    }

    // Where no lane's run of frames words from its position less the delay wraps around its memory: each running
    // lane's first word, nullptr for the others.
    bool straight(const std::array<uint32_t, 4>& delay, int32_t frames, std::array<float*, 4>& first) const {
        for (size_t l = 0; l < 4; ++l) {
            first[l] = nullptr;
            if (!runs(l)) continue;
            const uint32_t at = (position[l] - delay[l]) & mask;
            if (at + uint32_t(frames) > mask + 1) return false;
            first[l] = memory[l] + at;
        }
        return true;
    }

    // The words of frames first to first + frames - 1 at the delays, four frames at a time through a transpose; X_wide:
    // a call's run that wraps nowhere eight frames at a time.
    template <bool X_wide = false>
    void read_run(const std::array<uint32_t, 4>& delay, int32_t first, int32_t frames, block_lanes* out) const {
        std::array<float*, 4> run;
        if (first == 0 && straight(delay, frames, run)) {
            const std::array<const float*, 4> rows = {run[0], run[1], run[2], run[3]};
            if constexpr (X_wide) {
                frames_of_wide(rows, frames, out);
            } else {
                frames_of(rows, frames, out);
            }
            return;
        }
        int32_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            block_lanes r[4];
            const uint32_t at = uint32_t(first + i);
            for (size_t l = 0; l < 4; ++l) {
                r[l] = runs(l) ? load_ring(memory[l], mask, position[l] - delay[l] + at) : _mm_setzero_ps();
            }
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            std::copy_n(r, 4, out + i);
        }
        for (; i < frames; ++i) out[i] = read(delay, first + i);
    }

    // The words of frames i to i + 3, one register per frame, through a transpose.
    void write_four(const block_lanes* words, int32_t i) const {
        block_lanes r[4] = {words[0], words[1], words[2], words[3]};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (size_t l = 0; l < 4; ++l) {
            if (runs(l)) store_ring(memory[l], mask, position[l] + uint32_t(i), r[l]);
        }
    }

    void write(block_lanes words, int32_t i) const {
        alignas(16) std::array<float, 4> w;
        _mm_store_ps(w.data(), words);
        for (size_t l = 0; l < 4; ++l) {
            if (runs(l)) memory[l][(position[l] + uint32_t(i)) & mask] = w[l];
        }
    }
};

using settings_span = std::span<const S* const>;

// One value of each lane; lanes without a stage, and where only_running is set the lanes that pass their dry signal
// only, hold 0.
template <class X_get>
block_lanes setting_lanes(settings_span settings, X_get get, const std::array<bool, 4>* only_running = nullptr) {
    alignas(16) std::array<float, 4> v{};
    for (size_t l = 0; l < settings.size(); ++l) {
        if (only_running == nullptr || (*only_running)[l]) v[l] = get(*settings[l]);
    }
    return _mm_load_ps(v.data());
}

// One value of each lane's memory; lanes without a stage hold 0. Four lanes, the usual run, go straight into the
// register.
template <class X_field>
block_lanes memory_lanes(lane_span lanes, X_field field) {
    if (lanes.size() == 4) {
        return _mm_setr_ps(lanes[0].memory->*field, lanes[1].memory->*field, lanes[2].memory->*field,
                           lanes[3].memory->*field);
    }
    alignas(16) std::array<float, 4> v{};
    for (size_t l = 0; l < lanes.size(); ++l) v[l] = lanes[l].memory->*field;
    return _mm_load_ps(v.data());
}

void keep_memory_lanes(lane_span lanes, const ring_lanes& ring, block_lanes x1, block_lanes y1) {
    alignas(16) std::array<float, 4> kept_x1, kept_y1;
    _mm_store_ps(kept_x1.data(), x1);
    _mm_store_ps(kept_y1.data(), y1);
    for (size_t l = 0; l < lanes.size(); ++l) {
        if (ring.runs(l)) lanes[l].memory->filter_x1 = kept_x1[l], lanes[l].memory->filter_y1 = kept_y1[l];
    }
}

// How the feedback line rounds. Every word in the memory, the filter's state and every input lie within [-1, 1],
// each 0 or a whole number of 2^-23. With finite gains each of the filter's and the line's sums is then a number or
// an infinity, never a NaN, and the truncations need no NaN mask (finite). With every gain also 0 or between 2^-100
// and 2^100 in magnitude, each product and sum is a normal number or exact in either scale, so the filter's output
// can be kept times 2^23, a whole number, with the gains that meet the unscaled words and inputs scaled instead
// (whole): each truncation is then a clamp and a cut, and the filter's loop-carried path two multiplies shorter.
enum class line_form { masked, finite, whole };

// The feedback line: the mono sum of both sends and the filtered repeat, written frame by frame.
template <line_form X_form>
[[gnu::always_inline]] inline void write_lines(const feedback_delay_lane_settings& s, lane_span lanes,
                                               const ring_lanes& ring, const block_lanes* in_left,
                                               const block_lanes* in_right, int32_t frames) {
    constexpr bool whole = X_form == line_form::whole;
    // The scale of the filter's output, and of the gains that meet unscaled values.
    const block_lanes scale = all_lanes(whole ? scale_24 : 1.0f);
    const first_order_block_lanes filter{s.filter_b0 * scale, s.filter_b1 * scale, s.filter_a1};
    const block_lanes feedback = s.feedback_gain;
    const block_lanes send_left = s.send_left * scale;
    const block_lanes send_right = s.send_right * scale;
    block_lanes x1 = memory_lanes(lanes, &feedback_delay_memory::filter_x1);
    block_lanes y1 = memory_lanes(lanes, &feedback_delay_memory::filter_y1) * scale;
    const auto word = [&](block_lanes delayed, int32_t i) {
        if constexpr (whole) {
            const block_lanes y = whole_24((filter.b0 * delayed + filter.b1 * x1) + filter.a1 * y1);
            x1 = delayed;
            y1 = y;
            const block_lanes sum = (send_right * in_right[i] + feedback * y) + send_left * in_left[i];
            return kept_delay_word(_mm_cvttps_epi32(clamped_whole_24(sum)));
        } else {
            constexpr bool finite = X_form == line_form::finite;
            const block_lanes y = run_first_order<finite>(filter, x1, y1, delayed);
            const block_lanes sum = (send_right * in_right[i] + feedback * y) + send_left * in_left[i];
            return finite ? round_delay_word_of_unit(truncate_24_of_numbers(sum)) : round_delay_word(truncate_24(sum));
        }
    };
    // Every read is at least one sample behind the write, so each word is final when it is read. Where every delay
    // is four or more, a group of four frames reads only words written before it: it reads and writes them together.
    int32_t i = 0;
    std::array<float*, 4> from, to;
    if (ring.shortest_feedback >= 4 && ring.straight(ring.feedback, frames, from) && ring.straight({}, frames, to)) {
        // No run wraps around its memory: each lane reads and writes straight rows.
        for (; i + 4 <= frames; i += 4) {
            block_lanes delayed[4], words[4];
            for (size_t l = 0; l < 4; ++l) {
                delayed[l] = from[l] == nullptr ? _mm_setzero_ps() : _mm_loadu_ps(from[l] + i);
            }
            _MM_TRANSPOSE4_PS(delayed[0], delayed[1], delayed[2], delayed[3]);
            for (int32_t k = 0; k < 4; ++k) words[k] = word(delayed[k], i + k);
            _MM_TRANSPOSE4_PS(words[0], words[1], words[2], words[3]);
            for (size_t l = 0; l < 4; ++l) {
                if (to[l] != nullptr) _mm_storeu_ps(to[l] + i, words[l]);
            }
        }
    } else if (ring.shortest_feedback >= 4) {
        for (; i + 4 <= frames; i += 4) {
            block_lanes delayed[4], words[4];
            ring.read_run(ring.feedback, i, 4, delayed);
            for (int32_t k = 0; k < 4; ++k) words[k] = word(delayed[k], i + k);
            ring.write_four(words, i);
        }
    }
    for (; i < frames; ++i) ring.write(word(ring.read(ring.feedback, i), i), i);
    keep_memory_lanes(lanes, ring, x1, whole ? y1 * all_lanes(step_24) : y1);
}

// The taps and the dry signal. A lane that passes its dry signal only reads 0 with a tap gain of 0; the truncation
// of 0 + x is that of x, since both make a zero of either sign 0.
template <bool X_wide>
[[gnu::always_inline]] inline void read_taps(const feedback_delay_lane_settings& s, lane_span lanes,
                                             const ring_lanes& ring, const block_lanes* in_left,
                                             const block_lanes* in_right, int32_t frames) {
    std::array<float*, 4> left{}, right{};
    for (size_t l = 0; l < lanes.size(); ++l) left[l] = lanes[l].out_left, right[l] = lanes[l].out_right;
    block_lanes taps[max_block_frames], out[max_block_frames];
    const auto tap = [&](const std::array<uint32_t, 4>& delay, block_lanes gain, const block_lanes* dry,
                         block_lanes dry_gain, const std::array<float*, 4>& to) {
        ring.read_run<X_wide>(delay, 0, frames, taps);
        truncated_mix(taps, gain, dry, dry_gain, out, frames);
        if constexpr (X_wide) {
            to_channels_wide(out, frames, to);
        } else {
            to_channels(out, frames, to);
        }
    };
    tap(ring.left, s.tap_left, in_left, s.dry_left, left);
    tap(ring.right, s.tap_right, in_right, s.dry_right, right);
}

// Inlined into each caller, so that every caller compiles it for its own instruction set; X_wide only tells the two
// copies apart.
template <bool X_wide>
[[gnu::always_inline]] inline void run_stage_lanes(const feedback_delay_lane_settings& s, lane_span lanes,
                                                   const block_lanes* in_left, const block_lanes* in_right,
                                                   int32_t frames) {
    const ring_lanes ring(s, lanes);
    if (s.whole_line) {
        write_lines<line_form::whole>(s, lanes, ring, in_left, in_right, frames);
    } else if (s.finite_line) {
        write_lines<line_form::finite>(s, lanes, ring, in_left, in_right, frames);
    } else {
        write_lines<line_form::masked>(s, lanes, ring, in_left, in_right, frames);
    }
    read_taps<X_wide>(s, lanes, ring, in_left, in_right, frames);
    for (const feedback_delay_lane& lane : lanes) lane.memory->write_count += static_cast<uint32_t>(frames);
}

// The same passes in the three-operand encoding of the wide instruction set: the same operations, so the same
// rounding, without the register copies the two-operand forms need.
BLOCK_LANES_AVX2 void stage_lanes_wide(const feedback_delay_lane_settings& s, lane_span lanes,
                                       const block_lanes* in_left, const block_lanes* in_right, int32_t frames) {
    run_stage_lanes<true>(s, lanes, in_left, in_right, frames);
}

void stage_lanes_baseline(const feedback_delay_lane_settings& s, lane_span lanes, const block_lanes* in_left,
                          const block_lanes* in_right, int32_t frames) {
    run_stage_lanes<false>(s, lanes, in_left, in_right, frames);
}

}  // namespace

feedback_delay_lane_settings feedback_delay_lanes_of(settings_span settings) {
    feedback_delay_lane_settings f;
    f.count = settings.size();
    for (size_t l = 0; l < settings.size(); ++l) {
        const S& s = *settings[l];
        f.runs[l] = s.feedback_delay >= 1 || s.left_delay >= 1 || s.right_delay >= 1;
        if (!f.runs[l]) continue;
        f.feedback[l] = usable_delay(s.feedback_delay);
        f.left[l] = usable_delay(s.left_delay);
        f.right[l] = usable_delay(s.right_delay);
        f.shortest_feedback = f.shortest_feedback == 0 ? f.feedback[l] : std::min(f.shortest_feedback, f.feedback[l]);
    }
    f.filter_b0 = setting_lanes(settings, [](const S& s) { return s.feedback_filter.b0; });
    f.filter_b1 = setting_lanes(settings, [](const S& s) { return s.feedback_filter.b1; });
    f.filter_a1 = setting_lanes(settings, [](const S& s) { return s.feedback_filter.a1; });
    f.feedback_gain = setting_lanes(settings, [](const S& s) { return s.feedback; });
    f.send_left = setting_lanes(settings, [](const S& s) { return s.send_left; });
    f.send_right = setting_lanes(settings, [](const S& s) { return s.send_right; });
    f.tap_left = setting_lanes(
        settings, [](const S& s) { return s.tap_level_left * s.tap_gain_left; }, &f.runs);
    f.tap_right = setting_lanes(
        settings, [](const S& s) { return s.tap_level_right * s.tap_gain_right; }, &f.runs);
    f.dry_left = setting_lanes(settings, [](const S& s) { return s.dry_left; });
    f.dry_right = setting_lanes(settings, [](const S& s) { return s.dry_right; });
    const block_lanes line[] = {f.filter_b0, f.filter_b1, f.filter_a1, f.feedback_gain, f.send_left, f.send_right};
    f.finite_line = all_finite(line, std::size(line));
    f.whole_line = f.finite_line && all_within(line, std::size(line), 0x1p100f);
    return f;
}

void feedback_delay_stage_lanes(const feedback_delay_lane_settings& settings, lane_span lanes,
                                const block_lanes* in_left, const block_lanes* in_right, int32_t frames) {
    if (wide_block_lanes_supported()) {
        stage_lanes_wide(settings, lanes, in_left, in_right, frames);
    } else {
        stage_lanes_baseline(settings, lanes, in_left, in_right, frames);
    }
}

void feedback_delay_stage_lanes(lane_span lanes, const block_lanes* in_left, const block_lanes* in_right,
                                int32_t frames) {
    std::array<const S*, 4> settings{};
    for (size_t l = 0; l < lanes.size(); ++l) settings[l] = lanes[l].settings;
    feedback_delay_stage_lanes(feedback_delay_lanes_of({settings.data(), lanes.size()}), lanes, in_left, in_right,
                               frames);
}

}  // namespace smu2000::native_fx
