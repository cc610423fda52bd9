#pragma once
// Measurements on rendered engine output, and small helpers that set up voices through the register ports.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/registers.hpp"
#include "test_kit/signal_measures.hpp"

namespace ym2151::test {

inline constexpr double kSampleRate = kSampleRateHz;

struct Rendered {
    std::vector<double> left;
    std::vector<double> right;
};

Rendered render(Engine& engine, std::size_t samples);
std::vector<double> renderLeft(Engine& engine, std::size_t samples);

// Frequency from rising zero crossings, interpolated between samples, over the whole signal.
double zeroCrossingFrequency(const std::vector<double>& signal);
// Amplitude of the component at `hz` (Goertzel over a Hann window, scaled so a sine of peak A gives A).
double toneAmplitude(const std::vector<double>& signal, double hz);
using test_kit::cents;
using test_kit::decibels;
using test_kit::peak;
using test_kit::rms;
// Largest magnitude in each window of `window` samples.
using test_kit::windowPeaks;

// Every register field of one operator.
struct OperatorPatch {
    uint8_t dt1 = 0, mul = 1, totalLevel = 127, keyScale = 0, attackRate = 31;
    bool amplitudeModulated = false;
    uint8_t decayRate = 0, dt2 = 0, sustainRate = 0, sustainLevel = 0, releaseRate = 15;
};

void setOperator(Engine& engine, int channel, OperatorIndex op, const OperatorPatch& patch);
// L and R on, feedback and connection as given.
void setChannel(Engine& engine, int channel, uint8_t connection, uint8_t feedback = 0, bool left = true,
                bool right = true);
void setPitch(Engine& engine, int channel, uint8_t keyCode, uint8_t keyFraction = 0);
// `operators` uses the key-on register's own bit order: bit 0 M1, bit 1 C1, bit 2 M2, bit 3 C2.
void keyOn(Engine& engine, int channel, uint8_t operators = 0xF);
void keyOff(Engine& engine, int channel);

// A single carrier sine on one channel: connection 7 with only the named operator at `totalLevel`.
void soloSine(Engine& engine, int channel, OperatorIndex op, uint8_t keyCode, uint8_t keyFraction = 0,
              uint8_t totalLevel = 0);

}  // namespace ym2151::test
