#include "synth/mu2000/tone_generator/voice_group_render.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "synth/mu2000/tone_generator/filter_lanes_wide.hpp"
#include "synth/mu2000/tone_generator/row_list_update.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

constexpr int32_t batch_voices = batch_groups * group_size;
using batch_counts = std::array<int32_t, batch_voices>;
using filter_lanes = tg_voice* const*;
using filter_outs = float* const*;

bool idle(const tg_voice& v) {
    return v.eg_level == eg_silent && v.eg_stage == 3;
}

// The four lanes of a group side by side: lane l of each vector belongs to the group's voice l.
struct lane_coefficients {
    __m128 lp_freq, lp_damping, hp_freq;
    __m128 a0[2], a1[2], b1[2];
};

struct lane_state {
    __m128 lp_low, lp_band, hp_low, hp_band;
    __m128 x1[2], y1[2];
};

template <typename X_field>
__m128 gather(const std::array<tg_voice*, group_size>& lanes, X_field field) {
    return _mm_setr_ps(field(*lanes[0]), field(*lanes[1]), field(*lanes[2]), field(*lanes[3]));
}

template <typename X_field>
void scatter(const std::array<tg_voice*, group_size>& lanes, __m128 vector, X_field field) {
    alignas(16) std::array<float, group_size> values{};
    _mm_store_ps(values.data(), vector);
    for (size_t l = 0; l < group_size; ++l) field(*lanes[l]) = values[l];
}

// std::clamp(v, lo, hi) lane by lane, NaN passing through as it does there.
__m128 clamp_lanes(__m128 v, __m128 lo, __m128 hi) {
    return _mm_max_ps(lo, _mm_min_ps(hi, v));
}

