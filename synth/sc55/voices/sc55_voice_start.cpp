/*
 * Turns a planned note into a posted voice-write batch and applies such batches to the generator's
 * voices. A start runs as a job in the voice control: the partials are assigned, their parameters
 * computed into `pending_batch`, then LFOs, filter, pan and pitch are finished and the batch is
 * copied to `voice_write_batch`. The steps must run in that order, because each reads what the one
 * before left in the job, the batch or the per-voice tables. The live voice slots are only read
 * here, so a continuing note can compare its new state with the old one. Any failure latches
 * `voice_failed`, which blocks later starts.
 */
#include "synth/sc55/voices/sc55_voice_start.hpp"

#include <algorithm>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/voices/sc55_voice_binding.hpp"

namespace {

constexpr uint16_t kDampControl = 0x00B6;
// The request value that `failUnbinding` takes back to 0; a request in another state is left alone
// there.
constexpr uint8_t kBoundRequest = 2;
// Wave addresses from here up belong to imported banks, which are cut into 1 MiB units and
// numbered from `kFirstImportedBank`; lower addresses carry their bank in bits 21 to 23.
constexpr uint32_t kImportedBankBase = 0x1000000;
constexpr uint32_t kFirstImportedBank = 3;

// Descriptor words are stored high byte first, so bytes 0x12, 0x34 give 0x1234. `at + 1` must
// still lie inside the descriptor.
uint16_t sampleWord(const Sc55Sample& s, size_t at) {
    return uint16_t(s.descriptor[at] << 8 | s.descriptor[at + 1]);
}

// Gathers the inputs of `sc55_pitch_base` from three places: the key and its fraction from the
// keying, the root key and two fine tunings from the sample, and the fine and random bytes from
// the partial. The caller picks the start key and flags, which are what separate a fresh start
// from a continuation.
Sc55PitchSetup pitchSetupOf(const Sc55Partial& partial, const Sc55Sample& sample, const Sc55KeyPitch& key,
                            uint8_t start_key, uint8_t flags) {
    Sc55PitchSetup setup{};
    setup.key = key.key;
    setup.fine_offset = key.fraction;
    setup.root_key = sample.descriptor[11];
    setup.sample_fine = sampleWord(sample, 12);
    setup.sample_fine_2 = sampleWord(sample, 14);
    setup.fine_byte = partial.raw[11];
    setup.random_depth = partial.raw[12];
    setup.start_key = start_key;
    setup.flags = flags;
    return setup;
}

// The envelope's later levels and segment rates for the voice's key and velocity around its base pitch; the
// first segment's start, level and rate are the caller's.
bool pitchLevels(Sc55PitchEnvelope& env, const Sc55VoiceState& s, const Sc55Partial& partial, const Sc55SoundTables& t,
                 uint8_t key, Sc55PitchLevels& levels, uint16_t& first_rate) {
    const Sc55EnvRates rates = sc55_env_rates(partial.raw, key, s.velocity, t);
    // The levels are built around `s.pitch.pitch` and `s.pitch.random`, so `sc55_pitch_base` has
    // to have run for this note before this call.
    levels = sc55_pitch_env_levels(s.pitch.pitch, partial.raw, s.velocity, s.pitch.random, t);
    if (!rates.valid || !levels.valid) return false;
    first_rate = rates.rates[0];
    // Level 0 is missing on purpose: it is the first segment's target, which `pitchStart` puts in
    // `env.to`. The stored levels and durations therefore begin with the second segment.
    env.level = {levels.levels[1], levels.levels[2], levels.levels[3]};
    env.durations = {rates.rates[1], rates.rates[2], rates.rates[3], rates.rates[4]};
    env.level_release = levels.levels[3];
    return true;
}

// Bundles what the envelope functions need besides the envelope itself. It points into `s`, so it
// is built afresh for each call, after the pitch base and the frequency offset are in place.
Sc55PitchContext pitchContext(const Sc55VoiceState& s, const Sc55Controller& c) {
    return {&s.pitch_modulation, s.portamento,       (*c.sound_data)->tables.portamento_rate_table,
            s.pitch.root_pitch,  s.frequency_offset, {c.pitch_coarse, c.pitch_fine}};
}

// Sets the pitch of a fresh voice in a fixed order: base pitch, envelope levels around it, first
// segment, then the envelope start. A start key below 128 asks for a glide from that key; 0xFF
// means none, which leaves both the flag and the glide at 0.
bool pitchStart(Sc55VoiceState& s, const Sc55Controller& c, const Sc55Partial& partial, const Sc55Sample& sample,
                const Sc55KeyPitch& key, uint8_t start_key) {
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    const Sc55PitchSetup setup = pitchSetupOf(partial, sample, key, start_key, start_key < 128 ? 0x20 : 0);
    if (!sc55_pitch_base(s.pitch, setup, t, c.generator->noise)) return false;
    Sc55PitchEnvelope& env = s.pitch_env;
    env.stage = 2;
    Sc55PitchLevels levels{};
    // `env.rate` is passed as the output for the first segment's rate, so this call fills the
    // whole rate set.
    if (!pitchLevels(env, s, partial, t, key.key, levels, env.rate)) return false;
    env.from = levels.start;
    env.to = levels.levels[0];
    env.falling = env.to < env.from ? 2 : 0;
    env.glide = start_key < 128 ? s.pitch.glide_offset : 0;
    // Has to be set before `pitchContext` reads it on the next line.
    s.frequency_offset = 128;
    return sc55_pitch_env_start(env, pitchContext(s, c)) != 0;
}

// A voice that keeps sounding into a new note: the base pitch moves to the new key, keeping the running
// offsets (with portamento the old pitch becomes the glide), and the running envelope is re-aimed at the new
// levels from the stage it is in.
bool pitchContinue(Sc55VoiceState& s, const Sc55Controller& c, const Sc55Partial& partial, const Sc55Sample& sample,
                   const Sc55KeyPitch& key) {
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    // Bit 7 of the portamento byte set means no portamento, so 0x05 glides and 0x85 jumps to the
    // new key.
    const bool glide = (s.portamento & 0x80) == 0;
    const Sc55PitchSetup setup = pitchSetupOf(partial, sample, key, kSc55None, glide ? 0x20 : 0xA0);
    if (!sc55_pitch_base(s.pitch, setup, t, c.generator->noise)) return false;
    Sc55PitchEnvelope& env = s.pitch_env;
    Sc55PitchLevels levels{};
    uint16_t firstRate = 0;
    // Only an even stage from 0 to 22 can be re-aimed. The first segment's rate is fetched but
    // dropped, since `env.rate` belongs to the segment already running.
    if ((env.stage & 1) != 0 || env.stage > 22 || !pitchLevels(env, s, partial, t, key.key, levels, firstRate)) {
        return false;
    }
    env.glide = glide ? s.pitch.glide_offset : 0;
    return sc55_pitch_env_advance(env, 0, true, pitchContext(s, c)) != 0;
}

// Builds the filter state of a fresh voice from the part's cutoff and resonance offsets, the
// second controller amount and the partial's bytes. The target it leaves in `s.tvf_target` later
// supplies the cutoff ramp word in `loadOf`.
bool filterStart(Sc55VoiceState& s, const Sc55Controller& c, const Sc55Partial& partial,
                 const Sc55ControllerAmounts& amounts) {
    const Sc55PartParams& part = c.parts[s.part];
    Sc55TvfParams& p = s.tvf_params;
    p.cutoff_offset = part.tone_modify[2];
    p.resonance_offset = part.tone_modify[3];
    p.controller = amounts[1];
    p.time_factors = {{256, 256}, {256, 256}, {64, 64, 64}, 0};
    s.tvf_disabled = partial.raw[39] >= 2 ? 1 : 0;
    if (!sc55_tvf_setup(p, partial.raw, s.key, s.velocity, s.tvf, s.tvf_target, (*c.sound_data)->tables)) return false;
    s.filter_q = s.tvf_target.resonance & 0x7F;
    // Bits 8 and 9 of the mode become bits 0 (report the loop) and 1 (high-pass) of the loop byte:
    // mode 0x0200 gives 2, high-pass without the report. It is read after `sc55_tvf_setup`,
    // because nothing earlier in a fresh start assigns the mode.
    s.loop_byte = uint8_t((p.mode >> 8) & 3);
    return true;
}

// Fills the amplitude and level inputs of a fresh voice. The per-key level counts only for a
// rhythm part and is 0 otherwise. The order of `level_bytes` matters, as `panStart` picks the
// bytes out by index.
void levelStart(Sc55VoiceState& s, const Sc55VoicePartValues& values, const Sc55ControllerAmounts& amounts) {
    const bool rhythm = values.is_rhythm == 1;
    s.amp.levels = {values.level, values.expression, values.master_volume, rhythm ? values.key_level : uint8_t(0)};
    s.amp.flag = rhythm ? 1 : 0;
    s.amp.controller = amounts[2];
    s.level = {0, 0, 0x0000, 64, 0, 0};
    s.level_bytes = {64,
                     values.pan,
                     values.master_pan,
                     values.chorus_send,
                     values.reverb_send,
                     values.is_rhythm,
                     values.key_pan,
                     values.key_chorus,
                     values.key_reverb};
}

bool panStart(Sc55VoiceState& s, const Sc55Controller& c) {
    const Sc55LevelBytes& b = s.level_bytes;
    Sc55PanSends pan{};
    // The pan computation wants reverb before chorus, while `level_bytes` holds chorus before
    // reverb, hence the swapped pairs 4, 3 and 8, 7.
    const Sc55PanBytes bytes = {b[0], b[1], b[2], b[4], b[3], b[5], b[6], b[8], b[7]};
    if (!sc55_pan_sends(pan, bytes, (*c.sound_data)->tables.pan_table, *c.generator)) return false;
    // A negative pan is stored as 0xFFFF, whatever its value, so it can't be confused with a
    // position.
    s.level.pan_position = pan.pan < 0 ? uint16_t(0xFFFF) : uint16_t(pan.pan);
    s.level.gains = pan.gains;
    s.level.sends = pan.sends;
    return true;
}

// Writes only what names the voice and its note, so it serves fresh starts and continuations
// alike. The new sample id goes into the batch's copy while the live slot keeps the old one; later
// steps compare the two to see whether the wave changes.
void identify(Sc55VoiceState& s, const Sc55NoteStart& note, uint32_t index) {
    const Sc55PartialStart& start = note.partials[index];
    s.active = 1;
    s.part = note.part;
    s.note = note.note;
    s.partial = uint8_t(index);
    s.key = note.key;
    s.velocity = note.velocity;
    s.instrument = note.instrument;
    s.sample_id = start.wave.sample_id;
    s.portamento = note.portamento;
    s.start_flags = start.flags;
}

// A continuation takes every running value of its voice's slot, the envelopes included; the slot must be in
// use at an even stage.
bool continueFromSlot(Sc55VoiceState& s, const Sc55VoiceState& slot) {
    // Odd codes and codes above 22 are refused, so a slot at 12 can be continued and one at 13
    // cannot.
    if (slot.active == 0 || (slot.state_code & 1) != 0 || slot.state_code > kSc55CodeEnded) return false;
    s = slot;
    return true;
}

// The initial state of one partial on its voice that the parameter set-up computes: the amplitude envelope
// (at the level the partial's curve maps the velocity to), the controller amounts and the level inputs; every
// field not computed here starts at zero. A continuation keeps its running values instead.
bool paramsStart(Sc55VoiceState& s, const Sc55Controller& c, const Sc55NoteStart& note, uint32_t index,
                 const Sc55Instrument& instrument, Sc55ControllerAmounts& amounts) {
    const Sc55SoundData& data = **c.sound_data;
    const Sc55PartialStart& start = note.partials[index];
    const Sc55Sample* sample = sc55_find_sample(data.sample_bank, start.wave.sample_id);
    if (sample == nullptr) return false;
    const Sc55VoicePartValues& values = c.voice_control.voice_part_values[start.voice];
    const bool fresh = (start.flags & kSc55FreshStart) != 0;
    const Sc55PartControls& controls = c.part_controls[note.part];
    // The three amounts go to pitch modulation (0), filter (1) and amplitude (2). They are also
    // kept in `pending_amounts`, because the filter is set up in a later step.
    amounts = sc55_controller_amounts(controls.poly_pressure[note.key], controls.blocks[0], controls.outputs);
    if (!fresh) {
        // The slot is copied before `identify` runs; the other way round, the copy would overwrite
        // the new note's identity with the old one.
        if (!continueFromSlot(s, c.voice_control.voice_slots[start.voice])) return false;
        identify(s, note, index);
        s.pitch_modulation.controller = amounts[0];
        s.amp.controller = amounts[2];
        return true;
    }
    s = Sc55VoiceState{};
    identify(s, note, index);
    // Bit 1 of descriptor byte 10 marks a one-shot sample. Bit 0 of the same byte is the
    // alternate-loop flag, which `loadOf` uses.
    s.damp_flag = (sample->descriptor[10] & 2) != 0 ? 1 : 0;
    const Sc55TvaStart tva =
        sc55_tva_env_start(instrument, index, s.sample_id, note.key, start.level, values.attack, data);
    if (!tva.valid) return false;
    s.tva = tva.envelope;
    // The LFO set-up copies this code into both LFOs' stages, so it must be known before
    // `lfoStart`.
    s.state_code = sc55_tva_state_code(s.tva);
    s.time_sensitivity = {values.attack, values.decay, values.release_2};
    s.pitch_modulation.controller = amounts[0];
    s.pitch_modulation.fine = int16_t(values.master_tune + values.fine_tune);
    levelStart(s, values, amounts);
    return true;
}

// The finishing step of one partial: filter, pan and sends, and the pitch with its envelope; a continuation
// only moves its pitch.
bool partialSetup(Sc55VoiceState& s, const Sc55Controller& c, const Sc55NoteStart& note, uint32_t index,
                  const Sc55Instrument& instrument, const Sc55ControllerAmounts& amounts) {
    const Sc55PartialStart& start = note.partials[index];
    const Sc55Partial& partial = instrument.partials[index];
    const Sc55Sample* sample = sc55_find_sample((*c.sound_data)->sample_bank, start.wave.sample_id);
    if (sample == nullptr) return false;
    const bool fresh = (s.start_flags & kSc55FreshStart) != 0;
    if (!fresh) {
        if (!pitchContinue(s, c, partial, *sample, start.wave.pitch)) return false;
        sc55_voice_take_pitch(s);
        // The live slot still holds the sample of the old note. On the same wave the one-shot flag
        // and loop tuning stay valid; only a new wave needs its own.
        if (c.voice_control.voice_slots[start.voice].sample_id != s.sample_id) {
            s.damp_flag = (sample->descriptor[10] & 2) != 0 ? 1 : 0;
            s.tuning_value = s.pitch.root_pitch_2;
        }
        return true;
    }
    // The order counts: `filterStart` writes the loop byte that is trimmed below, and the pitch
    // set-up supplies the tuning that the trimming tests.
    if (!filterStart(s, c, partial, amounts) || !panStart(s, c) ||
        !pitchStart(s, c, partial, *sample, start.wave.pitch, start.portamento_key)) {
        return false;
    }
    // The loop report only matters to a one-shot sample (which ends there) and to a loop tuned apart from
    // its attack; any other voice renders faster without it.
    sc55_voice_take_pitch(s);
    s.tuning_value = s.pitch.root_pitch_2;
    // Clears only bit 0, so a loop byte of 3 becomes 2 and the high-pass choice survives.
    if (s.damp_flag == 0 && s.tuning_value == s.pitch.root_pitch) s.loop_byte &= uint8_t(~1u);
    return true;
}

// Depth bytes hold a sign in bit 7 and a magnitude in the low seven bits, which the caller has
// already scaled. For example, 0x83 with a scale of 256 gives a magnitude of 768 and returns -768;
// the largest, 127 * 256 = 32512, still fits.
int16_t signedDepth(uint8_t byte, int32_t magnitude) {
    return int16_t((byte & 0x80) != 0 ? -magnitude : magnitude);
}

// Both LFOs of a starting voice: LFO1 from the instrument's settings with the part's vibrato offsets, LFO2
// from the partial's; their first two depths from the partial.
bool lfoStart(Sc55Controller& c, uint32_t voice, const Sc55VoiceState& s, const Sc55Instrument& instrument,
              const Sc55Partial& partial) {
    Sc55VoiceControl& v = c.voice_control;
    const Sc55LfoTables tables = sc55_controller_lfo_tables(c);
    const std::array<uint8_t, kSc55PartialBlockSize>& raw = partial.raw;
    const std::span<const uint16_t> curve = (*c.sound_data)->tables.lfo_tables;
    const Sc55VoiceVibrato& vibrato = v.voice_vibrato[voice];
    Sc55Lfo& lfo1 = v.lfo1[voice];
    // The rate index is the one LFO1 value carried over the clearing below; the rest of the record
    // starts anew.
    const uint8_t rateIndex = lfo1.rate_index;
    lfo1 = Sc55Lfo{};
    lfo1.rate_index = rateIndex;
    lfo1.share_state = 128;
    lfo1.stage = s.state_code;
    lfo1.instrument = s.instrument;
    lfo1.part = s.part;
    lfo1.depth[0] = signedDepth(raw[72], (raw[72] & 0x7F) * 256);
    // The low seven bits index entries 256 to 383 of the curve table. The third depth of LFO2 uses
    // entries 384 to 511 instead.
    lfo1.depth[1] = signedDepth(raw[42], int16_t(curve[256 + (raw[42] & 0x7F)]));
    Sc55Lfo& lfo2 = v.lfo2[voice];
    lfo2 = Sc55Lfo{};
    lfo2.stage = s.state_code;
    lfo2.instrument = s.instrument;
    lfo2.group = s.partial;
    lfo2.part = s.part;
    lfo2.depth[0] = signedDepth(raw[73], (raw[73] & 0x7F) * 256);
    lfo2.depth[1] = signedDepth(raw[43], int16_t(curve[256 + (raw[43] & 0x7F)]));
    lfo2.depth[2] = signedDepth(raw[15], int16_t(curve[384 + (raw[15] & 0x7F)]));
    v.lfo2_source[voice] = 128;
    const std::array<uint8_t, 20>& common = instrument.common;
    const Sc55LfoParams params = {common[2], common[3],    common[4],     common[5],
                                  raw[14],   vibrato.rate, vibrato.depth, vibrato.delay};
    // LFO2 is set up only if LFO1 succeeded; either failure makes the whole start fail.
    return sc55_lfo1_setup(voice, v.lfo1, params, tables, *c.generator) != 0 &&
           sc55_lfo2_setup(voice, v.lfo2, v.lfo2_source, raw, tables, *c.generator) != 0;
}

// Worked cases: 0x400000 is bank 2 (bits 21 to 23), 0x1000000 is bank 3 and 0x1100000 is bank 4.
uint8_t bankOf(uint32_t address) {
    return address >= kImportedBankBase ? uint8_t(((address - kImportedBankBase) >> 20) + kFirstImportedBank)
                                        : uint8_t((address >> 21) & 7);
}

Sc55VoiceLoad loadOf(uint8_t voice, const Sc55KeyedPartial& wave, const Sc55VoiceState& s, const Sc55Sample& sample) {
    Sc55VoiceLoad load{};
    load.voice = voice;
    load.address = wave.start;
    load.loop_start = wave.loop_start;
    load.end = wave.end;
    // An imported bank is not put in the control word; `sc55_load_voice` works it out again from
    // the address.
    const uint32_t bank = wave.start >= kImportedBankBase ? 0 : bankOf(wave.start);
    // Voice 5 in bank 2 with an alternate loop gives 0x0445. The running bit (5) and the reverse
    // bit (7) are left clear here.
    load.control = uint16_t(bank << 9 | (sample.descriptor[10] & 1) << 6 | (voice & 31));
    load.pitch_step = s.pitch_step;
    // The order is that of the generator's amp, level and cutoff ramps. The part's level state
    // thus drives the amp ramp, and the amplitude envelope drives the level ramp.
    load.ramps = {s.level.control, s.tva.control, s.tvf_target.control};
    // The gains go out high byte first and the sends low byte first: gains 0x4020 and sends 0x1030
    // become 0x40, 0x20, 0x30, 0x10.
    load.sends = {uint8_t(s.level.gains >> 8), uint8_t(s.level.gains), uint8_t(s.level.sends),
                  uint8_t(s.level.sends >> 8)};
    load.filter = s.filter_q;
    load.loop_byte = s.loop_byte;
    load.ramp_level = s.tva.level;
    load.ramp_control = s.tva.control;
    return load;
}

bool anyPending(const std::array<uint32_t, 4>& mask) {
    return std::any_of(mask.begin(), mask.end(), [](uint32_t w) { return w != 0; });
}

// Latches the failure. Nothing here clears the flag, so every later start or step answers failed
// until it is reset elsewhere.
uint32_t fail(Sc55VoiceControl& v) {
    v.voice_failed = 1;
    return kSc55StartFailed;
}

}  // namespace

