/*
 * Runs the voice update as a state machine that can stop and resume. sc55_update_voices starts a
 * cycle or picks up a waiting one, runCycle repeats runPass, and runPass calls groupStep until the
 * group in hand is done. All progress lives in group_scan and finished_voice, so a waiting cycle
 * goes on where it stopped. The controller amounts and LFOs come first because distribute feeds
 * them to the filter, pitch and level of each member, and the members' new values reach the
 * generator together at the end. A voice that ends is parked in finished_voice and freed before
 * another group is taken.
 */
#include "synth/sc55/voices/sc55_voice_update.hpp"

#include <algorithm>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/voices/sc55_voice_pitch_or_damp.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"

namespace {

constexpr uint16_t kHold = 0xFF00;
constexpr uint16_t kDampControl = 0x00B6;
// A ramp value below 16 counts as silent: 15 has none of these bits, 16 has the lowest.
constexpr int32_t kAudibleBits = 0x7FFF0;
constexpr uint16_t kFilterRelease = 12;
constexpr uint16_t kPitchRelease = 12;
// One above kLastSelectable, so nextVoice passes over a voice that carries this code.
constexpr uint16_t kNotInUse = 18;
constexpr uint16_t kLastSelectable = 17;
constexpr uint8_t kDone = 0xFF;
constexpr uint8_t kNoVoice = 0x80;

enum StepAnswer { kStepFailed, kStepContinue, kStepGroupDone, kStepAllDone };
// The answers of runPass: after kPassGroupDone runCycle goes straight on to another pass, while
// the other three end the call.
enum PassAnswer : uint32_t { kPassFailed = 4, kPassGroupDone = 2, kPassAllDone = 3, kPassWait = 5 };
enum GroupState : uint32_t { kSelect, kFirstLfo, kCopyLfo, kRelease, kTick, kWrite };

bool pendingStart(const Sc55VoiceControl& v, uint32_t voice) {
    // The set holds 32 voices to a word: voice 37 is bit 5 of word 1.
    return ((v.pending_voices[voice >> 5] >> (voice & 31)) & 1) != 0;
}

// Both LFO records mirror their voice's state code: LFO sharing follows only partners that still sound.
void setLfoStages(Sc55VoiceControl& v, uint32_t voice, uint16_t code) {
    v.lfo1[voice].stage = v.lfo2[voice].stage = code;
}

// The code by which a cycle selects a voice: its state code, or 18 for a voice not in use or still being
// started, which is also no partner to share an LFO with.
uint16_t selectionCode(const Sc55VoiceControl& v, uint32_t voice) {
    const Sc55VoiceState& s = v.voice_slots[voice];
    return s.active != 0 && !pendingStart(v, voice) ? s.state_code : kNotInUse;
}

void mirrorStateCodes(Sc55VoiceControl& v) {
    for (uint32_t voice = 0; voice < 128; ++voice) setLfoStages(v, voice, selectionCode(v, voice));
}

void markUpdated(Sc55VoiceControl& v, uint32_t voice) {
    v.updated_voices[voice >> 5] |= uint32_t(1) << (voice & 31);
}

// The envelope's level follows the generator's level ramp, which may not have reached its target yet.
void readBackLevel(Sc55VoiceState& s, const Sc55Generator& g, uint32_t voice) {
    // With the hold word no ramp was sent to the generator, so the envelope's own level still
    // stands.
    if (s.tva.control == kHold || voice >= g.voice_limit) return;
    const Sc55Voice& v = g.voices[voice];
    const bool running = sc55_voice_active(g, voice) && v.running == 1;
    // The shift brings the ramp value to the envelope's 16-bit scale: 0x7FFF0 becomes 0xFFFE. A
    // voice that is not running counts as silent, so its release starts from 0.
    s.tva.level = running ? uint16_t((v.level.current >> 3) & 0xFFFE) : uint16_t(0);
}

void releaseAmplitude(Sc55TvaEnvelope& e) {
    if (e.segment == 0) {
        // Released during its delay, a voice with a running delay ends without having sounded. A
        // delay rate of 0 never ends the delay by itself, so there the release is what starts
        // segment 1.
        e.segment = e.delay_rate != 0 ? kSc55TvaEnded : 1;
        return;
    }
    // A second release must not restart the fall or bring back a voice that has ended.
    if (e.segment >= kSc55TvaRelease) return;
    e.segment = kSc55TvaRelease;
    e.segment_time = e.times[4];
    // Segment levels are 8 bits wide, so a level of 0x9A40 falls from 0x9A. Starting at the
    // present level lets a release begin in the middle of any segment.
    e.start_level = uint8_t(e.level >> 8);
    e.target_level = 0;
    e.position = 0;
}

void releaseFilter(Sc55TvfEnvelope& e, bool delayed) {
    if (delayed) {
        // Stage 22 only repeats its target, which is enough because the amplitude envelope ends
        // this voice in the same release.
        e.stage = 22;
        return;
    }
    Sc55LinearSegment& s = e.segment;
    // The fall begins at the value reached so far, not at the old segment's target, so the filter
    // does not jump.
    s.start = s.value;
    s.target = e.release_level;
    s.time = e.release_time;
    s.position = 0;
    s.carry = 0;
    e.stage = kFilterRelease;
}

void releasePitch(Sc55PitchEnvelope& e) {
    e.stage = kPitchRelease;
    // As with the filter, the release runs from the current value, and position and carry restart
    // with it.
    e.from = e.value;
    e.to = e.level_release;
    e.rate = e.durations[3];
    e.falling = e.to < e.from ? 2 : 0;
    e.position = 0;
    e.carry = 0;
}

void applyRelease(Sc55VoiceState& s) {
    s.release_pending = 0;
    // This has to be read before releaseAmplitude, which moves the segment on from 0. A voice
    // whose delay rate is 0 is not counted as delayed: its amplitude starts while its filter and
    // pitch go into their release.
    const bool delayed = s.tva.segment == 0 && s.tva.delay_rate != 0;
    releaseAmplitude(s.tva);
    releaseFilter(s.tvf, delayed);
    if (!delayed) releasePitch(s.pitch_env);
}

void refreshLevelInputs(Sc55VoiceState& s, const Sc55VoicePartValues& values) {
    const bool rhythm = values.is_rhythm == 1;
    // Only a rhythm part has a key level, and other parts pass 0 in its place. Of the level bytes,
    // the voice pan and the key entries are not touched here and keep their earlier values.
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
    // Answer 1 means there is no new envelope value, so the last filter target and filter_q stay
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
    const uint32_t result = sc55_pitch_env_advance(s.pitch_env, periods, false, context);
    // Only answer 2 brings a new pitch. Answer 0 is the failure, and with other answers the voice
    // keeps the pitch it has.
    if (result == 2) sc55_voice_take_pitch(s);
    return result != 0;
}

void writeRamp(Sc55Ramp& ramp, uint16_t control) {
    // A held ramp is left to run on undisturbed. Writing the hold word would reach
    // sc55_ramp_set_control as if it were a new target.
    if (control != kHold) sc55_ramp_set_control(ramp, control);
}

void writeGenerator(Sc55Generator& g, const Sc55VoiceState& s, uint32_t voice) {
    // Voice numbers go up to 127, but the generator may run fewer, and those above its limit have
    // nothing to write to.
    if (voice >= g.voice_limit) return;
    Sc55Voice& v = g.voices[voice];
    g.pitch_steps[voice] = s.pitch_step;
    writeRamp(v.amp, s.level.control);
    writeRamp(v.level, s.tva.control);
    if (s.tvf_disabled == 0) writeRamp(v.cutoff, s.tvf_target.control);
    // The generator takes left gain, right gain, reverb and chorus in this order, while the packed
    // sends word has chorus in its high byte.
    v.sends = {uint32_t(s.level.gains >> 8), uint32_t(s.level.gains & 0xFF), uint32_t(s.level.sends & 0xFF),
               uint32_t(s.level.sends >> 8)};
    v.filter_q = s.filter_q;
}

// The level ramp falls quickly to silence; the voice waits in `finished_voice` for its note to be freed.
void endVoice(Sc55Controller& c, Sc55VoiceState& s, uint32_t voice) {
    Sc55VoiceControl& v = c.voice_control;
    sc55_unlink_voice_pair(v.note_table, voice);
    v.note_table.voice_loudness[voice] = 0;
    s.state_code = kSc55CodeEnded;
    // One place is enough: a finishing voice ends its group, and runPass frees it or waits before
    // it takes another group.
    if (v.finished_voice >= 128) v.finished_voice = uint8_t(voice);
    if (voice >= c.generator->voice_limit) return;
    Sc55Ramp& ramp = c.generator->voices[voice].level;
    sc55_ramp_set_control(ramp, kDampControl);
    // These fields are written after the control word so that they have the last say on how the
    // ramp falls.
    ramp.target = 0;
    ramp.step = 0x2C00;
    ramp.shift = 4;
    ramp.tick_mask = 0;
    ramp.linear = 0;
}

// The current level of the ramp that a quick damp pulls down (0 for a voice the generator does not run).
int32_t dampedLevel(const Sc55Generator& g, uint32_t voice, uint16_t code) {
    if (voice >= g.voice_limit || !sc55_voice_active(g, voice) || g.voices[voice].running != 1) return 0;
    const Sc55Voice& v = g.voices[voice];
    return (code == kSc55CodeDampAmp ? v.amp : v.level).current;
}

// A voice that no longer sounds: `ended` when its envelope is over; otherwise only a quick damp that has
// fallen silent ends it, and one still audible keeps its fading loudness for stealing.
void finishVoice(Sc55Controller& c, uint32_t voice, bool ended) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceState& s = v.voice_slots[voice];
    if (ended) {
        endVoice(c, s, voice);
    } else if (s.state_code == kSc55CodeDampAmp || s.state_code == kSc55CodeDampLevel) {
        const int32_t current = dampedLevel(*c.generator, voice, s.state_code);
        if ((current & kAudibleBits) == 0) {
            endVoice(c, s, voice);
        } else {
            // The shift turns the ramp value into a loudness byte: 0x40000 gives 128. The cap
            // keeps the highest values at 254.
            v.note_table.voice_loudness[voice] = uint8_t(std::min(current >> 11, 254));
        }
    }
    setLfoStages(v, voice, s.state_code);
    markUpdated(v, voice);
}

