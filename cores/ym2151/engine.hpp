#pragma once
// Our YM2151 (OPM) FM engine: eight channels of four operators, the LFO, the noise generator and the CSM
// key-on, producing one stereo sample per call at the chip's sample rate, clock / 64 (62500 Hz at 4 MHz).
//
// The machine's OPM device models the chip's timers, interrupt, busy flag and CT pins; it hands every data
// write here (timer registers included, only stored) and tells the engine when timer A expires.
//
// Output scale: each sample is the value the chip sends to its DAC, as a signed 16-bit number. One carrier at
// total level 0 with its envelope fully open is a sine of peak 8168, a quarter of full scale (+8160 / -8176
// after the DAC's 10-bit mantissa); every 8 steps of total level (6 dB) halve it. Carriers and channels add,
// and the sum saturates at [-32768, 32767] before the DAC's rounding, so four full carriers in phase come
// within 0.03 dB of full scale and more clip. The DAC keeps every bit below 512 in magnitude and drops one
// more low bit for each doubling above (the largest values step by 64). The left and right samples are the
// sums of the channels whose L and R bits are set. Channel 8's noise, where enabled, is a square of +-2046
// at full level that falls linearly with the attenuation, not 0.75 dB per total-level step.

#include <cstdint>

#include "cores/ym2151/algorithm.hpp"
#include "cores/ym2151/channel.hpp"
#include "cores/ym2151/lfo.hpp"
#include "cores/ym2151/noise.hpp"
#include "cores/ym2151/registers.hpp"

namespace ym2151 {

inline constexpr uint32_t kClockHz = 4000000;
inline constexpr uint32_t kSampleRateHz = kClockHz / 64;

struct StereoSample {
    int16_t left;
    int16_t right;
};

class Engine {
public:
    Engine();

    // Back to the power-on state: every register 0, every operator silent and keyed off, LFO and noise at
    // their start.
    void reset();
    // The chip's two ports: the address port selects a register, the data port writes it.
    void writeAddress(uint8_t address) { address_ = address; }
    void writeData(uint8_t value);
    // Both ports at once.
    void write(uint8_t address, uint8_t value);
    // Timer A expired: with CSM selected (register 0x14 bit 7) every operator of every channel is keyed on
    // for one sample; operators the key-on register holds stay on afterwards.
    void timerAExpired();

    // One sample at clock / 64.
    StereoSample generate();

    // The value last written to a register.
    uint8_t registerValue(uint8_t address) const { return registers_.read(address); }

private:
    using WriteHandler = void (Engine::*)(uint8_t address, uint8_t value);
    static const WriteHandler kWriteHandlers[];

    void writeStorage(uint8_t address, uint8_t value);
    void writeTest(uint8_t address, uint8_t value);
    void writeKeyOn(uint8_t address, uint8_t value);
    void writeNoise(uint8_t address, uint8_t value);
    void writeControl(uint8_t address, uint8_t value);
    void writeLfo(uint8_t address, uint8_t value);
    void writeChannel(uint8_t address, uint8_t value);
    void writeOperator(uint8_t address, uint8_t value);

    void refreshChannel(int channel);
    void refreshOperator(int slot);
    void refreshAttenuation(const Channel& channel, Operator& op);
    void followAmplitudeModulation(Channel& channel);
    void setKey(const Channel& channel, Operator& op, bool on);
    void tickEnvelopes();
    void followPitchModulation(Channel& channel);
    ChannelMix renderMix();
    void settlePhases();

    RegisterFile registers_;
    std::array<Channel, kChannels> channels_{};
    Lfo lfo_;
    Noise noise_;
    uint8_t address_ = 0;
    bool noiseEnabled_ = false;
    bool csmEnabled_ = false;
    bool csmKeyPending_ = false;
    // Whether every operator outputs zero, taken again after an attenuation or the noise switch changed.
    bool silent_ = false;
    bool silenceStale_ = true;
    // Silent samples whose phase advance is still owed: paid in one step before a phase is read or set or a
    // step changes.
    uint32_t owedSamples_ = 0;
    // Silent samples in a row, held at 2: by then every output and M1's feedback history are zero.
    uint8_t silentRun_ = 0;
    // Some channel's steps are stale; without that, or a move of the LFO, a sample leaves the channels alone.
    bool anyStepsStale_ = true;
    uint32_t envelopeDivider_ = 0;
    uint32_t envelopeCounter_ = 0;
};

}  // namespace ym2151
