#pragma once
// One of the CM-32P's two PCM generators: 32 voices that play delta-coded samples from a 256 KiB bank of the wave
// space, forward or backward, looped straight or back and forth, with three-tap interpolation and a level that
// ramps toward its target. Each voice renders into its own channel of its generator's effect DSP input.

#include <array>
#include <cstdint>
#include <span>

inline constexpr int kCm32pVoices = 32;
inline constexpr int kCm32pBlock = 32;
inline constexpr uint32_t kCm32pBankBytes = 0x40000;
inline constexpr uint32_t kCm32pAddressMask = 0x3FFFF;  // 18-bit byte address within a bank
inline constexpr uint32_t kCm32pForward = 1;
inline constexpr uint32_t kCm32pBackward = 0x3FFFF;  // -1 in 18 bits
inline constexpr int32_t kCm32pNever = 0x7FFFFFFF;
inline constexpr uint32_t kCm32pMaxPreload = 64;
inline constexpr int kCm32pScratch = 264;
inline constexpr uint32_t kCm32pFractionBits = 14;
inline constexpr uint32_t kCm32pFractionMask = 0x3FFF;
inline constexpr int32_t kCm32pSilentLevel = 1023;  // levels up to this produce no output

// Wave-bank byte.
inline constexpr uint8_t kCm32pWaveBankBits = 0x0F;
inline constexpr uint8_t kCm32pWaveBackwardBit = 0x10;
inline constexpr uint8_t kCm32pWaveAlternatingBit = 0x20;

// Rate bytes that freeze the level where it stands.
inline constexpr uint8_t kCm32pRateHold = 0;
inline constexpr uint8_t kCm32pRateHoldHigh = 255;

// A block of every voice, each its samples in a row.
using Cm32pVoiceRows = std::array<std::array<uint32_t, kCm32pBlock>, kCm32pVoices>;

struct Cm32pPcmGenerator {
    std::span<const uint8_t> wave_space;  // empty: every byte reads as erased

    // Envelope: 32-bit levels whose top ten integer bits above 16 fractional ones scale the waveform by
    // (level >> 10) / 1024.
    std::array<int32_t, kCm32pVoices> level{};
    std::array<int32_t, kCm32pVoices> target_level{};
    std::array<int32_t, kCm32pVoices> level_rate{};  // change per sample
    std::array<int32_t, kCm32pVoices> step_count{};  // samples until the voice reports its target; kCm32pNever
    std::array<uint8_t, kCm32pVoices> target_byte{};
    std::array<uint8_t, kCm32pVoices> rate_byte{};  // 0 or 255 hold the level, any other ramps it
    std::array<uint8_t, kCm32pVoices> keyed{};
    std::array<uint8_t, kCm32pVoices> moving{};  // 1 while the level still ramps

    // Sample registers the controller writes.
    std::array<uint32_t, kCm32pVoices> position{};  // bits 0-13 fraction, 14-31 the 18-bit address
    std::array<uint16_t, kCm32pVoices> pitch{};     // increment per output sample, 14 fractional bits
    std::array<uint8_t, kCm32pVoices> wave_bank{};
    std::array<uint16_t, kCm32pVoices> loop_start_reg{};  // byte address / 4
    std::array<uint16_t, kCm32pVoices> loop_end_reg{};
    std::array<int16_t, kCm32pVoices> accumulator{};  // the 12-bit waveform value at the position
    std::array<uint8_t, kCm32pVoices> phase{};        // 1 while an alternating loop runs against the direction

    // Loop fields derived from the registers (cm32p_voice_derive).
    std::array<uint32_t, kCm32pVoices> bank_offset{};
    std::array<uint32_t, kCm32pVoices> direction{};
    std::array<uint32_t, kCm32pVoices> loop_end{};
    std::array<uint32_t, kCm32pVoices> loop_start{};
    std::array<uint32_t, kCm32pVoices> loop_length{};
    std::array<uint32_t, kCm32pVoices> preload_count{};
    std::array<uint8_t, kCm32pVoices> alternating{};
    // Short loops, both directions of an alternating one counted, decoded once: their deltas in playing order.
    std::array<std::array<int16_t, kCm32pMaxPreload>, kCm32pVoices> loop_deltas{};

    uint32_t key_on = 0;   // bit v: voice v sounds (written by the controller)
    uint32_t audible = 0;  // bit v: voice v produced output in the last block

    // Decoded source samples of the block being rendered, widened so that vector code reads them as words.
    std::array<int32_t, kCm32pScratch> scratch_delta{};
    std::array<int32_t, kCm32pScratch> scratch_value{};
    // The output of the voices rendered whole in the block, before it is laid into the DSP input.
    Cm32pVoiceRows voice_rows{};
};

// The signed delta a sample byte codes.
int32_t cm32p_delta_of(uint8_t code);

// Interpolation weights (scaled by 4096) of the three deltas ahead, by the position's 7-bit phase.
const std::array<std::array<int32_t, 3>, 128>& cm32p_interpolation_weights();

// Zeroes every voice's registers and level and derives their loop fields.
void cm32p_generator_reset(Cm32pPcmGenerator& generator);

// Derives voice v's loop fields from its wave-bank byte and loop registers and preloads a short loop; whoever
// writes those registers calls it.
void cm32p_voice_derive(Cm32pPcmGenerator& generator, int v);

// Renders `count` (at most 32) samples of voice v into every 32nd word of `output` (channel v of the DSP input)
// and advances its position, accumulator and level. Sets bit v of `ended` when its step count runs out. False
// when the voice stayed below the audible level and wrote nothing.
bool cm32p_render_voice(Cm32pPcmGenerator& generator, int v, int count, std::span<uint32_t> output, uint32_t& ended);

// Renders a whole block of every voice in `key_on` into its channel of `output` as cm32p_render_voice does and
// sets `audible` to the voices that wrote; returns the voices whose step count ran out.
uint32_t cm32p_render_voices(Cm32pPcmGenerator& generator, std::span<uint32_t> output);

struct Cm32pDecodeEnd {
    uint32_t address;
    uint8_t phase;
};

// Decodes `count` source samples of voice v from `address` with loop phase `phase` into the scratch arrays
// (value[k] before delta[k] is added, starting from `accumulator`) and returns where the w-th sample lies.
Cm32pDecodeEnd cm32p_decode_voice_samples(Cm32pPcmGenerator& generator, int v, uint32_t address, uint8_t phase,
                                          int count, int w, int16_t accumulator);

// The interpolating mixers: a constant level; a ramp that does not reach its target in the block; one that
// does and then holds it.
struct Cm32pMixRun {
    const int32_t* delta;
    const int32_t* value;
    uint32_t fraction;  // the position's fraction at the first sample
    uint32_t pitch;
    int count;
    uint32_t* output;  // every 32nd word
};
void cm32p_mix_voice_flat(const Cm32pMixRun& run, int64_t level);
void cm32p_mix_voice_ramp(const Cm32pMixRun& run, int64_t level, int64_t step);
void cm32p_mix_voice_ramp_clamped(const Cm32pMixRun& run, int64_t level, int64_t step, int64_t up, int64_t down);