bool freeFinishedVoice(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    const uint8_t voice = v.finished_voice;
    // The place is emptied first, so each return below leaves it open for the next voice that
    // ends.
    v.finished_voice = kNoVoice;
    Sc55VoiceState& s = v.voice_slots[voice];
    // While the cycle waited, the voice may have been taken for a new note, and then there is
    // nothing left to free.
    if (s.active == 0 || s.state_code != kSc55CodeEnded || pendingStart(v, voice)) return true;
    s.active = 0;
    const Sc55VoiceSlot& slot = v.note_table.voices[voice];
    // The slot is freed only if it still belongs to the note and part this voice played.
    if (slot.state == kSc55FreeSlot || slot.note != s.note || slot.part != s.part) return true;
    // The freeing runs on a copy, so a failure leaves the note table as it was.
    Sc55NoteTable table = v.note_table;
    if (!sc55_free_voice(table, voice, s.note, s.part, false)) return false;
    v.note_table = table;
    return true;
}

bool noteWorkWaits(const Sc55VoiceControl& v) {
    return v.pending_note.active != 0 || v.command_count != 0;
}

// The group of voice v: v and the other voice of its note while that one is in use.
bool pickGroup(const Sc55VoiceControl& v, uint32_t voice, Sc55GroupScan& scan) {
    const uint8_t partner = v.note_table.voice_partner[voice];
    if (partner != kSc55None && partner >= 128) return false;
    scan.first = uint8_t(voice);
    scan.second = kSc55None;
    scan.count = 1;
    // Codes up to 13 cover the stages from delay to release. A partner that has ended or is being
    // damped is left out, and the voice is handled as a group of one.
    if (partner != kSc55None && v.voice_slots[partner].active != 0 && v.voice_slots[partner].state_code <= 13) {
        scan.second = partner;
        scan.count = 2;
    }
    return true;
}

