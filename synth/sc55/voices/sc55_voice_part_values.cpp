/*
 * Copies the part, system and rhythm-key values that shape a voice from the controller into that
 * voice's own record. The refresh walks the note table's slots, passes over the free ones and
 * fills each remaining record from the slot's part and the voice's stored map and key, then sets
 * the vibrato values beside it.
 */
#include "synth/sc55/voices/sc55_voice_part_values.hpp"

#include "synth/sc55/controller/sc55_controller.hpp"

Sc55VoicePartValues sc55_voice_part_values_reset() {
    Sc55VoicePartValues r{};
    r.setup_word = 1;
    // 64 in both bytes, in step with the separate attack and decay fields set to 64 below.
    r.attack_decay = 0x4040;
    r.release = r.attack = r.decay = r.release_2 = r.cutoff = r.resonance = r.pan = r.key_pan = 64;
    r.setup_pairs = {0, 1, 0, 1, 0, 1, 0, 1};
    r.setup_before_resonance = 64;
    r.setup_after_resonance = 127;
    r.setup_after_pan = 64;
    r.master_tune = 1024;
    return r;
}

void sc55_voice_part_values(const Sc55Controller& c, uint32_t p, Sc55VoicePartValues& r, uint8_t map, uint8_t key) {
    if (p >= kSc55Parts) return;
    const Sc55PartParams& part = c.parts[p];
    const std::array<uint8_t, 8>& tone = part.tone_modify;
    // Attack 0x40 and decay 0x50 pack to 0x5040.
    r.attack_decay = uint16_t(tone[4] | (tone[5] << 8));
    r.release = tone[6];
    r.attack = tone[4];
    r.decay = tone[5];
    r.release_2 = tone[6];
    r.cutoff = tone[2];
    r.resonance = tone[3];
    r.master_tune = c.system.master_tune;
    r.fine_tune = part.fine_tune;
    r.portamento_time = c.voice_control.part_notes[p].portamento_time;
    r.pitch_fine_offset = part.pitch_fine_offset;
    r.expression = part.expression;
    r.level = part.level;
    r.master_volume = c.system.master_volume;
    const bool rhythm = map < 2;
    r.is_rhythm = r.is_rhythm_2 = rhythm ? 1 : 0;
    r.pan = part.pan;
    r.master_pan = c.system.master_pan;
    // Without valid effects both sends are forced to 0, whatever the part holds.
    r.chorus_send = c.effects_valid == 1 ? part.chorus_send : 0;
    r.reverb_send = c.effects_valid == 1 ? part.reverb_send : 0;
    if (rhythm && key < 128) {
        const Sc55RhythmSet& set = c.rhythm_maps[map];
        // Each value has its own run of entries indexed by key: key 60 reads its level at 316, pan
        // at 700, reverb at 828 and chorus at 956.
        r.key_level = set[256 + key];
        r.key_pan = set[640 + key];
        r.key_chorus = set[896 + key];
        r.key_reverb = set[768 + key];
    }
}

void sc55_refresh_voices(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    for (uint32_t voice = 0; voice < 128; ++voice) {
        const Sc55VoiceSlot& slot = v.note_table.voices[voice];
        if (slot.state == kSc55FreeSlot) continue;
        sc55_voice_part_values(c, slot.part, v.voice_part_values[voice], v.voice_map[voice], v.voice_key[voice]);
        // The call above ignores a bad part by itself, but the lookup below would index past the
        // parts.
        if (slot.part >= kSc55Parts) continue;
        const std::array<uint8_t, 8>& tone = c.parts[slot.part].tone_modify;
        Sc55VoiceVibrato& vibrato = v.voice_vibrato[voice];
        vibrato.rate = tone[0];
        vibrato.depth = tone[1];
        vibrato.delay = tone[7];
    }
}
