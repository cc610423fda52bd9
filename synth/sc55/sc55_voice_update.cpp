/*
 * Advances the active voices by the elapsed periods and writes the results to the generator. For
 * each sounding voice tickVoice takes in the part's values, applies a pending release, then steps
 * amplitude envelope, modulation, filter, pitch and level. A voice whose amplitude envelope runs
 * out is marked ended at once, a damped one when it is no longer audible;
 * sc55_free_finished_voices then returns both to the note table. A failing step sets voice_failed
 * and ends the pass.
 */
#include "synth/sc55/sc55_voice_update.hpp"

#include <algorithm>

#include "synth/sc55/sc55_controller.hpp"
#include "synth/sc55/sc55_voice_start.hpp"

namespace {

constexpr uint16_t kHold = 0xFF00;
constexpr uint16_t kDampControl = 0x00B6;
constexpr int32_t kAudibleBits = 0x7FFF0;
constexpr uint16_t kFilterRelease = 12;
constexpr uint16_t kPitchRelease = 12;

bool pendingStart(const Sc55VoiceControl& v, uint32_t voice) {
    return ((v.pending_voices[voice >> 5] >> (voice & 31)) & 1) != 0;
}

// Both ramps must be above silence, as either one at zero mutes the voice. The mask drops the low
// four bits, so a ramp value of 15 already counts as silent.
bool audible(const Sc55Generator& g, uint32_t voice) {
    if (voice >= g.voice_limit || !sc55_voice_active(g, voice)) return false;
    const Sc55Voice& v = g.voices[voice];
    return v.running == 1 && (v.amp.current & kAudibleBits) != 0 && (v.level.current & kAudibleBits) != 0;
}

// The envelope's level follows the generator's level ramp, which may not have reached its target yet.
void readBackLevel(Sc55VoiceState& s, const Sc55Generator& g, uint32_t voice) {
    if (s.tva.control == kHold || voice >= g.voice_limit) return;
    const Sc55Voice& v = g.voices[voice];
    const bool running = sc55_voice_active(g, voice) && v.running == 1;
    // Scales the 19-bit ramp value to the envelope's 16 bits with the lowest bit clear: 0x7FFFF
    // becomes 0xFFFE. A voice that is not running reads as 0.
    s.tva.level = running ? uint16_t((v.level.current >> 3) & 0xFFFE) : uint16_t(0);
}

void releaseAmplitude(Sc55TvaEnvelope& e) {
    // A release in segment 0 has no level to fall from: a voice with a delay ends outright, one
    // without moves on to segment 1.
    if (e.segment == 0) {
        e.segment = e.delay_rate != 0 ? kSc55TvaEnded : 1;
        return;
    }
    // A voice already releasing or ended is left alone, so a second release does not restart the
    // fall.
    if (e.segment >= kSc55TvaRelease) return;
    e.segment = kSc55TvaRelease;
    e.segment_time = e.times[4];
    e.start_level = uint8_t(e.level >> 8);
    e.target_level = 0;
    e.position = 0;
}

void releaseFilter(Sc55TvfEnvelope& e, bool delayed) {
    // A voice still in its delay only changes stage; otherwise the release segment starts from the
    // filter's present value, which avoids a jump.
    if (delayed) {
        e.stage = 22;
        return;
    }
    Sc55LinearSegment& s = e.segment;
    s.start = s.value;
    s.target = e.release_level;
    s.time = e.release_time;
    s.position = 0;
    s.carry = 0;
    e.stage = kFilterRelease;
}

void releasePitch(Sc55PitchEnvelope& e) {
    e.stage = kPitchRelease;
    e.from = e.value;
    e.to = e.level_release;
    e.rate = e.durations[3];
    // 2 marks a falling segment; a rising or level one gets 0.
    e.falling = e.to < e.from ? 2 : 0;
    e.position = 0;
    e.carry = 0;
}

void applyRelease(Sc55VoiceState& s) {
    s.release_pending = 0;
    // Has to be read before releaseAmplitude, which changes the segment it depends on.
    const bool delayed = s.tva.segment == 0 && s.tva.delay_rate != 0;
    releaseAmplitude(s.tva);
    releaseFilter(s.tvf, delayed);
    if (!delayed) releasePitch(s.pitch_env);
}

void endVoice(Sc55Controller& c, Sc55VoiceState& s, uint32_t voice) {
    s.state_code = kSc55CodeEnded;
    c.voice_control.note_table.voice_loudness[voice] = 0;
    if (voice >= c.generator->voice_limit) return;
    // The slot counts as ended from here on, while the generator's level ramp is still sent down
    // to zero.
    Sc55Ramp& ramp = c.generator->voices[voice].level;
    sc55_ramp_set_control(ramp, kDampControl);
    ramp.target = 0;
    ramp.step = 0x2C00;
    ramp.shift = 4;
    ramp.tick_mask = 0;
    ramp.linear = 0;
}

void refreshLevelInputs(Sc55VoiceState& s, const Sc55VoicePartValues& values) {
    const bool rhythm = values.is_rhythm == 1;
    // Only rhythm parts have a level per key; for others that input is 0.
    s.amp.levels = {values.level, values.expression, values.master_volume, rhythm ? values.key_level : uint8_t(0)};
    s.level_bytes[1] = values.pan;
    s.level_bytes[2] = values.master_pan;
    s.level_bytes[3] = values.chorus_send;
    s.level_bytes[4] = values.reverb_send;
    s.time_sensitivity = {values.attack, values.decay, values.release_2};
}

bool filterStep(Sc55VoiceState& s, const Sc55SoundTables& t, uint32_t periods) {
    const uint32_t r =
        sc55_filter_envelope_step(s.tvf, s.tvf_disabled != 0, s.tvf_params.time_factors, t.env_time_table, periods);
    if (r == 0) return false;
    // 0 is a failure and 2 asks for a new filter target; with other results the last target stays
    // in force.
    if (r != 2) return true;
    const uint32_t rate = std::min<uint32_t>(s.tvf.segment.step, 8);
    if (!sc55_tvf_target(s.tvf_target, s.tvf.segment.value, s.tvf_params, rate, t.tvf_maps).valid) return false;
    s.filter_q = s.tvf_target.resonance & 0x7F;
    return true;
}

bool pitchStep(Sc55VoiceState& s, const Sc55Controller& c, uint32_t periods) {
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    const Sc55PitchContext context{&s.pitch_modulation, s.portamento,       t.portamento_rate_table,
                                   s.pitch.root_pitch,  s.frequency_offset, {c.pitch_coarse, c.pitch_fine}};
    return sc55_pitch_env_advance(s.pitch_env, periods, false, context) != 0;
}

// kHold means no new ramp setting, so the generator's ramp runs on undisturbed.
void writeRamp(Sc55Ramp& ramp, uint16_t control) {
    if (control != kHold) sc55_ramp_set_control(ramp, control);
}

void writeGenerator(Sc55Generator& g, const Sc55VoiceState& s, uint32_t voice) {
    if (voice >= g.voice_limit) return;
    Sc55Voice& v = g.voices[voice];
    g.pitch_steps[voice] = s.pitch_env.step;
    writeRamp(v.amp, s.level.control);
    writeRamp(v.level, s.tva.control);
    if (s.tvf_disabled == 0) writeRamp(v.cutoff, s.tvf_target.control);
    // Each 16-bit word packs two amounts, and the second word is unpacked low byte first: gains
    // 0x5040 and sends 0x1234 give 0x50, 0x40, 0x34, 0x12.
    v.sends = {uint32_t(s.level.gains >> 8), uint32_t(s.level.gains & 0xFF), uint32_t(s.level.sends & 0xFF),
               uint32_t(s.level.sends >> 8)};
    v.filter_q = s.filter_q;
}

// The controllers' amounts and both LFOs, distributed into the pitch, filter and amplitude inputs.
bool modulate(Sc55Controller& c, Sc55VoiceState& s, uint32_t voice, uint32_t periods) {
    Sc55VoiceControl& v = c.voice_control;
    const Sc55PartControls& controls = c.part_controls[s.part];
    const Sc55ControllerAmounts a =
        sc55_controller_amounts(controls.poly_pressure[s.key], controls.blocks[0], controls.outputs);
    const Sc55LfoTables tables = sc55_controller_lfo_tables(c);
    Sc55Lfo& lfo1 = v.lfo1[voice];
    Sc55Lfo& lfo2 = v.lfo2[voice];
    const Sc55VoiceVibrato& vibrato = v.voice_vibrato[voice];
    // Both values must be 0..127; the OR tests the top bit of the two at once.
    if ((vibrato.rate | vibrato.depth) & 0x80) return false;
    // 64 is the neutral rate: vibrato 70 with parameter 50 gives 70 + 50 - 64 = 56.
    lfo1.rate_index = uint8_t(std::clamp(int32_t(vibrato.rate) + lfo1.rate_parameter - 64, 0, 127));
    lfo1.rate_offset = a[3];
    lfo2.rate_offset = a[4];
    // Uses the state code tickVoice has just computed, so the amplitude envelope must step before
    // this.
    lfo1.stage = lfo2.stage = s.state_code;
    if (!sc55_lfo_tick(lfo1, periods, tables, *c.generator) || !sc55_lfo_tick(lfo2, periods, tables, *c.generator)) {
        return false;
    }
    // In both LFOs current[0] is the filter depth, current[1] the amplitude depth and current[2]
    // the pitch depth. Controller amounts 0 to 2 act on pitch, filter and amplitude directly, 3
    // and 4 on the LFO rates, 5 to 10 on the LFO depths.
    s.pitch_modulation.controller = a[0];
    s.pitch_modulation.lfo1_depth = lfo1.current[2];
    s.pitch_modulation.lfo1_controller_depth = a[9];
    s.pitch_modulation.lfo1_output = lfo1.output;
    s.pitch_modulation.lfo2_depth = lfo2.current[2];
    s.pitch_modulation.lfo2_controller_depth = a[10];
    s.pitch_modulation.lfo2_output = lfo2.output;
    Sc55TvfParams& f = s.tvf_params;
    f.controller = a[1];
    f.lfo1_depth = lfo1.current[0];
    f.lfo1_controller_depth = a[7];
    f.lfo1_output = lfo1.output;
    f.lfo2_depth = lfo2.current[0];
    f.lfo2_controller_depth = a[8];
    f.lfo2_output = lfo2.output;
    s.amp.controller = a[2];
    s.amp.lfo1_depth = lfo1.current[1];
    s.amp.lfo1_controller_depth = a[5];
    s.amp.lfo1_output = lfo1.output;
    s.amp.lfo2_depth = lfo2.current[1];
    s.amp.lfo2_controller_depth = a[6];
    s.amp.lfo2_output = lfo2.output;
    return true;
}

// 0 failure, 1 the voice finished, 2 it sounds on.
uint32_t tickVoice(Sc55Controller& c, Sc55VoiceState& s, uint32_t voice, uint32_t periods) {
    Sc55VoiceControl& v = c.voice_control;
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    refreshLevelInputs(s, v.voice_part_values[voice]);
    // Applied before the envelope step, so the release already counts for this tick's periods.
    if (s.release_pending != 0) {
        readBackLevel(s, *c.generator, voice);
        applyRelease(s);
    }
    const std::array<uint8_t, 3>& k = s.time_sensitivity;
    if (!sc55_amp_envelope_step(s.tva, periods, k[0], k[1], k[2], t.env_time_table)) return 0;
    s.state_code = sc55_tva_state_code(s.tva);
    if (s.state_code > kSc55CodeSounding) {
        endVoice(c, s, voice);
        return 1;
    }
    if (!modulate(c, s, voice, periods) || !filterStep(s, t, periods) || !pitchStep(s, c, periods)) return 0;
    if (!sc55_level_step(s.level, sc55_amplitude(s.amp), s.level_bytes, t.pan_table)) return 0;
    // The top byte of the level, capped so that 0xFF is not stored: 0xFF00 gives 254.
    v.note_table.voice_loudness[voice] = uint8_t(std::min(s.tva.level >> 8, 254));
    // Comes last, so a step that fails above returns before this tick's ramps are written.
    writeGenerator(*c.generator, s, voice);
    return 2;
}

}  // namespace

