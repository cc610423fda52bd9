/*
 * Runs two voice generators and their effect units in blocks of 32 samples and writes the sum of
 * both units, scaled by a smoothed gain, into the left and right rings. A timed register write
 * first renders up to its time and then takes effect, so samples before it keep the old setting.
 * The sample clock drives everything: it places a block in the rings, dates the voice-end events
 * and decides how much is still to render. When nothing sounds, a block takes a short path that
 * writes silence but still moves the gain and the clock.
 */
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"

namespace {

// The gain follows its target by a fixed fraction per sample; the factor then removes a small floor so that
// the last few attenuation steps fade to true silence.
const float kGainRate = std::bit_cast<float>(0x3B7947E2u);
const float kGainFloor = std::bit_cast<float>(0xBC7382DFu);
const float kGainScale = std::bit_cast<float>(0x3F81EE5Fu);
// Within this distance the gain lands exactly on its target, which the equality test in
// write_output depends on.
constexpr float kGainSnap = 1.0f / 65536.0f;

// Drops the top 8 bits and extends bit 23, so 0x800000 becomes -8388608.
int32_t sign_extend24(int32_t value) {
    return int32_t(uint32_t(value) << 8) >> 8;
}

using WriteEffect = void (*)(Cm32pSound&, PdspUnit&, const Cm32pRegisterWrite&);

// Only the mode flag has an effect; a write to another flag index leaves the unit and its
// quiet_count alone.
void write_flags(Cm32pSound&, PdspUnit& unit, const Cm32pRegisterWrite& w) {
    if (w.index != kCm32pFlagMode) return;
    unit.mode = uint8_t(w.value);
    unit.quiet_count = 0;
}

void write_register(Cm32pSound&, PdspUnit& unit, const Cm32pRegisterWrite& w) {
    // The index wraps at 32, so 33 writes register 1.
    unit.registers[w.index & 31] = sign_extend24(w.value);
    unit.quiet_count = 0;
}

void write_step(Cm32pSound&, PdspUnit& unit, const Cm32pRegisterWrite& w) {
    cm32p_dsp_write_step(unit, w.index, uint32_t(w.value) & 0x3FFFF);
}

void write_nothing(Cm32pSound&, PdspUnit&, const Cm32pRegisterWrite&) {}

void write_output_level(Cm32pSound& sound, PdspUnit&, const Cm32pRegisterWrite& w) {
    sound.output_level = uint8_t(w.value);
}

// Indexed by the write's kind, so the order must match the kCm32pWrite constants; kinds 3 and 4
// are accepted without effect.
constexpr std::array<WriteEffect, 6> kWriteEffects = {write_flags,   write_register, write_step,
                                                      write_nothing, write_nothing,  write_output_level};

// Having no voice keyed is not enough: a unit that is not yet idle keeps blocks rendering in full.
bool idle(Cm32pSound& s) {
    return s.generators[0].key_on == 0 && s.generators[1].key_on == 0 && pdsp_is_idle(s.dsp[0]) &&
           pdsp_is_idle(s.dsp[1]);
}

void render_idle_block(Cm32pSound& s, size_t at) {
    for (PdspUnit& unit : s.dsp) pdsp_latch_idle_run(unit, kCm32pBlock);
    std::fill_n(s.ring_left.begin() + ptrdiff_t(at), kCm32pBlock, 0.0f);
    std::fill_n(s.ring_right.begin() + ptrdiff_t(at), kCm32pBlock, 0.0f);
    // The gain keeps moving through silence, so a later block starts from the same gain as if this
    // one had been rendered.
    for (int i = 0; i < kCm32pBlock; ++i) s.output_gain = cm32p_gain_step(s.output_gain, s.output_level);
    s.idle_samples += kCm32pBlock;
}

void write_output(Cm32pSound& s, size_t at) {
    const float target = float(s.output_level) / -255.0f + 1.0f;
    // An exact comparison works because cm32p_gain_step returns this same expression once it is
    // close enough. A settled gain then needs only one factor for the block.
    const bool steady = s.output_gain == target;
    float factor = cm32p_gain_factor(s.output_gain);
    for (int i = 0; i < kCm32pBlock; ++i) {
        if (!steady) {
            s.output_gain = cm32p_gain_step(s.output_gain, s.output_level);
            factor = cm32p_gain_factor(s.output_gain);
        }
        const PdspOutputRecord& a = s.dsp_output[0][size_t(i)];
        const PdspOutputRecord& b = s.dsp_output[1][size_t(i)];
        // No wrap is needed inside a block: the clock is a multiple of 32 and so is the ring size.
        s.ring_left[at + size_t(i)] = float(a[2] + b[2]) * factor;
        s.ring_right[at + size_t(i)] = float(a[0] + b[0]) * factor;
    }
}

}  // namespace

void cm32p_write_list_add(Cm32pWriteList& list, uint8_t kind, uint8_t index, int32_t value) {
    if (list.count < list.records.size()) {
        list.records[list.count++] = {kind, index, value};
    } else if (list.dropped) {
        ++*list.dropped;
    }
}

