#pragma once
// Where the firmware's tables lie in the CM-32P program ROM. Every read is bounds-tested by the caller (0xFF
// past the image); the 16-bit tables are little-endian.

#include <cstddef>

namespace cm32p_table {

inline constexpr size_t kSampleHeaders = 256;  // 10 bytes per sample
inline constexpr size_t kKeyMapSelect = 14203;
inline constexpr size_t kPitch = 34352;       // 16-bit per semitone step of a pitch word
inline constexpr size_t kPitchSlope = 34608;  // 16-bit per step, times the word's low byte / 4096
inline constexpr size_t kTuning = 34664;      // 16-bit, indexed modulo 256
inline constexpr size_t kDetuneDepth = 35176;
inline constexpr size_t kKeyPitch = 35228;        // 16-bit per key
inline constexpr size_t kVelocityCurves = 35484;  // 128 bytes per curve
inline constexpr size_t kVelocityRate = 36508;
inline constexpr size_t kAttackLevels = 36636;
inline constexpr size_t kKeyFollowLevels = 36764;
inline constexpr size_t kAttackRateLimits = 37020;
inline constexpr size_t kLfoRates = 37276;  // 16-bit per rate value
inline constexpr size_t kAttenuationToLevel = 37532;
inline constexpr size_t kVolumeCurve = 37788;
inline constexpr size_t kVolumeToAttenuation = 37916;
inline constexpr size_t kPanB = 38017;
inline constexpr size_t kPanA = 38145;
inline constexpr size_t kLevelStepsA = 38273;  // one DSP step per voice of a generator
inline constexpr size_t kLevelStepsB = 38305;
inline constexpr size_t kRouteStepT = 38337;
inline constexpr size_t kRouteStepA = 38369;
inline constexpr size_t kRouteStepS1 = 38401;
inline constexpr size_t kRouteStepS2 = 38433;
inline constexpr size_t kPartLimits = 22460;    // 21 bytes, one per part-record byte
inline constexpr size_t kSystemLimits = 22917;  // 17 bytes, one per system-area byte
inline constexpr size_t kOutputLevels = 22934;  // by the clamped output level index
// The effect network's loads.
inline constexpr size_t kModeCoefficientPointers = 25786;  // 16-bit, by 2 x (time + 8 x mode)
inline constexpr size_t kModeLongPointers = 25834;         // 16-bit, likewise
inline constexpr size_t kDelayTimesA = 25882;              // 16-bit by 2 x time: steps 0-3 and 104-107
inline constexpr size_t kDelayTimesB = 25898;              // 16-bit by 2 x time: steps 20-23
inline constexpr size_t kModeCoefficientSteps = 25914;     // 31 step numbers
inline constexpr size_t kModeLongSteps = 25945;            // 29 step numbers
inline constexpr size_t kTargetOutputLevels = 25974;       // 16-bit by 2 x level, 16 further unless mode 3
inline constexpr size_t kClearingCodes = 39236;            // 40 16-bit long coefficients for steps 0-159
inline constexpr size_t kClearingSteps = 39316;            // 33 step numbers
inline constexpr size_t kMode3CoefficientSteps = 39349;   // 34 step numbers
inline constexpr size_t kMode3Coefficients = 39384;       // 34 16-bit values
inline constexpr size_t kMode3LongSteps = 39452;          // 33 step numbers
inline constexpr size_t kMode3LongCodes = 39486;          // 33 16-bit codes
inline constexpr size_t kPrograms = 46164;      // 19 bytes per program 0-63
inline constexpr size_t kCardDefaults = 47382;  // 17 bytes

}  // namespace cm32p_table