// Frames of the four lanes' rows of 32 turned into per-frame vectors of four lanes, and back.
void rows_to_frames(const std::array<std::array<float, tg_max_frames>, group_size>& rows, int32_t frames, __m128* out) {
    for (int32_t i = 0; i < frames; i += 4) {
        __m128 r0 = _mm_loadu_ps(rows[0].data() + i), r1 = _mm_loadu_ps(rows[1].data() + i);
        __m128 r2 = _mm_loadu_ps(rows[2].data() + i), r3 = _mm_loadu_ps(rows[3].data() + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        out[i] = r0;
        out[i + 1] = r1;
        out[i + 2] = r2;
        out[i + 3] = r3;
    }
}

void frames_to_rows(const __m128* in, int32_t frames, filter_outs outs) {
    for (int32_t i = 0; i < frames; i += 4) {
        __m128 f0 = in[i], f1 = in[i + 1], f2 = in[i + 2], f3 = in[i + 3];
        _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
        const __m128 rows[group_size] = {f0, f1, f2, f3};
        // Frames past the sub-block up to the next multiple of four lie inside the row and nothing reads them.
        for (size_t l = 0; l < group_size; ++l) _mm_store_ps(outs[l] + i, rows[l]);
    }
}

// The group's gains as per-frame vectors into out, and the mask that takes a frame to its gain's index: when every
// lane's gain holds, one vector at index 0 serves all frames; else the held lanes' rows are filled first.
size_t gain_frames(group_buffer& buffer, int32_t frames, __m128* out) {
    if (std::all_of(buffer.gain_held.begin(), buffer.gain_held.end(), [](uint8_t h) { return h != 0; })) {
        out[0] = _mm_loadu_ps(buffer.held_gain.data());
        return 0;
    }
    for (size_t l = 0; l < group_size; ++l) {
        if (buffer.gain_held[l]) std::fill_n(buffer.gain[l].begin(), frames, buffer.held_gain[l]);
    }
    rows_to_frames(buffer.gain, frames, out);
    return ~size_t{0};
}

lane_coefficients load_coefficients(const std::array<tg_voice*, group_size>& lanes) {
    lane_coefficients c{};
    c.lp_freq = gather(lanes, [](const tg_voice& v) { return v.lp_freq; });
    c.lp_damping = gather(lanes, [](const tg_voice& v) { return v.lp_damping; });
    c.hp_freq = gather(lanes, [](const tg_voice& v) { return v.hp_freq; });
    for (size_t k = 0; k < 2; ++k) {
        c.a0[k] = gather(lanes, [k](const tg_voice& v) { return v.section_a0[k]; });
        c.a1[k] = gather(lanes, [k](const tg_voice& v) { return v.section_a1[k]; });
        c.b1[k] = gather(lanes, [k](const tg_voice& v) { return v.section_b1[k]; });
    }
    return c;
}

lane_state load_state(const std::array<tg_voice*, group_size>& lanes) {
    lane_state s{};
    s.lp_low = gather(lanes, [](const tg_voice& v) { return v.lp_low; });
    s.lp_band = gather(lanes, [](const tg_voice& v) { return v.lp_band; });
    s.hp_low = gather(lanes, [](const tg_voice& v) { return v.hp_low; });
    s.hp_band = gather(lanes, [](const tg_voice& v) { return v.hp_band; });
    for (size_t k = 0; k < 2; ++k) {
        s.x1[k] = gather(lanes, [k](const tg_voice& v) { return v.section_x1[k]; });
        s.y1[k] = gather(lanes, [k](const tg_voice& v) { return v.section_y1[k]; });
    }
    return s;
}

void store_state(const std::array<tg_voice*, group_size>& lanes, const lane_state& s) {
    scatter(lanes, s.lp_low, [](tg_voice& v) -> float& { return v.lp_low; });
    scatter(lanes, s.lp_band, [](tg_voice& v) -> float& { return v.lp_band; });
    scatter(lanes, s.hp_low, [](tg_voice& v) -> float& { return v.hp_low; });
    scatter(lanes, s.hp_band, [](tg_voice& v) -> float& { return v.hp_band; });
    for (size_t k = 0; k < 2; ++k) {
        scatter(lanes, s.x1[k], [k](tg_voice& v) -> float& { return v.section_x1[k]; });
        scatter(lanes, s.y1[k], [k](tg_voice& v) -> float& { return v.section_y1[k]; });
    }
}

// One frame of one group's chain: low-pass, optional high-pass, optional sections, then the gain; lanes at or past
// their rendered count give 0. y takes the clamped filter output.
template <bool X_high_pass, bool X_sections>
__m128 filter_frame(const lane_coefficients& c, lane_state& s, __m128 x, __m128 g, __m128 live, __m128& y) {
    const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    s.lp_band = _mm_add_ps(
        _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(x, s.lp_low), _mm_mul_ps(c.lp_damping, s.lp_band)), c.lp_freq), s.lp_band);
    s.lp_low = _mm_add_ps(_mm_mul_ps(c.lp_freq, s.lp_band), s.lp_low);
    if constexpr (X_high_pass) {
        const __m128 h = _mm_sub_ps(_mm_sub_ps(s.lp_low, s.hp_low), s.hp_band);
        y = _mm_mul_ps(h, half);
        s.hp_band = _mm_add_ps(_mm_mul_ps(c.hp_freq, h), s.hp_band);
        s.hp_low = _mm_add_ps(_mm_mul_ps(c.hp_freq, s.hp_band), s.hp_low);
    } else {
        y = _mm_mul_ps(s.lp_low, half);
    }
    y = clamp_lanes(y, minus_half, half);
    __m128 z = y;
    if constexpr (X_sections) {
        const __m128 s0 = clamp_lanes(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.a0[0], y), _mm_mul_ps(c.a1[0], s.x1[0])), _mm_mul_ps(c.b1[0], s.y1[0])),
            minus_one, one);
        const __m128 s1 = clamp_lanes(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.a0[1], s0), _mm_mul_ps(c.a1[1], s.x1[1])), _mm_mul_ps(c.b1[1], s.y1[1])),
            minus_one, one);
        s.x1[0] = y;
        s.x1[1] = s0;
        s.y1[0] = s0;
        s.y1[1] = s1;
        z = s1;
    }
    return _mm_and_ps(live, _mm_mul_ps(g, z));
}

