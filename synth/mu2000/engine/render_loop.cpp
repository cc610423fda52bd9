/*
 * Runs the engine in sub-blocks cut short at the next known deadline and converts the mix to
 * output samples. Each pass of render_block dispatches due events, steps the core, takes due
 * oscillator words and asks next_deadline how far mix_block may run. All of it shares one clock,
 * now, counted in frames. A note-on is followed by rephase_after_note_on, which may slip the tick
 * grid; the grid and the due times laid on it have to move together, which is the work of
 * retime_pending.
 */
#include "synth/mu2000/engine/render_loop.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

constexpr uint32_t tick_samples = 441;
constexpr uint32_t power_on_settle_frames = 52100;
// This and short_history are in 64ths of a sample, like busy_until and burst_start: 12 and 61
// samples.
constexpr uint64_t burst_threshold = 768;
constexpr uint64_t short_history = 3904;

constexpr std::array<uint32_t, 8> rate_base = {0, 32, 64, 128, 256, 512, 1024, 2048};
constexpr std::array<uint32_t, 8> rate_shift = {0, 0, 1, 2, 3, 4, 5, 6};

uint64_t minus_or_zero(uint64_t value, uint64_t amount) {
    return value >= amount ? value - amount : 0;
}

bool voice_keyed(const std::array<uint64_t, 2>& mask, int32_t voice) {
    return (mask[size_t(voice / 64)] >> (voice % 64) & 1) != 0;
}

}  // namespace

// The top three bits of the low byte pick a segment and the low five a place in it, with steps
// that double from segment 2 on. Byte 0x50 gives e = 2, m = 16 and 64 + (16 << 1) = 96.
uint32_t lfo_rate_increment(uint16_t word) {
    const uint32_t e = (word & 0xFFu) / 32;
    const uint32_t m = (word & 0xFFu) % 32;
    return rate_base[e] + (m << rate_shift[e]);
}

void lfo_bank::advance(uint32_t frames) {
    // Unrolled: as a loop, its counting and branch took as many steps as the channel's advance.
#pragma GCC unroll 24
    for (channel& c : channels) c.phase = (c.phase + c.increment * frames) & lfo_phase_mask;
}

uint64_t lfo_bank::apply_due_changes(uint64_t now) {
    // It runs ahead of every sub-block, and nearly always no channel has a change pending: one test of all the
    // deadlines together, unrolled, as the loop's counting would take as many steps as the test.
    uint64_t pending = 0;
#pragma GCC unroll 24
    for (const channel& c : channels) pending |= c.change_deadline;
    if (pending == 0) return no_time;
    uint64_t next = no_time;
    for (channel& c : channels) {
        if (c.change_deadline == 0) continue;
        // A deadline still ahead only lowers the result, at which render_block ends its sub-block;
        // one equal to now is already due.
        if (c.change_deadline > now) {
            next = std::min(next, c.change_deadline);
            continue;
        }
        c.change_deadline = 0;
        c.live_word = c.pending_word;
        c.increment = lfo_rate_increment(c.live_word);
        c.phase = 0;
    }
    return next;
}

float convert_output_sample(float x) {
    if (std::isnan(x)) return 0.0f;
    // 0.1 becomes 838860, then 838860 / 16 = 52428.75, floored to 52428; -0.1 ends at -52429, as
    // the first step cuts toward zero and the second goes down. Inputs from 0.25 up, or below
    // -0.25, saturate.
    const float q = x < -1.0f ? -8388608.0f : std::trunc(std::min(x, 0.99999988f) * 8388608.0f);
    const float v = std::floor(q * 0x1p-23f * 0x1p19f);
    if (v > 131071.0f) return 131071.0f / 131072.0f;
    return std::max(v, -131072.0f) / 131072.0f;
}

namespace {

// Rounds toward zero as trunc does, keeping the sign of a zero result: |x| stays below 2^31.
__m128 truncate_signed(__m128 x) {
    const __m128 sign = _mm_and_ps(x, _mm_set1_ps(-0.0f));
    return _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), sign);
}