Sc55LfoTables sc55_controller_lfo_tables(const Sc55Controller& c) {
    const Sc55SoundTables& t = (*c.sound_data)->tables;
    const std::span<const uint16_t> lfo(t.lfo_tables);
    // The second span skips entries 256 to 383, which `lfoStart` reads directly as a depth curve.
    return {lfo.subspan(0, 256), lfo.subspan(384, 128), t.lfo_rate_table, c.sine_table};
}

bool sc55_damp_generator_voice(Sc55Generator& g, uint32_t voice) {
    if (voice >= g.voice_limit) return false;
    Sc55Voice& v = g.voices[voice];
    const bool audible = sc55_voice_active(g, voice) && v.running == 1;
    // A voice that isn't active and running counts as 0 on both ramps. Equal values choose the
    // level ramp, so such a voice gets its level ramp damped and the answer is false.
    const int32_t amp = audible ? (v.amp.current >> 4) & 0x7FFF : 0;
    const int32_t level = audible ? (v.level.current >> 4) & 0x7FFF : 0;
    const bool useAmp = level < amp;
    Sc55Ramp& ramp = useAmp ? v.amp : v.level;
    // The control word comes first so that the explicit target, step and shift below are the
    // values that stand.
    sc55_ramp_set_control(ramp, kDampControl);
    ramp.target = 0;
    ramp.step = 0x2C00;
    ramp.shift = 4;
    ramp.tick_mask = 0;
    ramp.linear = 0;
    return useAmp;
}

