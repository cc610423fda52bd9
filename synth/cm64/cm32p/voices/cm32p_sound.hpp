#pragma once
// The CM-32P's sound hardware: two 32-voice PCM generators, each feeding its own effect DSP unit, and two float
// output rings that the module drains. The controller changes it only through time-stamped register writes,
// direct voice-register writes and block renders.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"
#include "synth/cm64/pdsp/pdsp_unit.hpp"

inline constexpr uint32_t kCm32pRingSize = 16384;
inline constexpr uint32_t kCm32pRingMask = kCm32pRingSize - 1;
inline constexpr uint32_t kCm32pUnitsPerSample = 125;
inline constexpr uint32_t kCm32pVoicesEndedCode = 67;

// Register-write kinds.
inline constexpr uint8_t kCm32pWriteFlags = 0;
inline constexpr uint8_t kCm32pWriteRegister = 1;
inline constexpr uint8_t kCm32pWriteStep = 2;
inline constexpr uint8_t kCm32pWriteMemoryTest = 4;
inline constexpr uint8_t kCm32pWriteOutputLevel = 5;
inline constexpr uint8_t kCm32pFlagMode = 13;  // the flag register that holds the DSP unit's mode byte

struct Cm32pRegisterWrite {
    uint8_t kind;
    uint8_t index;
    int32_t value;
};
static_assert(sizeof(Cm32pRegisterWrite) == 8);

// A list of fixed capacity: a record that does not fit is counted in `dropped`, not stored.
struct Cm32pWriteList {
    std::span<Cm32pRegisterWrite> records;
    uint32_t count = 0;
    int32_t* dropped = nullptr;
};
void cm32p_write_list_add(Cm32pWriteList& list, uint8_t kind, uint8_t index, int32_t value);

// Told of every register write to unit 0 and of the voices that end in a block; nothing in the system sets one.
class Cm32pSoundObserver {
public:
    virtual ~Cm32pSoundObserver() = default;
    virtual void register_written(uint64_t time, uint32_t code, const Cm32pRegisterWrite& write) = 0;
    virtual void voices_ended(uint64_t time, uint32_t code, uint32_t mask) = 0;
};

struct Cm32pSound {
    Cm32pSoundObserver* observer = nullptr;
    uint64_t voice_samples = 0;  // 32 per keyed voice per rendered block
    uint64_t block_samples = 0;  // 32 per rendered block
    uint64_t idle_samples = 0;   // 32 per block skipped as idle
    uint64_t input_bytes_dropped = 0;
    uint32_t max_lag = 0;  // samples: how late the latest-arriving register write came
    std::array<Cm32pPcmGenerator, 2> generators;
    std::array<PdspUnit, 2> dsp;
    float output_gain = 0.0f;   // smoothed toward 1 - output_level / 255
    uint8_t output_level = 0;   // 0 full level, 255 silent
    uint64_t sample_clock = 0;  // samples rendered, a multiple of 32
    uint64_t read_time = 0;     // samples the module has taken from the rings
    // Bit v: voice v (32 up: the second generator) reached its target: in a block before the last, in the last.
    uint64_t event_mask = 0;
    uint64_t second_event_mask = 0;
    uint64_t watch_mask = 0;          // the controller's
    uint64_t pending_event_mask = 0;  // the controller's
    uint64_t second_event_due = 0;    // the sample clock after the last block that rendered voices
    std::vector<float> ring_left;     // fed by output 2 of both units
    std::vector<float> ring_right;    // fed by output 0 of both units
    std::array<std::array<uint32_t, kCm32pBlock * kPdspChannels>, 2> dsp_input{};
    std::array<std::array<PdspOutputRecord, kCm32pBlock>, 2> dsp_output{};
};

std::unique_ptr<Cm32pSound> cm32p_sound_create(std::span<const uint8_t> wave_space);

// Voices, units, rings, masks and statistics back to their reset state, the output muted.
void cm32p_sound_reset(Cm32pSound& sound);

// Renders one 32-sample block at the sample clock into both rings.
void cm32p_render_block(Cm32pSound& sound);

// Renders up to the block that holds controller time `time` (125 units per sample): ((time / 125) + 31) rounded
// down to a multiple of 32. A time already rendered only raises `max_lag`.
void cm32p_sound_catch_up(Cm32pSound& sound, uint64_t time);

// Applies one register write to unit `unit` (0 or 1) once the sound has caught up with `time`.
void cm32p_sound_write(Cm32pSound& sound, uint64_t time, uint32_t code, const Cm32pRegisterWrite& write, int unit);

// The output gain's smoothing: one sample's step toward the level's target, and the factor applied to the
// output at a gain.
float cm32p_gain_step(float gain, uint8_t output_level);
float cm32p_gain_factor(float gain);
