#pragma once
// The coefficient entries and delay offsets of the rotary speaker that the rotary types share, in their table
// order: the crossover and the horn's first tap, the two horn voices, the rotor, and the two output mixes.

#include <array>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"

// The horn's band-pass and the rotor's low-pass written to their lines, the horn LFO and its first tap's head.
#define GS88_ROTARY_LINE_ENTRIES                                                                                  \
    ::gs88::descriptor::coef("biquad_1.b0", 118), ::gs88::descriptor::coef("biquad_1.b0Low", -105),               \
        ::gs88::descriptor::coef("biquad_1.b1", -60), ::gs88::descriptor::coef("biquad_1.b1Low", -75),            \
        ::gs88::descriptor::coef("biquad_1.b2", 118), ::gs88::descriptor::coef("biquad_1.b2Low", -105),           \
        ::gs88::descriptor::coef("biquad_1.a1", 56), ::gs88::descriptor::coef("biquad_1.a1Low", -13),             \
        ::gs88::descriptor::coef("biquad_1.a2", -119), ::gs88::descriptor::coef("biquad_1.a2Low", 112),           \
        ::gs88::descriptor::coef("delayWrite_1.gain", 53), ::gs88::descriptor::coef("iir1_1.b0", 21),             \
        ::gs88::descriptor::coef("iir1_1.b0Low", 61), ::gs88::descriptor::coef("iir1_1.b1", 21),                  \
        ::gs88::descriptor::coef("iir1_1.b1Low", 61), ::gs88::descriptor::coef("iir1_1.a1", 85),                  \
        ::gs88::descriptor::coef("iir1_1.a1Low", -122), ::gs88::descriptor::coef("delayWrite_2.gain", 127),       \
        ::gs88::descriptor::coef("lfo_1.offset", 1), ::gs88::descriptor::coef("lfo_1.offsetLow", 110),            \
        ::gs88::descriptor::coef("lfo_1.gain", -128), ::gs88::descriptor::coef("lfo_1.offset2", 1),               \
        ::gs88::descriptor::coef("lfo_1.offset2Low", 110), ::gs88::descriptor::coef("lfo_1.gain2", 0),            \
        ::gs88::descriptor::coef("lfo_1.gain2Low", 16), ::gs88::descriptor::coef("lfo_1.k", 16),                  \
        ::gs88::descriptor::coef("lfo_1.unity", 32), ::gs88::descriptor::coef("lfo_1.gain3", 32),                 \
        ::gs88::descriptor::coef("lfo_1.gain4", -128), ::gs88::descriptor::coef("interpTap_1.gain", 0),           \
        ::gs88::descriptor::coef("interpTap_1.gainLow", -123), ::gs88::descriptor::coef("interpTap_1.offset", 0), \
        ::gs88::descriptor::coef("interpTap_1.offset2", 0)

// The first horn voice's amplitude and its mix of modulated and fixed tap, then the second voice's shifted
// triangle and its tap's head.
#define GS88_ROTARY_HORN_VOICE_ENTRIES(mix)                                                                     \
    ::gs88::descriptor::coef("lfo_1.gain5", 32), ::gs88::descriptor::coef("lfo_1.offset3", 32),                 \
        ::gs88::descriptor::coef("interpTap_1.gain2", 32), ::gs88::descriptor::coef("lfo_1.gain6", 87),         \
        ::gs88::descriptor::coef("lfo_1.offset4", 20), ::gs88::descriptor::coef(mix ".gain", 64),               \
        ::gs88::descriptor::coef(mix ".gain2", 64), ::gs88::descriptor::coef("lfo_1.gain7", 32),                \
        ::gs88::descriptor::coef("lfo_1.offset5", 64), ::gs88::descriptor::coef("lfo_1.gain8", -128),           \
        ::gs88::descriptor::coef("interpTap_2.gain", 0), ::gs88::descriptor::coef("interpTap_2.gainLow", -123), \
        ::gs88::descriptor::coef("interpTap_2.offset", 0), ::gs88::descriptor::coef("interpTap_2.offset2", 0)