// Overwrites a generator voice with a batch entry; an out-of-range voice is ignored. Only the
// control words of the ramps are set, not their current levels.
void sc55_load_voice(Sc55Generator& g, const Sc55VoiceLoad& load) {
    if (load.voice >= kSc55Voices) return;
    Sc55Voice& v = g.voices[load.voice];
    const uint32_t bank = load.address >= kImportedBankBase ? bankOf(load.address) : uint32_t(load.control >> 9) & 7;
    if (bank < g.wave_banks.size() && !g.wave_banks[bank].empty()) {
        v.wave = g.wave_banks[bank].data();
        v.wave_mask = kSc55WaveAddressMask;
    } else {
        // A missing or empty bank is replaced by one silent word. With a mask of 0 every masked
        // address falls on that word, so the voice can't read outside it.
        v.wave = &sc55_silent_wave_word;
        v.wave_mask = 0;
    }
    v.address = load.address & kSc55WaveAddressMask;
    v.loop_start = load.loop_start & kSc55WaveAddressMask;
    v.loop_end = load.end & kSc55WaveAddressMask;
    v.alternate = (load.control >> 6) & 1;
    v.reverse = (load.control >> 7) & 1;
    v.pitch_slot = load.voice;
    v.running = (load.control >> 5) & 1;
    v.start_time = g.sample_count;
    g.pitch_steps[load.voice] = load.pitch_step;
    Sc55Ramp* ramps[3] = {&v.amp, &v.level, &v.cutoff};
    for (size_t i = 0; i < 3; ++i) sc55_ramp_set_control(*ramps[i], load.ramps[i]);
    for (size_t i = 0; i < 4; ++i) v.sends[i] = load.sends[i];
    v.filter_q = load.filter & 0x7F;
    v.report_loop = load.loop_byte & 1;
    v.filter_high_pass = (load.loop_byte >> 1) & 1;
}

