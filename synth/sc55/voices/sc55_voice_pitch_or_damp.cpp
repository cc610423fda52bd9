/*
 * Decides what becomes of a voice at its loop point. The state code is tested first, then the damp
 * flag: a damped voice loses its pair link and falls on its louder ramp, while any other has its
 * phase step recomputed and handed to the generator.
 */
#include "synth/sc55/voices/sc55_voice_pitch_or_damp.hpp"

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/voices/sc55_voice_allocation.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"
#include "synth/sc55/voices/sc55_voice_state.hpp"

namespace {

constexpr uint16_t kDampControl = 0x00B6;

void damp(uint32_t voice, Sc55VoiceState& s, Sc55NoteTable& table, Sc55Generator& generator) {
    const bool amp = sc55_damp_generator_voice(generator, voice);
    if (amp) {
        s.level.control = kDampControl;
    } else {
        s.tva.control = kDampControl;
    }
    s.state_code = amp ? kSc55CodeDampAmp : kSc55CodeDampLevel;
    table.voice_loudness[voice] = 0;
}

}  // namespace

bool sc55_unlink_voice_pair(Sc55NoteTable& table, uint32_t voice) {
    if (voice >= 128) return false;
    const uint8_t partner = table.voice_partner[voice];
    // Tested before either side is written, so a bad link changes nothing.
    if (partner != kSc55None && partner >= 128) return false;
    // Both directions are cut: with 3 and 7 paired, cutting 3 leaves both at none.
    if (partner != kSc55None) table.voice_partner[partner] = kSc55None;
    table.voice_partner[voice] = kSc55None;
    return true;
}

bool sc55_voice_pitch_or_damp(uint32_t voice, Sc55VoiceState& s, Sc55NoteTable& table, const Sc55PitchTables& tables,
                              Sc55Generator& generator) {
    if (voice >= 128) return false;
    if (s.state_code > kSc55CodeSounding) return true;
    if (s.damp_flag == 1) {
        // Comes before the damp, so a refused link leaves the generator voice untouched.
        if (!sc55_unlink_voice_pair(table, voice)) return false;
        damp(voice, s, table, generator);
        return true;
    }
    s.pitch.root_pitch = s.tuning_value;
    s.pitch_step = sc55_phase_step(s.pitch_value, s.tuning_value, s.step_offset, tables);
    // The generator gets the same step that the voice state keeps.
    generator.pitch_steps[voice] = s.pitch_step;
    return true;
}