// The chain of one render class on X_groups groups of four voices. Each frame's recurrence is short and waits on
// the last frame's: the groups' chains run interleaved so that they overlap.
template <bool X_high_pass, bool X_sections, int32_t X_groups>
void filter_groups(filter_lanes lanes, filter_outs outs, group_buffer* buffers, const int32_t* rendered,
                   int32_t frames) {
    std::array<std::array<tg_voice*, group_size>, X_groups> group_lanes;
    std::array<lane_coefficients, X_groups> c;
    std::array<lane_state, X_groups> s;
    __m128i rendered_lanes[X_groups];
    __m128 sample[X_groups][tg_max_frames], gain[X_groups][tg_max_frames];
    size_t gain_index_mask[X_groups];
    for (size_t g = 0; g < X_groups; ++g) {
        std::copy_n(lanes + group_size * g, group_size, group_lanes[g].begin());
        c[g] = load_coefficients(group_lanes[g]);
        s[g] = load_state(group_lanes[g]);
        rendered_lanes[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rendered + group_size * g));
        rows_to_frames(buffers[g].sample, frames, sample[g]);
        gain_index_mask[g] = gain_frames(buffers[g], frames, gain[g]);
    }
    __m128 y[X_groups];
    for (__m128& v : y) v = _mm_setzero_ps();
    for (int32_t i = 0; i < frames; ++i) {
        const __m128i frame = _mm_set1_epi32(i);
#pragma GCC unroll 4
        for (size_t g = 0; g < X_groups; ++g) {
            const __m128 live = _mm_castsi128_ps(_mm_cmplt_epi32(frame, rendered_lanes[g]));
            sample[g][size_t(i)] = filter_frame<X_high_pass, X_sections>(
                c[g], s[g], sample[g][size_t(i)], gain[g][size_t(i) & gain_index_mask[g]], live, y[g]);
        }
    }
    for (size_t g = 0; g < X_groups; ++g) {
        if constexpr (!X_sections) {
            // A voice that gets sections later starts them from the filter's last output.
            s[g].x1[0] = s[g].x1[1] = y[g];
            s[g].y1[0] = s[g].y1[1] = y[g];
        }
        store_state(group_lanes[g], s[g]);
        frames_to_rows(sample[g], frames, outs + group_size * g);
    }
}

using batch_filter = void (*)(filter_lanes, filter_outs, group_buffer*, const int32_t*, int32_t);

template <bool X_high_pass, bool X_sections>
constexpr std::array<batch_filter, filtered_groups> filters_by_groups = {
    filter_groups<X_high_pass, X_sections, 1>, filter_groups<X_high_pass, X_sections, 2>,
    filter_groups<X_high_pass, X_sections, 3>, filter_groups<X_high_pass, X_sections, 4>};

// By render class (render_group_lp, render_group_lp_hp, render_group_lp_stages, render_group_lp_hp_stages), then
// by the number of groups less one.
constexpr std::array<std::array<batch_filter, filtered_groups>, 4> class_filters = {
    filters_by_groups<false, false>, filters_by_groups<true, false>, filters_by_groups<false, true>,
    filters_by_groups<true, true>};

// Whether more than n bits of x are set, without counting them all.
bool more_than(int32_t n, uint64_t x) {
    for (int32_t k = 0; k < n && x != 0; ++k) x &= x - 1;
    return x != 0;
}

}  // namespace

int32_t tone_generator::render_class(const tg_voice& v) const {
    return (v.hp_enabled ? 1 : 0) + (v.section_identity[0] && v.section_identity[1] ? 0 : 2);
}