void sc55_continue_voice(Sc55Generator& g, const Sc55VoiceLoad& load) {
    if (load.voice >= kSc55Voices) return;
    g.pitch_steps[load.voice] = load.pitch_step;
    // Value 1 means the same wave, whose read position must not move or the sound would jump. Only
    // value 2 replaces the addresses.
    if (load.continuing != 2) return;
    Sc55Voice& v = g.voices[load.voice];
    v.address = load.address & kSc55WaveAddressMask;
    v.loop_start = load.loop_start & kSc55WaveAddressMask;
    v.loop_end = load.end & kSc55WaveAddressMask;
}

namespace {

// A start counts as in flight from its acceptance until its batch has left states 1 and 2 and no
// voice is pending. States 3 (done) and 4 (failed) don't hold up the next note.
bool startInFlight(const Sc55VoiceControl& v) {
    const uint32_t state = v.voice_write_batch.batch_state;
    return v.start_pending != 0 || v.job_active != 0 || state == 1 || state == 2 || anyPending(v.pending_voices);
}

bool anyRequest(const Sc55VoiceControl& v) {
    return std::any_of(v.voice_requests.begin(), v.voice_requests.end(),
                       [](const Sc55VoiceRequest& r) { return r.request != 0; });
}

// A start that fails after its assignments leaves none of its voices bound.
uint32_t failUnbinding(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    const Sc55VoiceStartJob& job = v.start_job;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint8_t voice = job.note.partials[i].voice;
        // Partials that were not assigned are skipped, as is voice 0xFF, which would index past
        // the tables.
        if (job.assigned[i] == 0 || voice >= 128) continue;
        if (v.voice_requests[voice].request == kBoundRequest) v.voice_requests[voice].request = 0;
        v.assignments[voice].state = 0;
    }
    return fail(v);
}

