#pragma once
// A voice generator on a small synthetic wave image, with start records for the common cases and a render loop
// that collects one mix row.

#include <array>
#include <memory>
#include <vector>

#include "synth/gs88/tests/kit/wave_rom_builder.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88::testkit {

// Pitch of the wave's own rate (increment 65536) and of one octave up.
inline constexpr uint32_t kOwnRate = 14u << 14;

// A start record that loops `wave` of bank `bank` at `pitch`, unfiltered (high-pass with cutoff 0), at a settled
// constant amplitude (level and envelope at their targets), sending to mix row 0 at unity.
VoiceStartParameters loopingStart(const PlacedWave& wave, uint32_t pitch, uint8_t bank = 0);

class VoiceRig {
public:
    explicit VoiceRig(uint32_t banks = 2, int voices = 64);

    WaveRomBuilder& waves() { return waves_; }
    VoiceGenerator& generator() { return *generator_; }
    // Hands the image to the generator; call after placing the waves.
    void attachWaves();

    // Renders `samples` samples in blocks of up to `block`, cutting at events, and returns mix row `row`.
    std::vector<int32_t> play(int samples, int row = 0, int block = 256);

private:
    WaveRomBuilder waves_;
    std::unique_ptr<VoiceGenerator> generator_;
    std::vector<std::array<int32_t, kMixRows>> cells_;
};

}  // namespace gs88::testkit