void tone_generator::render(int32_t frames, uint32_t sample_clock, bus_area& area0, bus_area& area1) {
    for (int32_t group = 0; group < 2; ++group) {
        // Mostly every active voice renders: the idle ones are taken out.
        uint64_t rendering = active_mask_[size_t(group)];
        const uint64_t may_be_idle = idle_candidates_[size_t(group)] | planned_in_full_[size_t(group)];
        for (uint64_t bits = rendering & may_be_idle; bits != 0; bits &= bits - 1) {
            const int32_t b = std::countr_zero(bits);
            const int32_t voice = group * 64 + b;
            if (idle(voices_[size_t(voice)])) [[unlikely]] {
                step_glide(voice, frames, sample_clock, nullptr);
                rendering &= ~(uint64_t{1} << b);
            }
        }
        render_mask_[size_t(group)] = rendering;
    }
    // The lists hold while the same voices render in the same classes.
    if (classes_changed_ || classed_mask_ != render_mask_ || classed_voices_ != voices_.data()) list_classes();
    for (int32_t c = 0; c < render_class_count; ++c) {
        for (int32_t at = 0; at < class_counts_[size_t(c)]; at += batch_voices) {
            render_batch(c, at, std::min(batch_voices, class_counts_[size_t(c)] - at), frames, sample_clock);
        }
    }
    mix_voices(0, area0, frames);
    mix_voices(1, area1, frames);
    retire_voices();
}

void tone_generator::list_classes() {
    class_counts_ = {};
    for (int32_t group = 0; group < 2; ++group) {
        for (uint64_t bits = render_mask_[size_t(group)]; bits != 0; bits &= bits - 1) {
            const int32_t voice = group * 64 + std::countr_zero(bits);
            tg_voice& v = voices_[size_t(voice)];
            const size_t c = v.render_class;
            const auto at = size_t(class_counts_[c]++);
            class_lists_[c][at] = voice;
            class_lanes_[c][at] = &v;
            class_outs_[c][at] = voice_out_[size_t(voice)].data();
        }
    }
    classes_changed_ = 0;
    classed_mask_ = render_mask_;
    classed_voices_ = voices_.data();
}

void tone_generator::render_batch(int32_t render_class, int32_t first, int32_t count, int32_t frames,
                                  uint32_t sample_clock) {
    const auto c = size_t(render_class);
    const int32_t* voices = class_lists_[c].data() + first;
    tg_voice** lanes = class_lanes_[c].data() + first;
    float** outs = class_outs_[c].data() + first;
    batch_counts rendered;
    plan_voices(voices, lanes, count, frames, sample_clock);
    decode_ahead(voices, count);
    finish_voices(voices, count, frames, rendered.data());
    // Lanes without a voice up to the end of the last pair of groups run on a spare one with nothing rendered, whose
    // results nothing reads; no filter reads a lane past that pair. Only a class's last batch is short of voices, and
    // the pair ends within the lists, since batches start at multiples of 32.
    const int32_t groups = (count + group_size - 1) / group_size;
    const auto used = size_t(std::min(batch_voices, 2 * group_size * ((groups + 1) / 2)));
    for (auto lane = size_t(count); lane < used; ++lane) {
        lanes[lane] = &spare_lane_;
        outs[lane] = voice_out_[tg_voice_count].data();
        rendered[lane] = 0;
        groups_[lane / group_size].gain_held[lane % group_size] = 1;
    }
    if (filter_lanes_wide_supported()) {
        filter_batch_wide(render_class, lanes, outs, groups_.data(), rendered.data(), groups, frames);
        return;
    }
    for (int32_t g = 0; g < groups; g += filtered_groups) {
        const int32_t n = std::min(filtered_groups, groups - g);
        class_filters[size_t(render_class)][size_t(n - 1)](lanes + group_size * g, outs + group_size * g,
                                                           groups_.data() + g, rendered.data() + group_size * g,
                                                           frames);
    }
}