// convert_output_sample on four samples: the clamp at -1 stands for the scalar choice of -2^23, the 18-bit step is
// floor(q / 16) with q an integer (exact in float), and a power-of-two scale is exact as a product.
__m128 convert_four(__m128 x) {
    // With x as the first operand, the minimum turns a NaN into 0.99999988, so the integer
    // conversion stays in range; the ordered compare at the end zeroes that lane.
    const __m128 limited = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(0.99999988f)), _mm_set1_ps(-1.0f));
    const __m128 q = truncate_signed(_mm_mul_ps(limited, _mm_set1_ps(8388608.0f)));
    const __m128 z = _mm_mul_ps(_mm_mul_ps(q, _mm_set1_ps(0x1p-23f)), _mm_set1_ps(0x1p19f));
    const __m128 t = truncate_signed(z);
    // Truncation lands above a negative fraction, so one is taken off there: -52428.75 gives
    // -52428, then -52429.
    const __m128 v = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, z), _mm_set1_ps(1.0f)));
    const __m128 saturated = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-131072.0f)), _mm_set1_ps(131071.0f));
    return _mm_and_ps(_mm_mul_ps(saturated, _mm_set1_ps(0x1p-17f)), _mm_cmpord_ps(x, x));
}

BLOCK_LANES_AVX2 __m256 truncate_signed(__m256 x) {
    const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
    return _mm256_or_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(x)), sign);
}

// convert_four on eight samples, step for step.
BLOCK_LANES_AVX2 __m256 convert_eight(__m256 x) {
    const __m256 limited = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(0.99999988f)), _mm256_set1_ps(-1.0f));
    const __m256 q = truncate_signed(_mm256_mul_ps(limited, _mm256_set1_ps(8388608.0f)));
    const __m256 z = _mm256_mul_ps(_mm256_mul_ps(q, _mm256_set1_ps(0x1p-23f)), _mm256_set1_ps(0x1p19f));
    const __m256 t = truncate_signed(z);
    const __m256 v = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, z, _CMP_GT_OQ), _mm256_set1_ps(1.0f)));
    const __m256 saturated = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-131072.0f)), _mm256_set1_ps(131071.0f));
    return _mm256_and_ps(_mm256_mul_ps(saturated, _mm256_set1_ps(0x1p-17f)), _mm256_cmp_ps(x, x, _CMP_ORD_Q));
}

// Every sample eight at a time, the last group masked to the samples there are; gives how many it converted.
BLOCK_LANES_AVX2 int32_t convert_output_wide(const float* in, float gain, float* out, int32_t count) {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, convert_eight(_mm256_mul_ps(g, _mm256_loadu_ps(in + i))));
    if (i == count) return i;
    const __m256i rest = native_fx::first_lanes(count - i);
    // The masked load and store touch no float past count, which matters as convert_output's range
    // ends with its caller's buffer.
    _mm256_maskstore_ps(out + i, rest, convert_eight(_mm256_mul_ps(g, _mm256_maskload_ps(in + i, rest))));
    return count;
}

}  // namespace

void convert_output_samples(const float* in, float gain, float* out, int32_t count) {
    const __m128 g = _mm_set1_ps(gain);
    int32_t i = native_fx::wide_block_lanes_supported() ? convert_output_wide(in, gain, out, count) : 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, convert_four(_mm_mul_ps(g, _mm_loadu_ps(in + i))));
    for (; i < count; ++i) out[i] = convert_output_sample(gain * in[i]);
}

void native_engine::render_block(float* left, float* right, int32_t frames, const float* in_left,
                                 const float* in_right) {
    int32_t done = 0;
    while (done < frames) {
        const uint64_t s = now;
        // Work due at s + 1 is handled before frame s is rendered, so now runs one ahead of the
        // core's clock until the pass ends; mix_block takes the one off again.
        now = s + 1;
        core.clock = s;
        dispatch_due_events();
        core.time_step(now);
        const uint64_t x =
            next_deadline(std::min(lfo_banks[0].apply_due_changes(now), lfo_banks[1].apply_due_changes(now)));
        // With s = 1000 and a deadline of 1010, now is 1001 and nine frames run; the next pass
        // starts at 1009 and sees now = 1010, just as the deadline falls due. The floor of one
        // frame keeps the loop moving and the unsigned difference from wrapping.
        const auto e = x <= now ? 1 : static_cast<int32_t>(std::min<uint64_t>({x - now, uint64_t(frames - done),
                                                                                 uint64_t(max_sub_block)}));
        mix_block(e, left + done, right + done, in_left ? in_left + done : nullptr,
                  in_right ? in_right + done : nullptr);
        now = s + uint64_t(e);
        done += e;
    }
}