// Both partials assigned: the bound partials' parameters, or the silent answer when none has a sound.
uint32_t setupParams(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceStartJob& job = v.start_job;
    const Sc55NoteStart& note = job.note;
    const Sc55Instrument& instrument = *sc55_instrument(**c.sound_data, note.instrument);
    // The assignment phase ends here; `job_active` takes over once the parameters are ready. A
    // failed or silent outcome in between thus leaves neither flag set.
    v.start_pending = 0;
    if (!sc55_voice_unassigned_checks(c, note, job.assigned)) return failUnbinding(c);
    // With nothing assigned the note is silent, but only if no voice request remains open; a
    // leftover request counts as a failure.
    if (job.assigned[0] == 0 && job.assigned[1] == 0) return anyRequest(v) ? fail(v) : kSc55StartSilent;
    const Sc55BoundPartials bound = sc55_voice_bind_partials(c, note, job.assigned);
    if (!bound.valid) return failUnbinding(c);
    Sc55VoiceWriteBatch& next = v.pending_batch;
    next = Sc55VoiceWriteBatch{};
    for (uint32_t i = 0; i < 2; ++i) {
        const Sc55PartialStart& start = note.partials[i];
        if (bound.bound[i] == 0) continue;
        // `paramsStart` reads these values back through the voice number, so they must be
        // refreshed first.
        sc55_voice_part_values(c, note.part, v.voice_part_values[start.voice], note.map, note.key);
        const std::array<uint8_t, 8>& tone = c.parts[note.part].tone_modify;
        Sc55VoiceVibrato& vibrato = v.voice_vibrato[start.voice];
        vibrato.rate = tone[0];
        vibrato.depth = tone[1];
        vibrato.delay = tone[7];
        // Entries are packed: if only partial 1 plays, it takes entry 0 and `job_partials[0]` is
        // 1. Later steps must go through that table to find the partial.
        const uint32_t entry = next.entry_count++;
        if (!paramsStart(next.committed[entry], c, note, i, instrument, v.pending_amounts[entry])) {
            return failUnbinding(c);
        }
        job.job_partials[entry] = uint8_t(i);
    }
    job.job_steps = next.entry_count;
    job.job_count = 0;
    job.finishing = 1;
    v.job_active = 1;
    return kSc55StartMoreSteps;
}