// The generator's answer tells which ramp carries the fade, and the state code records it.
// sc55_update_voices then stops ticking the voice and waits for silence.
void sc55_damp_voice_state(Sc55Controller& c, uint32_t voice) {
    Sc55VoiceState& s = c.voice_control.voice_slots[voice];
    const bool amp = sc55_damp_generator_voice(*c.generator, voice);
    s.state_code = amp ? kSc55CodeDampAmp : kSc55CodeDampLevel;
    c.voice_control.note_table.voice_loudness[voice] = 0;
}

uint32_t sc55_update_voices(Sc55Controller& c, uint32_t periods) {
    Sc55VoiceControl& v = c.voice_control;
    if (sc55_controller_stopped(c)) return kSc55UpdateFailed;
    if (c.sound_data == nullptr || *c.sound_data == nullptr) return kSc55UpdateFailed;
    // Tested after the stopped state, so a stopped controller reports failure even for zero
    // periods.
    if (periods == 0) return kSc55UpdateNothing;
    for (uint32_t voice = 128; voice-- > 0;) {
        Sc55VoiceState& s = v.voice_slots[voice];
        if (s.active == 0 || pendingStart(v, voice) || s.state_code == kSc55CodeEnded) continue;
        // Past sounding but not ended means damped: the envelopes stand still and only the
        // generator's fade is watched.
        if (s.state_code > kSc55CodeSounding) {
            if (!audible(*c.generator, voice)) s.state_code = kSc55CodeEnded;
            continue;
        }
        if (tickVoice(c, s, voice, periods) == 0) {
            v.voice_failed = 1;
            return kSc55UpdateFailed;
        }
    }
    // Runs after the walk, so a voice that ended in this call can also be freed in it.
    return sc55_free_finished_voices(c) ? kSc55UpdateDone : kSc55UpdateFailed;
}

bool sc55_free_finished_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // Freeing waits while a note or part commands are pending; ended voices stay active until a
    // later call.
    if (v.pending_note.active != 0 || v.command_count != 0) return true;
    // Works on a copy stored back only at the end, so a failure halfway leaves the note table as
    // it was.
    Sc55NoteTable table = v.note_table;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        Sc55VoiceState& s = v.voice_slots[voice];
        if (s.active == 0 || s.state_code != kSc55CodeEnded || pendingStart(v, voice)) continue;
        s.active = 0;
        const Sc55VoiceSlot& slot = table.voices[voice];
        // The slot may be free already or belong to another note by now; freeing it then would
        // take the voice from its new owner.
        if (slot.state == kSc55FreeSlot || slot.note != s.note || slot.part != s.part) continue;
        if (!sc55_free_voice(table, uint8_t(voice), s.note, s.part, false)) {
            v.voice_failed = 1;
            return false;
        }
    }
    v.note_table = table;
    return true;
}
