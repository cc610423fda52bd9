#pragma once
// The LA sound generator: 64 partials in two banks of 32, each a synthesised or PCM wave with a pitch
// register, two linear ramps in the log level domain, two level bytes, a wave byte and a shape byte.
// Levels count 1024 steps per octave; ramp values are 26-bit with the level in their top 14 bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/la/la_reverb.hpp"
#include "synth/cm64/la/la_synth_command.hpp"
#include "synth/cm64/la/la_tables.hpp"

inline constexpr int kLaPartialsPerBank = 32;
inline constexpr int kLaBankCount = 2;
inline constexpr int kLaGroupsPerBank = 4;
inline constexpr int kLaBlockSamples = 32;
inline constexpr int kLaBankChannels = 8;
inline constexpr size_t kLaSynthItemCapacity = 4096;
inline constexpr size_t kLaRingSamples = 8192;
inline constexpr uint64_t kLaNever = ~uint64_t(0);

struct LaRamp {
    uint32_t value;       // 26 bits used
    uint64_t time;        // sample time of the last catch-up
    uint64_t reach_time;  // sample at which an active ramp holds its target; kLaNever = not computed or never
    uint32_t step;        // magnitude from the rate
    uint32_t free_step;   // step while the partial is inactive (16-bit free counter)
    uint32_t run_step;    // step while active: step, or -(step + 1) when descending
    uint8_t target;
    uint8_t rate;  // 0..127; 0 = stopped
    uint8_t descending;
};

struct LaGroup {
    uint16_t target[3];
    uint16_t shadow[3];
    uint16_t value[3];  // 15 bits: the smoothed values
    uint64_t time;
    uint8_t settled;  // two further smoothing steps would return the same three values
};

struct LaGroupTrack {
    uint8_t filled;
    uint16_t values[3][kLaBlockSamples];  // (value >> 1) & 0x3ffe at each sample of the block
    uint16_t peak[3];
};

struct LaRampBlock {
    uint32_t value;
    int32_t step;
    uint32_t target;
    uint32_t mask;
    uint32_t or_bits;
    int32_t count;  // samples of the block before the target is reached
};

// The parameters an unswept synth wave reads: its phase at the block's start, and the filter of a block whose
// cutoff ramp and group values hold still, set up once from its first sample.
struct LaFixedWave {
    int32_t phase;
    uint32_t phase_step;
    int32_t polarity;
    int32_t res_decay;
    int32_t threshold;
    int32_t slope_lo;
    int32_t slope_hi;
    int32_t res_amount;
    int32_t level_offset;
};

struct LaPartialBlock {
    LaRampBlock ramp[2];
    uint32_t first_cutoff;  // la_block_level of ramp 0 at the block's first sample
    LaFixedWave fixed;      // for an unswept synth wave
    uint64_t fixed_key[2];  // what fixed was formed from; 0 before the first
    uint8_t resonant;
    uint8_t swept;
};

struct LaNextEvent {
    uint64_t key;
    uint8_t code;
};

struct LaPartialBank {
    const LaTables* tables;
    std::vector<uint16_t> pcm;
    int32_t pcm_mask;
    uint64_t clock;
    LaRamp ramp[2][kLaPartialsPerBank];
    uint8_t level_a[kLaPartialsPerBank];
    uint8_t level_b[kLaPartialsPerBank];
    uint8_t wave[kLaPartialsPerBank];
    uint8_t shape[kLaPartialsPerBank];
    uint16_t pitch[kLaPartialsPerBank];
    uint32_t phase_step[kLaPartialsPerBank];
    uint32_t phase[kLaPartialsPerBank];
    uint64_t phase_time[kLaPartialsPerBank];
    uint8_t end_passed[kLaPartialsPerBank];
    uint8_t loop_passed[kLaPartialsPerBank];
    uint64_t end_time[kLaPartialsPerBank];
    uint64_t loop_time[kLaPartialsPerBank];
    LaGroup group[kLaGroupsPerBank];
    uint8_t grouping[kLaGroupsPerBank];
    uint8_t test_level;
    uint32_t mode_mask;
    uint8_t pair_enable;
    uint32_t event_mask;
    uint8_t event_code[kLaPartialsPerBank];
    uint64_t event_key[kLaPartialsPerBank];
    LaNextEvent next_event[kLaPartialsPerBank];
    uint32_t stale_mask;
    uint64_t next_key;
    uint8_t next_valid;
    int32_t carry[kLaBankChannels];
    int32_t ring_carry;
    uint32_t sounding_mask;
    uint32_t silent_mask;
    LaGroupTrack track[kLaGroupsPerBank];
    LaPartialBlock block[kLaPartialsPerBank];
    int32_t acc[kLaBankChannels][kLaBlockSamples];
    int32_t work[3][kLaBlockSamples];
    int32_t delayed[kLaBlockSamples + 1];
};

struct LaSynthItem {
    uint64_t time;  // controller time of the command, 125 units per sample
    uint64_t due;   // sample from which the command may be applied
    uint8_t payload[8];
    uint8_t alternative;
    uint8_t spare;
    uint8_t deferred;
};

struct LaSynthEvent {
    uint64_t key;  // event sample * 32 + partial number within its bank
    uint8_t code;
    uint8_t partial;  // 0..63
};

struct LaSynthObserver;

struct LaSynth {
    LaPartialBank bank[kLaBankCount];
    float master_gain;
    float master_gain_now;
    std::vector<LaSynthItem> items;
    uint64_t item_count;
    uint64_t earliest[2 * kLaPartialsPerBank];
    uint64_t last_due[2 * kLaPartialsPerBank];
    uint64_t deferred_mask;
    uint64_t ramp_issue[2][2 * kLaPartialsPerBank];
    LaSynthEvent events[2 * kLaPartialsPerBank];
    std::vector<float> ring[2];
    uint64_t ring_read;
    uint64_t ring_fill;
    LaReverb reverb;
    int16_t bank_out[kLaBankCount][kLaBlockSamples][kLaBankChannels];
    uint64_t sample_clock;
    uint32_t dropped_items;
    LaSynthObserver* observer;
};

void la_synth_init(LaSynth& synth);

void la_partial_bank_init(LaPartialBank& bank);
void la_partial_bank_reset(LaPartialBank& bank);

// Converts the PCM ROM into sample words; an image that is not a power of two of at least 2 bytes gives the
// one-word default.
void la_pcm_rom_load(LaPartialBank& bank, const uint8_t* image, size_t size);

// A partial is active while its group leader's pitch is below 0xF000.
inline bool la_partial_active(const LaPartialBank& bank, int p) {
    return (bank.mode_mask >> p & 1) != 0;
}