// The highest voice from `scan_start` down that is selectable and not yet handled, or -1.
int32_t nextVoice(const Sc55VoiceControl& v, const Sc55GroupScan& scan) {
    for (int32_t voice = scan.scan_start; voice >= 0; --voice) {
        if (scan.done[size_t(voice)] != kDone && selectionCode(v, uint32_t(voice)) <= kLastSelectable) return voice;
    }
    return -1;
}

StepAnswer selectGroup(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    const int32_t voice = nextVoice(v, scan);
    if (voice < 0) {
        // The marks are cleared once no voice is left, and startCycle clears them again for a new
        // cycle.
        scan.done.fill(0);
        return kStepAllDone;
    }
    if (!pickGroup(v, uint32_t(voice), scan)) return kStepFailed;
    // The search will go on below this voice. A partner with a lower number is skipped through its
    // done mark: if 90 is grouped with 40, the search later passes over 40.
    scan.next_start = int16_t(voice - 1);
    const Sc55VoiceState& s = v.voice_slots[scan.first];
    const Sc55PartControls& controls = c.part_controls[s.part];
    // The amounts come from the first voice's part and key and serve both members of the group.
    scan.amounts = sc55_controller_amounts(controls.poly_pressure[s.key], controls.blocks[0], controls.outputs);
    scan.member = 0;
    scan.group_state = kFirstLfo;
    return kStepContinue;
}

