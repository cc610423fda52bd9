#include "synth/mu2000/tone_generator/voice_group_render.hpp"

#include <algorithm>
#include <bit>

#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {
namespace {

constexpr int32_t group_size = 4;

bool idle(const tg_voice& v) {
    return v.eg_level == eg_silent && v.eg_stage == 3;
}

// The chain of one render class, run on one voice's samples: low-pass, optional high-pass, optional sections.
template <bool X_high_pass, bool X_sections>
void filter_voice(tg_voice& v, const float* sample, const float* gain, int32_t rendered, int32_t frames) {
    float lp_low = v.lp_low, lp_band = v.lp_band, hp_low = v.hp_low, hp_band = v.hp_band;
    std::array<float, 2> x1 = v.section_x1, y1 = v.section_y1;
    float y = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        lp_band = ((sample[i] - lp_low) - v.lp_damping * lp_band) * v.lp_freq + lp_band;
        lp_low = v.lp_freq * lp_band + lp_low;
        if constexpr (X_high_pass) {
            const float h = (lp_low - hp_low) - hp_band;
            y = h * 0.5f;
            hp_band = v.hp_freq * h + hp_band;
            hp_low = v.hp_freq * hp_band + hp_low;
        } else {
            y = lp_low * 0.5f;
        }
        y = std::clamp(y, -0.5f, 0.5f);
        float z = y;
        if constexpr (X_sections) {
            const float s0 =
                std::clamp(v.section_a0[0] * y + v.section_a1[0] * x1[0] + v.section_b1[0] * y1[0], -1.0f, 1.0f);
            const float s1 =
                std::clamp(v.section_a0[1] * s0 + v.section_a1[1] * x1[1] + v.section_b1[1] * y1[1], -1.0f, 1.0f);
            x1 = {y, s0};
            y1 = {s0, s1};
            z = s1;
        }
        v.voice_out[size_t(i)] = i < rendered ? gain[i] * z : 0.0f;
    }
    if constexpr (!X_sections) {
        // A voice that gets sections later starts them from the filter's last output.
        x1 = {y, y};
        y1 = {y, y};
    }
    v.lp_low = lp_low;
    v.lp_band = lp_band;
    v.hp_low = hp_low;
    v.hp_band = hp_band;
    v.section_x1 = x1;
    v.section_y1 = y1;
}

using voice_filter = void (*)(tg_voice&, const float*, const float*, int32_t, int32_t);

// render_group_lp, render_group_lp_hp, render_group_lp_stages, render_group_lp_hp_stages.
constexpr std::array<voice_filter, 4> class_filters = {filter_voice<false, false>, filter_voice<true, false>,
                                                       filter_voice<false, true>, filter_voice<true, true>};

}  // namespace

int32_t tone_generator::render_class(const tg_voice& v) const {
    return (v.hp_enabled ? 1 : 0) + (v.section_identity[0] && v.section_identity[1] ? 0 : 2);
}

void tone_generator::render(int32_t frames, uint32_t sample_clock, bus_area& area0, bus_area& area1) {
    for (bus_area* area : {&area0, &area1}) {
        for (auto& row : area->rows) std::fill_n(row.begin(), frames, 0.0f);
    }
    render_mask_ = {0, 0};
    class_counts_.fill(0);
    for (int32_t group = 0; group < 2; ++group) {
        for (uint64_t bits = active_mask_[size_t(group)]; bits != 0; bits &= bits - 1) {
            const int32_t voice = group * 64 + std::countr_zero(bits);
            tg_voice& v = voices_[size_t(voice)];
            if (idle(v)) {
                step_glide(voice, frames, sample_clock, nullptr);
                continue;
            }
            render_mask_[size_t(group)] |= uint64_t{1} << (voice % 64);
            const int32_t c = render_class(v);
            class_lists_[size_t(c)][size_t(class_counts_[size_t(c)]++)] = voice;
        }
    }
    for (int32_t c = 0; c < render_class_count; ++c) {
        for (int32_t at = 0; at < class_counts_[size_t(c)]; at += group_size) {
            render_group(c, class_lists_[size_t(c)].data() + at, std::min(group_size, class_counts_[size_t(c)] - at),
                         frames, sample_clock);
        }
    }
    mix_voices(0, area0, frames);
    mix_voices(1, area1, frames);
    retire_voices();
}

void tone_generator::render_group(int32_t render_class, const int32_t* voices, int32_t count, int32_t frames,
                                  uint32_t sample_clock) {
    std::array<int32_t, group_size> rendered{};
    for (int32_t lane = 0; lane < count; ++lane) {
        rendered[size_t(lane)] = control_voice(voices[lane], frames, sample_clock, lane, group_);
    }
    for (int32_t lane = 0; lane < count; ++lane) {
        class_filters[size_t(render_class)](voices_[size_t(voices[lane])], group_.sample[size_t(lane)].data(),
                                            group_.gain[size_t(lane)].data(), rendered[size_t(lane)], frames);
    }
}

void tone_generator::mix_voices(int32_t group, bus_area& area, int32_t frames) const {
    for (uint64_t bits = render_mask_[size_t(group)]; bits != 0; bits &= bits - 1) {
        const tg_voice& v = voices_[size_t(group * 64 + std::countr_zero(bits))];
        for (int32_t e = 0; e < v.send_count; ++e) {
            const send_entry& entry = v.sends[size_t(e)];
            auto& row = area.rows[size_t(2 * entry.bus + entry.side)];
            for (int32_t i = 0; i < frames; ++i) row[size_t(i)] += v.voice_out[size_t(i)] * entry.gain;
        }
    }
}

void tone_generator::retire_voices() {
    for (int32_t group = 0; group < 2; ++group) {
        for (uint64_t bits = active_mask_[size_t(group)]; bits != 0; bits &= bits - 1) {
            const int32_t b = std::countr_zero(bits);
            const tg_voice& v = voices_[size_t(group * 64 + b)];
            if (idle(v) && v.glide_value == v.glide_target) active_mask_[size_t(group)] &= ~(uint64_t{1} << b);
        }
    }
}

}  // namespace smu2000
