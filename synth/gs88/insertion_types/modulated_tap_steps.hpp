#pragma once
// Step pieces of the stereo modulated-delay types (StereoFlanger, Stereo Chorus, Step Flanger): each channel has
// a modulated tap interpTap_n, a wet gain gain_n and a dry/wet mix, and every change that moves a tap mutes the
// wet path (gain_1 and gain_2 to 0 and back to 32) around it.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/closing_steps.hpp"

namespace gs88::descriptor {

struct TapStepIndex {
    CoefficientPair leftOffset, leftOffset2, rightOffset, rightOffset2;
    CoefficientPair leftDepth, rightDepth;
    int16_t leftWetGain, rightWetGain;
    int16_t leftWet, rightWet, leftDry, rightDry;  // mix_3 and mix_4
};

constexpr TapStepIndex tapStepIndex(std::span<const CoefficientEntry> names) {
    auto at = [&](const char* instance, const char* member) { return coefficientIndex(names, instance, member); };
    auto pair = [&](const char* instance, const char* member) { return pairIndex(names, instance, member); };
    return {pair("interpTap_1", "offset"), pair("interpTap_1", "offset2"),
            pair("interpTap_2", "offset"), pair("interpTap_2", "offset2"),
            pair("interpTap_1", "gain"),   pair("interpTap_2", "gain"),
            at("gain_1", "gain"),          at("gain_2", "gain"),
            at("mix_3", "gain2"),          at("mix_4", "gain2"),
            at("mix_3", "gain"),           at("mix_4", "gain")};
}

constexpr std::array<CoefficientStep, 2> wetGainSteps(const TapStepIndex& k, int value) {
    return {rampTo(k.leftWetGain, value), rampTo(k.rightWetGain, value)};
}

// Silences the dry/wet mixes' wet inputs; the balance group restores them.
constexpr std::array<CoefficientStep, 2> wetMixMuteSteps(const TapStepIndex& k) {
    return {rampTo(k.leftWet, 0), rampTo(k.rightWet, 0)};
}

// The pre-delay: both offset pairs of the left tap at T212, those of the right tap 16384 further, on the
// right line.
constexpr std::array<CoefficientStep, 4> preDelaySteps(const TapStepIndex& k) {
    return {ramp16FromTable(k.leftOffset, 212), ramp16FromTable(k.leftOffset2, 212),
            plus(ramp16FromTable(k.rightOffset, 212), 16384), plus(ramp16FromTable(k.rightOffset2, 212), 16384)};
}

// The depth: both taps' modulation gain pairs to T180 >> 4, set at once or ramped.
constexpr std::array<CoefficientStep, 2> depthSteps(const TapStepIndex& k, bool ramped) {
    auto step = [&](CoefficientPair p) {
        return shiftedRight(ramped ? ramp16FromTable(p, 180) : set16FromTable(p, 180), 4);
    };
    return {step(k.leftDepth), step(k.rightDepth)};
}

constexpr std::array<CoefficientStep, 4> balanceSteps(const TapStepIndex& k) {
    return {rampFromTable(k.leftWet, 216), rampFromTable(k.rightWet, 216), rampFromTable(k.leftDry, 215),
            rampFromTable(k.rightDry, 215)};
}

}  // namespace gs88::descriptor