// The second horn voice's amplitude from the horn LFO and its mix of modulated and fixed tap.
#define GS88_ROTARY_SECOND_AMPLITUDE_ENTRIES(mix)                                                        \
    ::gs88::descriptor::coef("lfo_1.gain9", 32), ::gs88::descriptor::coef("lfo_1.offset6", -32),         \
        ::gs88::descriptor::coef("interpTap_2.gain2", 32), ::gs88::descriptor::coef("lfo_1.gain10", 87), \
        ::gs88::descriptor::coef("lfo_1.offset7", 20), ::gs88::descriptor::coef(mix ".gain", 64),        \
        ::gs88::descriptor::coef(mix ".gain2", 64)

// The rotor LFO and its modulated tap.
#define GS88_ROTARY_ROTOR_ENTRIES                                                                                 \
    ::gs88::descriptor::coef("lfo_2.offset", 3), ::gs88::descriptor::coef("lfo_2.offsetLow", -82),                \
        ::gs88::descriptor::coef("lfo_2.gain", -128), ::gs88::descriptor::coef("lfo_2.offset2", 3),               \
        ::gs88::descriptor::coef("lfo_2.offset2Low", -82), ::gs88::descriptor::coef("lfo_2.gain2", 0),            \
        ::gs88::descriptor::coef("lfo_2.gain2Low", 4), ::gs88::descriptor::coef("lfo_2.k", 16),                   \
        ::gs88::descriptor::coef("lfo_2.unity", 32), ::gs88::descriptor::coef("lfo_2.gain3", 32),                 \
        ::gs88::descriptor::coef("lfo_2.gain4", 64), ::gs88::descriptor::coef("interpTap_3.gain", 0),             \
        ::gs88::descriptor::coef("interpTap_3.gainLow", -96), ::gs88::descriptor::coef("interpTap_3.offset", 64), \
        ::gs88::descriptor::coef("interpTap_3.offset2", 64), ::gs88::descriptor::coef("interpTap_3.gain2", 32)

// The output mixes: the first horn voice and the first fixed rotor tap lead the left side, the second ones the
// right, the modulated rotor tap a little below both.
#define GS88_ROTARY_LEFT_MIX_ENTRIES(mix)                                                        \
    ::gs88::descriptor::coef(mix ".gain", 127), ::gs88::descriptor::coef(mix ".gain2", 0),       \
        ::gs88::descriptor::coef(mix ".gain3", -128), ::gs88::descriptor::coef(mix ".gain4", 0), \
        ::gs88::descriptor::coef(mix ".gain5", -48)
#define GS88_ROTARY_RIGHT_MIX_ENTRIES(mix)                                                       \
    ::gs88::descriptor::coef(mix ".gain", 0), ::gs88::descriptor::coef(mix ".gain2", 127),       \
        ::gs88::descriptor::coef(mix ".gain3", 0), ::gs88::descriptor::coef(mix ".gain4", -128), \
        ::gs88::descriptor::coef(mix ".gain5", -48)

namespace gs88::descriptor {

// The two lines (horn at 0, rotor at 16384), each modulated tap's second-tap bases and the four fixed taps.
inline constexpr std::array<DelayOffsetEntry, 12> kRotaryDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                                          {"delayWrite_2.writePosition", 16384},
                                                                          {"interpTap_1.secondTapBase", 1},
                                                                          {"interpTap_1.secondTapBase2", 0},
                                                                          {"delayTap_1.tapPosition", 123},
                                                                          {"interpTap_2.secondTapBase", 1},
                                                                          {"interpTap_2.secondTapBase2", 0},
                                                                          {"delayTap_2.tapPosition", 901},
                                                                          {"interpTap_3.secondTapBase", 1},
                                                                          {"interpTap_3.secondTapBase2", 0},
                                                                          {"delayTap_3.tapPosition", 16712},
                                                                          {"delayTap_4.tapPosition", 17572}}};

}  // namespace gs88::descriptor