// Posts the batch: the voices wait in `pending_voices` until the voice writer has loaded them.
void commit(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceWriteBatch& next = v.pending_batch;
    const Sc55NoteStart& note = v.start_job.note;
    for (uint32_t i = 0; i < next.entry_count; ++i) {
        const uint8_t voice = next.entries[i].voice;
        // One bit per voice in four 32-bit words: voice 37 sets bit 5 of word 1.
        v.pending_voices[voice >> 5] |= uint32_t(1) << (voice & 31);
        v.voice_map[voice] = note.map;
        // Only rhythm notes (map 0 or 1) record their key; a melodic note, with map 0xFF, stores
        // 0.
        v.voice_key[voice] = note.map < 2 ? note.key : 0;
        // A voice that ended and was taken again before its old note was freed is the new note's now.
        if (v.finished_voice == voice) v.finished_voice = 0x80;
    }
    // The state is set before the copy, so the posted batch already reads as waiting to be loaded.
    next.batch_state = 1;
    v.voice_write_batch = next;
    v.job_active = 0;
    v.start_job.finishing = 0;
}

// Finishing step 0 sets up the LFOs of every playing partial; step k the rest of partial k - 1, and the last
// one commits.
uint32_t finishStep(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55VoiceStartJob& job = v.start_job;
    const Sc55NoteStart& note = job.note;
    const Sc55SoundData& data = **c.sound_data;
    const Sc55Instrument& instrument = *sc55_instrument(data, note.instrument);
    Sc55VoiceWriteBatch& next = v.pending_batch;
    if (job.job_count == 0) {
        // A continuing voice keeps its LFOs running.
        for (uint32_t e = 0; e < job.job_steps; ++e) {
            const uint32_t i = job.job_partials[e];
            if ((note.partials[i].flags & kSc55FreshStart) == 0) continue;
            if (!lfoStart(c, note.partials[i].voice, next.committed[e], instrument, instrument.partials[i])) {
                return fail(v);
            }
        }
    } else {
        const uint32_t e = job.job_count - 1;
        const uint32_t i = job.job_partials[e];
        const Sc55PartialStart& start = note.partials[i];
        Sc55VoiceState& state = next.committed[e];
        if (!partialSetup(state, c, note, i, instrument, v.pending_amounts[e])) return fail(v);
        // The sample lookup can be dereferenced because `partialSetup` has just failed the step if
        // the sample is missing.
        next.entries[e] =
            loadOf(start.voice, start.wave, state, *sc55_find_sample(data.sample_bank, start.wave.sample_id));
        // `loadOf` leaves `continuing` at 0, meaning fresh, so the mark is added afterwards. The
        // live slot still names the old sample: the same id gives 1, another gives 2.
        if ((start.flags & kSc55FreshStart) == 0) {
            next.entries[e].continuing = v.voice_slots[start.voice].sample_id == start.wave.sample_id ? 1 : 2;
        }
    }
    // With two partials the count becomes 1, 2 and then 3, so the third call commits; with one
    // partial the second does.
    if (++job.job_count <= job.job_steps) return kSc55StartMoreSteps;
    commit(c);
    return kSc55StartStarted;
}

}  // namespace