uint64_t native_engine::next_deadline(uint64_t lfo_deadline) const {
    uint64_t x = std::min(lfo_deadline, core.next_deadline());
    const auto lower_by_mute = [&](const effect_block& block) {
        // A mute that has run out is skipped; its old time would otherwise hold every sub-block to
        // one frame.
        if (block.mute_until > now) x = std::min(x, block.mute_until);
    };
    lower_by_mute(insertion1_block);
    lower_by_mute(variation_block);
    lower_by_mute(chorus_block);
    for (const insertion_block& insertion : insertion_blocks) lower_by_mute(insertion.block);
    if (midi.count() > 0) x = std::min(x, midi.front().time);
    return x;
}

void native_engine::dispatch_due_events() {
    while (midi.count() > 0 && midi.front().time <= now) {
        const timed_event event = midi.pop();
        dispatch(event);
        if (event.kind == event_kind::note_on) rephase_after_note_on();
    }
}

void native_engine::dispatch(const timed_event& event) {
    if (probe) probe->dispatched(event, now);
    if (event.kind == event_kind::sysex) {
        sysex_from_panel = event.channel == 4 ? 1 : 0;
        prefilter_done = false;
        handle_sysex(midi.body(event));
        sysex_from_panel = 0;
        return;
    }
    // An event the performance channel doesn't take goes on to the parts, and each part receiving
    // on its channel gets it.
    if (performance_mode == 1 && event.channel == performance_channel && handle_performance_control(event)) return;
    for (int32_t p = 0; p < part_count; ++p) {
        if (params.parts[size_t(p)].receive_channel() == event.channel) channel_event(event, p);
    }
}

void native_engine::mix_block(int32_t frames, float* left, float* right, const float* in_left,
                              const float* in_right) {
    tg.render(frames, uint32_t(now - 1), mix_buses[0], mix_buses[1]);
    mix_ad_inputs(frames, in_left, in_right);
    bus.process(frames, mix_buses[0], mix_buses[1], *this, work_left.data(), work_right.data());
    if (probe) probe->mixing(*this, frames);
    // The oscillators move on after the effects have run, and also while the output is off, so
    // their phases keep time through silence.
    for (lfo_bank& bank : lfo_banks) bank.advance(uint32_t(frames));
    if (output_enabled == 0) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    master_eq.process(work_left.data(), work_right.data(), frames);
    convert_output(left, work_left.data(), output_gain[0], dac_hold[0], frames);
    convert_output(right, work_right.data(), output_gain[1], dac_hold[1], frames);
}

void native_engine::mix_ad_inputs(int32_t frames, const float* in_left, const float* in_right) {
    ad_input.mix(frames, in_left, in_right, ad_gains, {ad_parts[0].volume, ad_parts[1].volume}, mix_buses[1]);
}

// The converter runs one frame late: each pass starts with the last frame of the pass before.
void native_engine::convert_output(float* out, const float* work, float gain, float& hold, int32_t frames) {
    // Needs at least one frame, which render_block's sub-block length ensures. With one frame,
    // only the held sample goes out and the new one replaces it.
    out[0] = hold;
    convert_output_samples(work, gain, out + 1, frames - 1);
    hold = convert_output_sample(gain * work[frames - 1]);
}

void native_engine::set_core_tick_grid(uint32_t quarters) {
    core.tick_phase_quarters = quarters;
    // Rounds quarter samples to the nearest sample, halves upward (5 gives 1, 6 gives 2); the last
    // two quarters of the period round up into the next one, hence 0.
    core.tick_offset = quarters >= tick_period_quarters - 2 ? 0 : (quarters + 2) / 4;
    core.tick_grid_valid = 1;
}

