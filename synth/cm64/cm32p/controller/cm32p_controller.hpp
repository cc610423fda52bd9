#pragma once
// The model of the CM-32P firmware: a clock of its own (125 units per sample, 4000 per block) that charges every
// firmware operation a fixed cost, services MIDI input, the periodic timer and voice events while time passes,
// and renders the sound up to its own time before it changes any register.

#include <array>
#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_midi_ring.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

inline constexpr uint64_t kCm32pUnitsPerBlock = 4000;
inline constexpr uint64_t kCm32pFirstTick = 19997;
inline constexpr uint64_t kCm32pTickPeriod = 20058;
inline constexpr uint8_t kCm32pSensingRestart = 40;
inline constexpr int kCm32pMaxWaitBlocks = 128;

// Tick sources.
inline constexpr uint32_t kCm32pServicing = 0x100;
inline constexpr uint32_t kCm32pSourceMidi = 0x40;
inline constexpr uint32_t kCm32pSourceTimer = 0x20;
inline constexpr uint32_t kCm32pSourceVoiceEvents = 0x80;
inline constexpr uint32_t kCm32pAllSources = 0x1F0;
inline constexpr uint32_t kCm32pNoVoiceEvents = 0x170;
inline constexpr uint32_t kCm32pInputOnly = 0x140;

// What every firmware operation costs, in units.
namespace cm32p_cost {
inline constexpr uint32_t kStep = 4;
inline constexpr uint32_t kByteReceive = 154;
inline constexpr uint32_t kTimerTick = 109;
inline constexpr uint32_t kIdleBase = 2608;
inline constexpr uint32_t kIdleNewTicks = 2604;
inline constexpr uint32_t kIdleAccumulated = 4779;
inline constexpr uint32_t kIdleTail = 46;
inline constexpr uint32_t kReleasePending = 32;
inline constexpr uint32_t kDspWriteFew = 162;
inline constexpr uint32_t kDspWriteMany = 145;
inline constexpr uint32_t kRampVoice = 50;
inline constexpr uint32_t kRampStep = 107;
inline constexpr uint32_t kModulationPart = 162;
inline constexpr uint32_t kModulationVoice = 58;
inline constexpr uint32_t kPitchSingle = 928;
inline constexpr uint32_t kPitchSingleModulated = 1017;
inline constexpr uint32_t kPitchPair = 1761;
inline constexpr uint32_t kPitchPairModulated = 1973;
inline constexpr uint32_t kPitchTail = 26;
inline constexpr uint32_t kReleaseStart = 816;
inline constexpr std::array<uint32_t, 7> kVoiceEvent = {397, 898, 1094, 699, 427, 676, 706};
inline constexpr uint32_t kStatusByte = 136;
inline constexpr uint32_t kSysexData = 120;
inline constexpr uint32_t kSysexMessage = 9988;
inline constexpr uint32_t kNoteMessage = 408;
inline constexpr uint32_t kNoteOffMessage = 766;
inline constexpr uint32_t kControllerLevel = 383;
inline constexpr uint32_t kControllerOther = 434;
inline constexpr uint32_t kProgramChange = 56450;
inline constexpr uint32_t kPartLevels = 1198;
inline constexpr uint32_t kPartLevelsVoice = 180;
inline constexpr uint32_t kNoteOnStart = 76;
inline constexpr uint32_t kNoteOnSetupOne = 1993;
inline constexpr uint32_t kNoteOnSetupTwo = 2706;
inline constexpr uint32_t kStealVoice = 1398;
inline constexpr uint32_t kNoteOnAssignOne = 1164;
inline constexpr uint32_t kNoteOnAssignTwo = 1937;
inline constexpr uint32_t kVoiceSetup = 1932;
inline constexpr uint32_t kVoiceSetupSingle = 1842;
inline constexpr uint32_t kVoiceSetupFirstOfTwo = 786;
inline constexpr uint32_t kVoiceSetupSecondOfTwo = 2278;
}  // namespace cm32p_cost

struct Cm32pController;

// The controller's time in units, handed to every routine that spends time.
struct Cm32pClock {
    Cm32pController* owner = nullptr;
    uint64_t time = 0;
};

struct Cm32pController {
    // Statistics.
    uint64_t max_overshoot = 0;
    int32_t wait_giveups = 0;
    int32_t late_bytes = 0;
    uint64_t steps = 0;
    uint64_t idle_skipped = 0;

    Cm32pPartState* state = nullptr;
    Cm32pSound* sound = nullptr;
    Cm32pMidiRing* midi_ring = nullptr;
    Cm32pClock clock;
    uint64_t last_block = 0;  // samples: the latest block whose bytes have been delivered
    uint64_t next_tick = 0;   // units
};

// Statistics, clock and timer back to their start.
void cm32p_controller_reset(Cm32pController& controller);

// Runs the firmware until its clock reaches sample time t (a multiple of 32), then renders the sound up to t.
void cm32p_run_until(Cm32pController& controller, uint64_t t);

// Advances the clock by `units` in pieces that end at block boundaries, servicing `sources` after each.
void cm32p_spend(Cm32pClock& clock, uint32_t units, uint32_t sources);

// Services the selected sources at the clock's time.
void cm32p_tick(Cm32pController& controller, Cm32pClock& clock, uint32_t sources);

// The firmware's background work while no input byte waits.
void cm32p_idle_pass(Cm32pPartState& state, Cm32pClock& clock);

// Skips whole idle passes up to the next moment something could happen; true when it moved the clock.
bool cm32p_fast_forward_idle(Cm32pController& controller, uint64_t target);

// Wait, block by block, until every listed voice is free; gives up (and counts it) after 128 blocks or when
// nothing is left that could free them.
void cm32p_wait_voices_free(Cm32pClock& clock, uint32_t sources, std::span<const uint8_t> voices);
void cm32p_wait_pair_free(Cm32pClock& clock, uint32_t sources, std::span<const uint8_t> voices);

// True when no input, tick, release, timeout, effect change or mix-level ramp is pending.
bool cm32p_firmware_idle(const Cm32pController& controller);