uint32_t sc55_voice_start_step(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.voice_failed != 0) return kSc55StartFailed;
    Sc55VoiceStartJob& job = v.start_job;
    // Tested before `start_pending`, which is already 0 by the time the finishing steps run.
    if (job.finishing != 0) return finishStep(c);
    if (v.start_pending == 0) return kSc55StartIdle;
    while (job.step < 2) {
        const uint32_t index = job.step++;
        const Sc55PartialStart& start = job.note.partials[index];
        if (start.in_use == 1 && start.voice < 128) {
            if (!sc55_voice_assign_step(c, job.note, index)) return fail(v);
            // A partial with a silent wave still goes through the assign step but is not marked
            // assigned, so it gets no batch entry.
            job.assigned[index] = start.wave.silent ? 0 : 1;
        }
        // Partial 0 takes a call to itself; partial 1 goes straight on to the parameter set-up in
        // the same call.
        if (index == 0) return kSc55StartMoreSteps;
    }
    return setupParams(c);
}

uint32_t sc55_voice_start(Sc55Controller& c, const Sc55NoteStart& note) {
    Sc55VoiceControl& v = c.voice_control;
    if (v.voice_failed != 0) return kSc55StartFailed;
    // Busy is answered before anything is changed, so the caller can offer the same note again.
    if (startInFlight(v)) return kSc55StartBusy;
    if (!sc55_voice_start_plan(c, note)) return fail(v);
    v.start_job = Sc55VoiceStartJob{};
    v.start_job.note = note;
    v.start_pending = 1;
    // Two partials use the budget of five exactly: partial 0, partial 1 with the parameters, the
    // LFOs and two finishing steps, the last of which commits. Adding a step to the job means
    // raising the budget, or a valid start would end as a failure.
    for (uint32_t step = 0; step < kSc55StartStepBudget; ++step) {
        const uint32_t status = sc55_voice_start_step(c);
        if (status != kSc55StartMoreSteps) return status;
    }
    return fail(v);
}