const Sc55Instrument* instrumentOf(const Sc55Controller& c, const Sc55VoiceState& s) {
    // A partial above 1 gives null, which guards the callers' index into the instrument's
    // partials.
    return s.partial > 1 ? nullptr : sc55_instrument(**c.sound_data, s.instrument);
}

StepAnswer firstLfo(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    const uint32_t voice = scan.first;
    const Sc55VoiceState& s = v.voice_slots[voice];
    const Sc55Instrument* instrument = instrumentOf(c, s);
    if (instrument == nullptr) return kStepFailed;
    const Sc55VoiceVibrato& vibrato = v.voice_vibrato[voice];
    // Amount 3 shifts the rate of the first LFO. Amount 4 does the same for the second LFO in
    // tickMember.
    v.lfo1[voice].rate_offset = scan.amounts[3];
    if (!sc55_lfo1_step(voice, v.lfo1, instrument->partials[s.partial].raw[14], vibrato.rate, vibrato.depth,
                        v.cycle_periods, sc55_controller_lfo_tables(c), *c.generator)) {
        return kStepFailed;
    }
    scan.group_state = scan.count == 2 ? kCopyLfo : kRelease;
    return kStepContinue;
}

StepAnswer copyLfo(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    const Sc55VoiceState& s = v.voice_slots[scan.second];
    const Sc55Instrument* instrument = instrumentOf(c, s);
    if (instrument == nullptr) return kStepFailed;
    // The second voice takes over the first one's LFO with its own depth instead of stepping
    // another, so firstLfo has to run before this.
    sc55_lfo1_copy_to_pair(v.lfo1, scan.second, scan.first, instrument->partials[s.partial].raw[14],
                           v.voice_vibrato[scan.second].depth, sc55_controller_lfo_tables(c));
    scan.group_state = kRelease;
    return kStepContinue;
}

uint32_t memberVoice(const Sc55GroupScan& scan) {
    return scan.member == 0 ? scan.first : scan.second;
}

StepAnswer groupDone(Sc55GroupScan& scan) {
    // The search start moves only when the group is finished. After voice 0 it becomes -1 and
    // nextVoice finds nothing more.
    scan.scan_start = scan.next_start;
    scan.group_state = kSelect;
    scan.member = 0;
    return kStepGroupDone;
}

// A pending release; a voice that no longer sounds is finished and ends its group.
StepAnswer releaseMember(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    const uint32_t voice = memberVoice(scan);
    // The mark is set before the voice can finish. A partner not reached yet stays unmarked, so
    // the search can still find it as a group of its own.
    scan.done[voice] = kDone;
    Sc55VoiceState& s = v.voice_slots[voice];
    if (s.state_code > kSc55CodeSounding) {
        finishVoice(c, voice, false);
        return groupDone(scan);
    }
    refreshLevelInputs(s, v.voice_part_values[voice]);
    if (s.release_pending != 0) {
        // The level must be read back before the release is applied, because releaseAmplitude
        // starts its fall from it.
        readBackLevel(s, *c.generator, voice);
        applyRelease(s);
    }
    scan.group_state = kTick;
    return kStepContinue;
}

