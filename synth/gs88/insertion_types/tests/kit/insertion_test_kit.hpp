#pragma once
// Test kit for insertion programs: a rig that loads a type's descriptor into a coefficient block the way the
// insertion unit does and runs the program on signals, signal generators and level measurement, and the property
// checks that every type must pass.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"
#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"
#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"
#include "synth/gs88/insertion_types/tests/kit/loaded_block.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88::testkit {

inline constexpr double kSampleRate = 32000.0;
inline constexpr int32_t kFullScale = 0x7FFFC0;  // the largest input once the unit has cleared bits 0..5

// A test-name form of a type: its number and display name ("x1102_Cho___Flanger"), unique where names alone clash.
std::string testNameOf(const InsertionTypeDescriptor& type);

// A block of random bytes, flags and offsets, for checks that must hold whatever the coefficients are.
CoefficientBlock randomBlock(uint32_t seed);

// The packed input as the unit hands it over, bits 0..5 of each half cleared.
uint64_t packInput(int32_t left, int32_t right);

struct Frame {
    int32_t left;
    int32_t right;
};

class Rig {
public:
    explicit Rig(const InsertionTypeDescriptor& type);
    Rig(const InsertionTypeDescriptor& type, const CoefficientBlock& block);

    // Coefficient number of "instance.member"; fails the test when the type has no such coefficient.
    int16_t index(std::string_view name) const;
    void set(std::string_view name, int value);
    void setShiftFlag(std::string_view name, int flag);

    // One sample of process or processSilence; the write position advances as the unit advances it.
    Frame step(int32_t left, int32_t right);
    Frame silence();
    std::vector<Frame> run(std::span<const int32_t> left, std::span<const int32_t> right);
    // Both inputs carry the same signal.
    std::vector<Frame> run(std::span<const int32_t> both);
    std::vector<Frame> runSilence(size_t samples);

    bool isIdle(int32_t left = 0, int32_t right = 0) const;

    CoefficientBlock block;
    InsertionProgram& program() { return *program_; }
    DelayMemory& memory() { return *memory_; }
    const InsertionTypeDescriptor& type() const { return *type_; }

private:
    const InsertionTypeDescriptor* type_;
    std::unique_ptr<DelayMemory> memory_;
    std::unique_ptr<InsertionProgram> program_;
};

// A sine at 32000 Hz.
std::vector<int32_t> sine(double hz, double amplitude, size_t samples);
// Uniform noise within +-amplitude.
std::vector<int32_t> noise(double amplitude, size_t samples, uint32_t seed);
// An impulse at sample 0.
std::vector<int32_t> impulse(int32_t height, size_t samples);

std::vector<int32_t> lefts(std::span<const Frame> frames);
std::vector<int32_t> rights(std::span<const Frame> frames);

// Amplitude of the component at hz in y[skip..], fitted together with a constant offset.
double amplitudeAt(std::span<const int32_t> y, double hz, size_t skip);

// Output amplitude over input amplitude of one channel for a settled sine fed to both inputs, the input taken as
// the program receives it.
double sineGain(Rig& rig, double hz, double amplitude, bool rightChannel = false);

// Index of the first sample that leaves the resting value (the idle output), or y.size().
size_t firstDeparture(std::span<const int32_t> y, int32_t rest);
// RMS around the resting value in consecutive windows: an envelope of a modulated tone.
std::vector<double> windowLevels(std::span<const int32_t> y, size_t window, int32_t rest = 0);

using test_kit::decibels;

// Small-signal models of the shared sections: transfer functions at z^-1 = z1 built from a rig's coefficient
// block by name, for comparing a program's measured response with its structure.
using Complex = std::complex<double>;
// z^-1 on the unit circle at hz.
Complex unitDelay(double hz);
// The signed coefficient byte "instance.member".
double coefficientValue(const Rig& rig, const std::string& name);
// The 16-bit pair "name" with "nameLow", divided by scale (32768 at unit scale, 8192 at scale 4).
double pairValue(const Rig& rig, const std::string& name, double scale);
// A unit-scale first-order section (b0 + b1 z1) / (1 - a1 z1).
Complex firstOrderResponse(const Rig& rig, const std::string& instance, Complex z1);
// The DC blocker's output over its input.
Complex dcBlockerResponse(const Rig& rig, const std::string& instance, Complex z1);
// Both sections of a shelving pair.
Complex shelfPairResponse(const Rig& rig, const std::string& instance, Complex z1);
// A coefficient at the scale its shift flag selects: /32 with the flag set, else /128.
double flaggedValue(const Rig& rig, const std::string& name);
// A peaking band: resonator svf and the mix that adds its band output to the dry input. k2Scale is the fixed
// divisor of the resonator's k2, or 0 where k2's shift flag chooses it.
Complex peakingBandResponse(const Rig& rig, const std::string& svf, const std::string& mix, double k2Scale, Complex z1);
// The wrapper's output stage of one side ("Left" or "Right"): level, output gain and fade.
double wrapperOutputGain(const Rig& rig, const std::string& side);

// Property checks every type must pass.
::testing::AssertionResult freshProgramIsIdle(const InsertionTypeDescriptor& type);
::testing::AssertionResult processSilenceMatchesProcessOfZero(const InsertionTypeDescriptor& type,
                                                              const CoefficientBlock& block);
// A program that has played, then had the unit's forced reset, is idle.
::testing::AssertionResult resetClearsTheSignalPath(const InsertionTypeDescriptor& type, const CoefficientBlock& block);
// For types whose control registers run independently of the input (LFOs, glides): after a reset and a cleared
// delay RAM, a program behaves like a fresh one that has only been advanced through silence for as long.
::testing::AssertionResult resetKeepsControlRegisters(const InsertionTypeDescriptor& type,
                                                      const CoefficientBlock& block);
// For the types that never report idle: a fresh program is busy, processSilence is process of a zero input, and
// reset leaves the program as it was.
::testing::AssertionResult programIsNeverIdle(const InsertionTypeDescriptor& type);
::testing::AssertionResult processSilenceIsProcessOfZero(const InsertionTypeDescriptor& type,
                                                         const CoefficientBlock& block);
::testing::AssertionResult resetChangesNothing(const InsertionTypeDescriptor& type, const CoefficientBlock& block);
::testing::AssertionResult outputsStayWithin24Bits(const InsertionTypeDescriptor& type, const CoefficientBlock& block);
::testing::AssertionResult twinsBehaveAlike(const InsertionTypeDescriptor& a, const InsertionTypeDescriptor& b,
                                            const CoefficientBlock& block);

}  // namespace gs88::testkit