// Row by row, each row's sum held in registers over its voices, which come in ascending order as they would
// one by one: the sums are the same.
void tone_generator::mix_voices(int32_t group, bus_area& area, int32_t frames) {
    const auto g = size_t(group);
    row_lists& rows = mix_rows_[g];
    if (sends_changed_[g] != 0) take_send_changes(group);
    const uint64_t rendering = render_mask_[g], started_or_stopped = listed_mask_[g] ^ rendering;
    if (listed_voices_[g] != voices_.data()) {
        for (size_t row = 0; row < bus_rows; ++row) list_row(group, row, rows[row]);
        listed_voices_[g] = voices_.data();
    } else if (rows_changed_[g] != 0 || started_or_stopped != 0) {
        // The lists hold while the same voices sound and none of their sends changes: only the rows of a voice that
        // starts or stops rendering, or whose sends changed, are brought up to date.
        for (size_t row = 0; row < bus_rows; ++row) {
            if (((rows_changed_[g] >> row) & 1) != 0 || (row_voices_[g][row] & started_or_stopped) != 0) {
                update_row(group, row, rows[row]);
            }
        }
    }
    listed_mask_[g] = rendering;
    rows_changed_[g] = 0;
    regained_[g] = 0;
    mix_rows(rows, frames, area);
}

void tone_generator::take_send_changes(int32_t group) {
    const auto g = size_t(group);
    std::array<uint64_t, bus_rows>& row_voices = row_voices_[g];
    uint32_t changed = rows_changed_[g];
    for (uint64_t bits = sends_changed_[g]; bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        const uint64_t voice_bit = uint64_t{1} << b;
        uint32_t& rows = voice_rows_[g][size_t(b)];
        for (uint32_t left = rows; left != 0; left &= left - 1) {
            row_voices[size_t(std::countr_zero(left))] &= ~voice_bit;
        }
        changed |= rows;
        rows = 0;
        const tg_voice& v = voices_[size_t(group * 64 + b)];
        for (int32_t e = 0; e < v.send_count; ++e) {
            const send_entry entry = v.sends[size_t(e)];
            row_voices[entry.row] |= voice_bit;
            row_gains_[g][entry.row][size_t(b)] = entry.gain;
            rows |= 1u << entry.row;
        }
        changed |= rows;
    }
    rows_changed_[g] = uint16_t(changed);
    regained_[g] |= sends_changed_[g];
    sends_changed_[g] = 0;
}

void tone_generator::list_row(int32_t group, size_t row, row_sources& sources) {
    const auto g = size_t(group);
    const float* gains = row_gains_[g][row].data();
    const std::array<float, tg_max_frames>* outs = voice_out_.data() + group * 64;
    const uint64_t listed = row_voices_[g][row] & render_mask_[g];
    int32_t at = 0;
    for (uint64_t bits = listed; bits != 0; bits &= bits - 1) {
        const auto b = size_t(std::countr_zero(bits));
        sources.samples[size_t(at)] = outs[b].data();
        sources.gains[size_t(at)] = gains[b];
        ++at;
    }
    sources.count = at;
    row_listed_[g][row] = listed;
}

void tone_generator::update_row(int32_t group, size_t row, row_sources& sources) {
    // Past this many voices coming or going, making the list afresh moves less.
    constexpr int32_t most_moved = 4;
    const auto g = size_t(group);
    uint64_t& listed = row_listed_[g][row];
    const uint64_t wanted = row_voices_[g][row] & render_mask_[g];
    const uint64_t leaving = listed & ~wanted, joining = wanted & ~listed;
    if (more_than(most_moved, leaving | joining)) {
        list_row(group, row, sources);
        return;
    }
    update_row_list(sources, listed, {leaving, joining, regained_[g]}, voice_out_.data() + group * 64,
                    row_gains_[g][row].data());
    listed = wanted;
}

void tone_generator::retire_voices() {
    for (int32_t group = 0; group < 2; ++group) {
        const auto g = size_t(group);
        const uint64_t may_be_idle = ~render_mask_[g] | planned_in_full_[g];
        idle_candidates_[g] = may_be_idle;
        planned_in_full_[g] = 0;
        for (uint64_t bits = active_mask_[g] & may_be_idle; bits != 0; bits &= bits - 1) {
            const int32_t b = std::countr_zero(bits);
            const tg_voice& v = voices_[size_t(group * 64 + b)];
            if (idle(v) && v.glide_value == v.glide_target) active_mask_[g] &= ~(uint64_t{1} << b);
        }
    }
}

}  // namespace smu2000