// The controllers' amounts and both LFOs into the pitch, filter and amplitude inputs.
void distribute(Sc55VoiceState& s, const Sc55ControllerAmounts& a, const Sc55Lfo& lfo1, const Sc55Lfo& lfo2) {
    // The amounts are grouped by use: 0 to 2 act directly on pitch, filter and amplitude, 5 and 6
    // set the LFO depths for amplitude, 7 and 8 for the filter, 9 and 10 for pitch. An LFO's
    // current depths are ordered filter, amplitude, pitch.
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
}

// The five steps of one voice's tick: second LFO, amplitude envelope, filter, pitch, level.
StepAnswer tickMember(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    const uint32_t voice = memberVoice(scan);
    Sc55VoiceState& s = v.voice_slots[voice];
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    const uint32_t periods = v.cycle_periods;
    v.lfo2[voice].rate_offset = scan.amounts[4];
    // The LFO records must carry the present code before the step, since LFO sharing goes by it.
    setLfoStages(v, voice, s.state_code);
    if (!sc55_lfo2_step(voice, v.lfo2, v.lfo2_source, periods, sc55_controller_lfo_tables(c), *c.generator)) {
        return kStepFailed;
    }
    const std::array<uint8_t, 3>& k = s.time_sensitivity;
    if (!sc55_amp_envelope_step(s.tva, periods, k[0], k[1], k[2], t.env_time_table)) return kStepFailed;
    // The envelope alone decides the new state code. Once it has ended, the filter, pitch and
    // level steps are skipped.
    s.state_code = sc55_tva_state_code(s.tva);
    if (s.state_code > kSc55CodeSounding) {
        finishVoice(c, voice, true);
        return groupDone(scan);
    }
    // Both LFOs are up to date at this point, and the three steps below read what is stored here.
    distribute(s, scan.amounts, v.lfo1[voice], v.lfo2[voice]);
    if (!filterStep(s, t, periods) || !pitchStep(s, c, periods)) return kStepFailed;
    if (!sc55_level_step(s.level, sc55_amplitude(s.amp), s.level_bytes, t.pan_table)) return kStepFailed;
    v.note_table.voice_loudness[voice] = uint8_t(std::min(s.tva.level >> 8, 254));
    setLfoStages(v, voice, s.state_code);
    markUpdated(v, voice);
    ++scan.member;
    // A second member goes back to its own release step first. Only after the last member does the
    // group move on to writing.
    scan.group_state = scan.member < scan.count ? kRelease : kWrite;
    return kStepContinue;
}

StepAnswer writeGroup(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55GroupScan& scan = v.group_scan;
    for (uint8_t voice : {scan.first, scan.second}) {
        // A group of one has no second voice, and its empty place is skipped here.
        if (voice >= 128) continue;
        const Sc55VoiceState& s = v.voice_slots[voice];
        // Code 0 is the delay, during which the generator is not written yet.
        if (s.state_code >= 1 && s.state_code <= kSc55CodeSounding) writeGenerator(*c.generator, s, voice);
    }
    return groupDone(scan);
}

StepAnswer groupStep(Sc55Controller& c) {
    switch (c.voice_control.group_scan.group_state) {
        case kSelect:
            return selectGroup(c);
        case kFirstLfo:
            return firstLfo(c);
        case kCopyLfo:
            return copyLfo(c);
        case kRelease:
            return releaseMember(c);
        case kTick:
            return tickMember(c);
        case kWrite:
            return writeGroup(c);
        default:
            return kStepFailed;
    }
}

// A posted start's voices are off limits: the cycle waits when the next group would take one of them.
bool nextGroupIsStarting(const Sc55VoiceControl& v) {
    // nextVoice already skips voices that are being started, so only the partner is left to check.
    const int32_t voice = nextVoice(v, v.group_scan);
    if (voice < 0) return false;
    const uint8_t partner = v.note_table.voice_partner[size_t(voice)];
    return partner < 128 && pendingStart(v, partner);
}

bool startPosted(const Sc55VoiceControl& v) {
    return v.voice_write_batch.batch_state == 1 || v.voice_write_batch.batch_state == 2;
}

