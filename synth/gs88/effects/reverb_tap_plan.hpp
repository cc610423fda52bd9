#pragma once
// What the block kernels' run lengths take from a reverb program's taps, which changes only with its settings: made
// once for them and kept while they stand.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88 {

inline constexpr int kReverbProgramLines = 13;

// What a reverb program's taps give its run lengths, which changes only with its settings: whether every tap reads
// one of the program's lines, whether one reaches so far back that a run computed in place would overwrite what it
// reads, the nearest reach, and each line's farthest (0 where no tap reads the line). Made for `settings`.
struct ReverbTapPlan {
    ReverbSettings settings;
    bool withPreDelay = false;
    bool valid = false;
    bool inside = true;
    bool far = false;
    uint32_t nearest = 0;
    std::array<uint32_t, kReverbProgramLines> farthest{};
};

// The plan for the program's settings (with or without its pre-delay tap): `kept` when it was made for them, else
// `kept` made anew for them.
const ReverbTapPlan& reverbTapPlan(ReverbTapPlan& kept, const ReverbSettings& settings, bool withPreDelay);

}  // namespace gs88
