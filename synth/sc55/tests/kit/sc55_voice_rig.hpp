#pragma once
// A controller over playable sound data: sine samples in a wave bank and instruments whose partials have
// neutral settings (no pitch envelope, filter off, instant attack, a release of about half a second), so that
// what a note renders can be measured.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_controller_clock.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

namespace sc55test {

// Sample 0: a sine of period 64, its second half looped, (500 Hz at the internal 32 kHz) with its root at key 60.
// Sample 1: a one-shot sine of period 32 (1 kHz), root 60, for the drums.
inline constexpr double kMelodicRootHz = 500.0;
inline constexpr double kDrumRootHz = 1000.0;
inline constexpr int32_t kVoiceSineAmplitude = 200000;
inline constexpr uint32_t kInternalRate = 32000;

// Instruments: 0 and 2..99 one melodic partial; 1 two melodic partials; 100..223 one drum partial (the
// controller ROM's rhythm sets play them on keys 35..81; keys 42, 44 and 46 share exclusive class 1).
std::unique_ptr<Sc55SoundData> voice_sound_data();

// The same kit as an SC55MD blob, and the wave image that holds its samples (bank 0).
std::vector<uint8_t> voice_sound_blob();
std::vector<uint8_t> voice_wave_image();

class VoiceRig {
public:
    explicit VoiceRig(uint32_t voice_limit = 24);
    // Over other sound data, with wave banks of its own after the kit's image (a SoundFont import's).
    VoiceRig(std::unique_ptr<Sc55SoundData> sound_data, std::vector<std::vector<uint32_t>> extra_banks);

    Sc55Controller& controller() { return *controller_; }
    Sc55Generator& generator() { return generator_.generator(); }
    Sc55SoundData& sound_data() { return *sound_data_; }
    void midi(std::initializer_list<uint8_t> bytes);
    void midi(const std::vector<uint8_t>& bytes);
    // Runs `samples` internal samples and returns the left channel.
    std::vector<double> run(uint64_t samples);
    // Voices whose state is active in the controller.
    uint32_t sounding_voices() const;
    uint32_t free_voices() const { return controller_->voice_control.note_table.free_voice_count; }

private:
    void build();

    std::unique_ptr<Sc55SoundData> sound_data_;
    GeneratorRig generator_;
    ControllerRom rom_;
    std::unique_ptr<Sc55Controller> controller_;
};

}  // namespace sc55test
