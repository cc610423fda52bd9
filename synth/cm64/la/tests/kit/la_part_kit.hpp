#pragma once
// LA parts built from the test kit's synthetic ROMs, and MIDI handed to them as the module hands it.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/cm64/la/la_part.hpp"
#include "synth/cm64/la/tests/kit/la_control_rom_builder.hpp"
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"

namespace la_kit {

// A PCM ROM of the given size whose words are seeded values.
std::vector<uint8_t> make_pcm_rom(size_t size = 65536, uint32_t seed = 3);

// Slots of a CM-32L (control, PCM and, when asked, reverb) built from the builder's current image.
LaSlotImages cm32l_slots(const ControlRomBuilder& builder, bool with_reverb = false);

// A part built from the slots; fails the test when the build does.
std::unique_ptr<LaPart> make_part(const LaSlotImages& slots, bool mt32 = false);

// Tables that make notes measurable: no attenuation, neutral pitch tables (coarse and fine entries 0, keyfollow
// 8192, equal semitone steps), partial counts by the mute bits, output on pair 3 at pan 7 (the left channel),
// structures 0 (two synth partials), 1 (a coupled synth pair), 2 (PCM then synth) and 3 (two PCM partials).
void make_playable(ControlRomBuilder& builder);

// A plain square-wave timbre: the given partials sound at full level with a steady pitch and an open filter;
// TVA time 1 of 0 starts at the first level.
LaTimbre plain_timbre(uint8_t partial_mute, uint8_t structure = 0);

// A playable CM-32L part whose preset A timbres 0..7 (the default timbres of parts 1-8 after make_playable)
// are plain timbres: timbre n sounds n % 4 + 1 partials.
std::unique_ptr<LaPart> make_playable_part(ControlRomBuilder& builder, bool with_reverb = false);

// Hands one message to the part's controller at the part's clock, never before the last one handed over.
void send(LaPart& part, std::initializer_list<uint8_t> bytes);
void send(LaPart& part, const std::vector<uint8_t>& bytes);

// Renders n samples; returns the left channel.
std::vector<float> render(LaPart& part, uint32_t n);

}  // namespace la_kit