float cm32p_gain_step(float gain, uint8_t output_level) {
    // Level 0 gives 1, 51 gives about 0.8 and 255 gives 0.
    const float target = float(output_level) / -255.0f + 1.0f;
    if (std::fabs(target - gain) < kGainSnap) return target;
    return (target - gain) * kGainRate + gain;
}

float cm32p_gain_factor(float gain) {
    return std::clamp((gain + kGainFloor) * kGainScale, 0.0f, 1.0f);
}

std::unique_ptr<Cm32pSound> cm32p_sound_create(std::span<const uint8_t> wave_space) {
    auto sound = std::make_unique<Cm32pSound>();
    // The wave space must be set before the reset, which preloads loop deltas from it. Only a span
    // is kept, so the caller's bytes must outlive the sound.
    for (Cm32pPcmGenerator& g : sound->generators) g.wave_space = wave_space;
    sound->ring_left.assign(kCm32pRingSize, 0.0f);
    sound->ring_right.assign(kCm32pRingSize, 0.0f);
    cm32p_sound_reset(*sound);
    // Reset leaves the output muted; a new sound starts at full level instead, so these two lines
    // must follow it.
    sound->output_level = 0;
    sound->output_gain = 1.0f;
    return sound;
}

void cm32p_sound_reset(Cm32pSound& s) {
    for (Cm32pPcmGenerator& g : s.generators) cm32p_generator_reset(g);
    for (PdspUnit& unit : s.dsp) pdsp_unit_init(unit);
    s.output_level = 255;
    s.output_gain = 0.0f;
    s.voice_samples = s.block_samples = s.idle_samples = s.input_bytes_dropped = 0;
    s.max_lag = 0;
    s.sample_clock = s.read_time = 0;
    s.event_mask = s.second_event_mask = s.watch_mask = s.pending_event_mask = s.second_event_due = 0;
    std::fill(s.ring_left.begin(), s.ring_left.end(), 0.0f);
    std::fill(s.ring_right.begin(), s.ring_right.end(), 0.0f);
    for (auto& input : s.dsp_input) input.fill(0);
    for (auto& output : s.dsp_output) output.fill(PdspOutputRecord{});
}

void cm32p_render_block(Cm32pSound& s) {
    const size_t at = s.sample_clock & kCm32pRingMask;
    // An idle block returns before the event masks are touched, so voice ends from the last
    // rendered block stay in second_event_mask.
    if (idle(s)) {
        render_idle_block(s, at);
        s.sample_clock += kCm32pBlock;
        return;
    }
    const uint32_t ended0 = cm32p_render_voices(s.generators[0], s.dsp_input[0]);
    const uint32_t ended1 = cm32p_render_voices(s.generators[1], s.dsp_input[1]);
    // Ends from the previous rendered block move on before this block's replace them, so none are
    // lost.
    s.event_mask |= s.second_event_mask;
    s.second_event_mask = uint64_t(ended1) << 32 | ended0;
    s.second_event_due = s.sample_clock + kCm32pBlock;
    if (s.observer && s.second_event_mask) {
        s.observer->voices_ended(s.sample_clock * kCm32pUnitsPerSample + kCm32pBlock * kCm32pUnitsPerSample,
                                 kCm32pVoicesEndedCode, ended0);
    }
    s.voice_samples +=
        uint64_t(kCm32pBlock) * uint64_t(std::popcount(s.generators[0].key_on) + std::popcount(s.generators[1].key_on));
    s.block_samples += kCm32pBlock;
    for (size_t u = 0; u < s.dsp.size(); ++u) {
        const uint32_t done =
            pdsp_process(s.dsp[u], kCm32pBlock, s.dsp_input[u], s.dsp_output[u], s.generators[u].audible);
        // If the unit did not process the whole block, its output is replaced by silence rather
        // than mixed from stale records.
        if (done != kCm32pBlock) s.dsp_output[u].fill(PdspOutputRecord{});
    }
    write_output(s, at);
    s.sample_clock += kCm32pBlock;
}

void cm32p_sound_catch_up(Cm32pSound& s, uint64_t time) {
    // Time 5000 is sample 40, which rounds up to 64, while time 4000 is sample 32 and stays at 32.
    // If the clock already stands at 128, a due point of 64 records a lag of 64.
    const uint64_t due = (time / kCm32pUnitsPerSample + 31) & ~uint64_t(31);
    if (s.sample_clock > due) s.max_lag = std::max(s.max_lag, uint32_t(std::min<uint64_t>(s.sample_clock - due, ~0u)));
    while (s.sample_clock < due) cm32p_render_block(s);
}

void cm32p_sound_write(Cm32pSound& s, uint64_t time, uint32_t code, const Cm32pRegisterWrite& w, int unit) {
    cm32p_sound_catch_up(s, time);
    unit &= 1;
    // A kind beyond the table changes nothing, though the observer still hears of it for unit 0.
    if (w.kind < kWriteEffects.size()) kWriteEffects[w.kind](s, s.dsp[size_t(unit)], w);
    if (unit == 0 && s.observer) s.observer->register_written(time, code, w);
}