// A burst of note-ons keeps the module busy; when it runs past whole tick periods, the tick grid slips with it.
void native_engine::rephase_after_note_on() {
    const int64_t l = core.tick_offset;
    const uint64_t o = core.busy_until;
    const uint64_t m = core.burst_start;
    const int64_t a = m < burst_threshold ? tick_period_quarters : int64_t(4 * (o / 64) + 1800);
    const int64_t b = m < burst_threshold ? tick_period_quarters : int64_t(4 * (m / 64) + 1720);
    // Everything here is in quarter samples, so 441 stands for 110.25 samples. With l = 0, m =
    // 6400 and o = 16000, a is 2800 and b is 2120: 6 - 4 = 2 steps, of which the first is free,
    // leaving u = 1.
    const int64_t t = (a - 4 * l) / tick_samples - (b - 4 * l) / tick_samples;
    const int64_t u = t == 0 ? 0 : t - 1;
    // burst_shift holds the steps already applied, so a later note of the same burst adds only the
    // difference.
    if (u > int64_t(core.burst_shift)) {
        tick_phase = uint32_t((tick_phase + uint64_t(u - core.burst_shift) * tick_samples) % tick_period_quarters);
        core.burst_shift = uint32_t(u);
        set_core_tick_grid(tick_phase);
        // The offset moves forward round a grid of 441: from 400 to 69 is a shift of 110.
        retime_pending(uint32_t((core.tick_offset - l + tick_samples) % tick_samples));
    }
    const uint64_t settle = (core.busy_until + 32) / 64;
    core.keyon_settle_time = settle + 5;
    if (core.tick_grid_valid == 1) {
        const uint64_t floor_time = core.busy_until + 32 < short_history ? 0 : minus_or_zero(settle, 60);
        for (int32_t i = 0; i < voice_count; ++i) {
            voice_slot& v = core.voices[size_t(i)];
            if (!voice_keyed(core.keyed_voices, i) || v.element == nullptr) continue;
            // A key-on still ahead of the settle time counts from its own schedule; others count
            // from their key-on, but no earlier than 60 samples before the settle time.
            const uint64_t base = v.scheduled_keyon_time > settle ? minus_or_zero(v.scheduled_keyon_time, 3)
                                                                  : std::max(minus_or_zero(v.keyon_time, 3), floor_time);
            const uint64_t g = core.grid_phase(i);
            // The first tick at or after base on the voice's own phase: base 1000 with g = 100
            // gives 982, too early, so 1423.
            uint64_t k = base / tick_samples * tick_samples + g;
            if (k < base) k += tick_samples;
            v.pitch_due = k;
            if (v.legato_takeover || v.filter_due == 0) continue;
            const uint64_t next = v.pitch_due + v.filter_offset;
            // The difference may wrap below zero, but adding it wraps back, so the other due times
            // keep their distance from the filter's. Times equal to no_time are left out, as a
            // shift would turn them into real ones.
            const uint64_t d = next - v.filter_due;
            v.filter_due = next;
            v.portamento_due += d;
            if (v.random_pitch_due != no_time) v.random_pitch_due += d;
            if (v.lfo_due != no_time) {
                // Even voices take next when next - g is an odd multiple of 441, odd voices when
                // it is an even one; otherwise they wait a tick. For next = 1423 and g = 100 that
                // is 3 ticks, so an even voice stays and an odd one goes to 1864.
                const uint64_t parity = i % 2 == 0 ? tick_samples : 2 * tick_samples;
                v.lfo_due = (next + parity - g) % (2 * tick_samples) == 0 ? next : next + tick_samples;
            }
        }
    }
    // Cleared even when the grid isn't valid, so each call realigns only voices keyed since the
    // last.
    core.keyed_voices = {0, 0};
}

void native_engine::retime_pending(uint32_t v) {
    const uint64_t settle = (core.busy_until + 32) / 64;
    for (scheduled_keyon& entry : core.scheduled) {
        // Key-ons up to the settle time keep their place; only later ones slip with the grid.
        if (entry.time > settle) entry.time += v;
    }
    for (voice_slot& slot : core.voices) {
        if (slot.element == nullptr) continue;
        if (slot.scheduled_keyon_time > settle) slot.scheduled_keyon_time += v;
        slot.filter_due += v;
        slot.pitch_due += v;
        slot.portamento_due += v;
        if (slot.lfo_due != no_time) slot.lfo_due += v;
        if (slot.random_pitch_due != no_time) slot.random_pitch_due += v;
    }
}

// Moves the grid by n steps of 441 quarter samples and returns the resulting shift in whole
// samples, 0 to 440. Unlike the note-on path it leaves burst_shift alone.
uint32_t native_engine::rephase_ticks(uint32_t n) {
    const uint32_t old_offset = core.tick_offset;
    tick_phase = uint32_t((uint64_t(n) * tick_samples + tick_phase) % tick_period_quarters);
    set_core_tick_grid(tick_phase);
    const uint32_t v = (core.tick_offset - old_offset + tick_samples) % tick_samples;
    retime_pending(v);
    return v;
}

// Takes waiting words without regard to their deadlines, then puts every channel where it would be
// after 52100 frames from phase 0: an increment of 100 gives 5210000, masked to 1015696.
void native_engine::flush_lfo_banks() {
    chorus_reapplied = 0;
    for (lfo_bank& bank : lfo_banks) {
        for (lfo_bank::channel& c : bank.channels) {
            if (c.change_deadline != 0) {
                c.change_deadline = 0;
                c.live_word = c.pending_word;
                c.increment = lfo_rate_increment(c.live_word);
            }
            c.phase = 0;
        }
        bank.advance(power_on_settle_frames);
    }
}

}  // namespace smu2000
