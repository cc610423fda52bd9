#pragma once
// The loudness of a ROM sample: the RMS of its first 4096 frames as the voice plays them, measured once per
// sample id. The SoundFont import levels its waveforms against it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"

inline constexpr size_t kSc55LoudnessFrames = 4096;

struct Sc55LoudnessCache {
    std::map<uint16_t, double> loudness;  // by ROM sample id
    std::array<std::span<const uint8_t>, 3> images;
    std::array<std::vector<uint32_t>, 3> words;  // each image's wave words, converted on first use
};

struct Sc55DecodedSample {
    std::vector<int32_t> frames;  // first to last frame
    uint32_t loop_offset;         // of the loop start from the first frame
    bool ok;
};

// The RMS of a waveform over its first 4096 frames as played: a one-shot one over at most its own frames, a
// looped one continuing at `loop_offset` after its last frame. 0 without frames.
double sc55_played_rms(std::span<const int32_t> frames, size_t loop_offset, bool looped);

Sc55DecodedSample sc55_decode_rom_sample(Sc55LoudnessCache& cache, const Sc55Sample& sample);
// 0 when the sample cannot be decoded.
double sc55_rom_sample_loudness(Sc55LoudnessCache& cache, const Sc55Sample& sample);