uint32_t runPass(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.finished_voice < 128) {
        // Freeing changes the note table, so it is put off while a note or part commands are still
        // to be handled.
        if (noteWorkWaits(v)) return kPassWait;
        return freeFinishedVoice(c) ? kPassGroupDone : kPassFailed;
    }
    Sc55GroupScan& scan = v.group_scan;
    // The check is made only between groups, so a group in hand is not held up by a start.
    if (scan.group_state == kSelect && startPosted(v) && nextGroupIsStarting(v)) return kPassWait;
    StepAnswer answer = kStepContinue;
    // A group of two takes eight steps: select, two for the LFO, release and tick for each member,
    // and write. Running out of the budget therefore counts as a failure.
    for (uint32_t step = 0; step < kSc55GroupStepBudget && answer == kStepContinue; ++step) answer = groupStep(c);
    if (answer == kStepContinue || answer == kStepFailed) return kPassFailed;
    if (v.finished_voice < 128 && !noteWorkWaits(v) && !freeFinishedVoice(c)) return kPassFailed;
    if (answer == kStepAllDone) return kPassAllDone;
    return v.finished_voice < 128 ? kPassWait : kPassGroupDone;
}

void startCycle(Sc55VoiceControl& v) {
    // The collected periods are taken and set to zero here, so those that arrive while this cycle
    // waits count towards the next one.
    v.cycle_periods = v.update_periods;
    v.update_periods = 0;
    v.update_due = 0;
    v.updated_voices = {};
    Sc55GroupScan& scan = v.group_scan;
    scan.done.fill(0);
    scan.scan_start = 127;
    scan.first = scan.second = kSc55None;
    scan.count = 0;
    scan.next_start = -1;
    scan.member = 0;
    scan.group_state = kSelect;
    v.update_active = 1;
}

uint32_t runCycle(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    // The LFO records learn which voices are in use once per call: within a call the cycle itself keeps them
    // current, and what it changes (a voice ending, damping or freed) only ever moves a code above the
    // sharing limit.
    mirrorStateCodes(v);
    // With 128 groups of one voice and a last pass that finds none left, a full cycle needs 129
    // passes.
    for (uint32_t pass = 0; pass < kSc55PassBudget; ++pass) {
        const uint32_t answer = runPass(c);
        if (answer == kPassGroupDone) continue;
        if (answer == kPassAllDone) {
            v.update_active = 0;
            return kSc55UpdateDone;
        }
        if (answer == kPassWait) return kSc55UpdateWaiting;
        v.voice_failed = 1;
        return kSc55UpdateFailed;
    }
    v.voice_failed = 1;
    return kSc55UpdateFailed;
}

}  // namespace

void sc55_damp_voice_state(Sc55Controller& c, uint32_t voice) {
    Sc55VoiceState& s = c.voice_control.voice_slots[voice];
    const bool amp = sc55_damp_generator_voice(*c.generator, voice);
    s.state_code = amp ? kSc55CodeDampAmp : kSc55CodeDampLevel;
    setLfoStages(c.voice_control, voice, s.state_code);
    // Loudness drops to 0 at once. If the fading voice is still audible when the cycle reaches it,
    // finishVoice puts its real value back.
    c.voice_control.note_table.voice_loudness[voice] = 0;
}

Sc55VoiceUpdateResult sc55_update_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceUpdateResult result{};
    result.code = kSc55UpdateFailed;
    if (sc55_controller_stopped(c) || c.sound_data == nullptr || *c.sound_data == nullptr) return result;
    result.code = kSc55UpdateBusy;
    // The cycle and its collected periods stay untouched here, so a later call can take them up.
    if (v.start_pending != 0 || v.job_active != 0 || (v.finished_voice < 128 && noteWorkWaits(v))) return result;
    result.code = kSc55UpdateNothing;
    // A waiting cycle resumes even when no new update is due. Only a new one needs update_due.
    if (v.update_active == 0) {
        if (v.update_due == 0) return result;
        startCycle(v);
    }
    result.code = runCycle(c);
    result.periods = v.cycle_periods;
    result.voices = v.updated_voices;
    return result;
}
