#pragma once
// The coefficient entries that the guitar and bass multi-effects share, in their table order, at their initial
// values.

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

// The input, its DC blocker and the compressor at rest: envelope, side filter, gain and the dry/wet mix.
#define GS88_GUITAR_MULTI_COMPRESSOR_ENTRIES                                                                     \
    ::gs88::descriptor::coef("mix_1.gain", 64), ::gs88::descriptor::coef("mix_1.gain2", 64),                     \
        ::gs88::descriptor::coef("gain_1.gain", 127), GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),                    \
        ::gs88::descriptor::coef("delayWrite_1.gain", 32), ::gs88::descriptor::coef("envelope_1.gain", 32),      \
        ::gs88::descriptor::coef("envelope_1.gain2", -128), ::gs88::descriptor::coef("envelope_1.gain3", 0),     \
        ::gs88::descriptor::coef("envelope_1.gain3Low", 0), ::gs88::descriptor::coef("envelope_1.gain4", 127),   \
        ::gs88::descriptor::coef("envelope_1.offset", -3), ::gs88::descriptor::coef("envelope_1.offsetLow", -7), \
        ::gs88::descriptor::coef("envelope_1.offset2", 64), ::gs88::descriptor::coef("envelope_1.gain5", -128),  \
        ::gs88::descriptor::coef("envelope_1.gain6", -128), ::gs88::descriptor::coef("envelope_1.offset3", 0),   \
        ::gs88::descriptor::coef("envelope_1.offset3Low", 0), ::gs88::descriptor::coef("iir1_1.b0", 42),         \
        ::gs88::descriptor::coef("iir1_1.a1", 86), ::gs88::descriptor::coef("gain_2.gain", 0),                   \
        ::gs88::descriptor::coef("gain_2.gainLow", 0), ::gs88::descriptor::coef("fir_1.gain", 64),               \
        ::gs88::descriptor::coef("fir_1.gain2", 64), ::gs88::descriptor::coef("gainChain_1.gain", 64),           \
        ::gs88::descriptor::coef("gainChain_1.gain2", 0), ::gs88::descriptor::coef("mix_2.gain", 0),             \
        ::gs88::descriptor::coef("mix_2.gain2", 0)

// The drive at rest, from its DC blocker through the voicing filters and the shaper to its post gain.
#define GS88_GUITAR_MULTI_DRIVE_ENTRIES                                                                           \
    GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"), ::gs88::descriptor::coef("iir1_2.b0", 0),                             \
        ::gs88::descriptor::coef("iir1_2.b1", 0), ::gs88::descriptor::coef("iir1_2.a1", 0),                       \
        ::gs88::descriptor::coef("iir1_3.a1", 0), ::gs88::descriptor::coef("iir1_3.b1", 0),                       \
        ::gs88::descriptor::coef("iir1_3.b0", 0), ::gs88::descriptor::coef("iir1_4.a1", 0),                       \
        ::gs88::descriptor::coef("iir1_4.b1", 0), ::gs88::descriptor::coef("iir1_4.b0", 0),                       \
        ::gs88::descriptor::coef("gainChain_2.gain", 0), ::gs88::descriptor::coef("gainChain_2.gain2", -128),     \
        ::gs88::descriptor::coef("gainChain_2.gain3", -128), ::gs88::descriptor::coef("gainChain_2.gain4", -128), \
        ::gs88::descriptor::coef("gainChain_2.gain5", 0), ::gs88::descriptor::coef("gainChain_2.gain6", 0),       \
        ::gs88::descriptor::coef("piecewise_1.gain", 127), ::gs88::descriptor::coef("piecewise_1.offset", -64),   \
        ::gs88::descriptor::coef("piecewise_1.value", 0), ::gs88::descriptor::coef("offset_1.gain", 64),          \
        ::gs88::descriptor::coef("offset_1.offset", 32), ::gs88::descriptor::coef("offset_2.offset", 64),         \
        ::gs88::descriptor::coef("offset_2.gain", -128), ::gs88::descriptor::coef("gain_3.gain", 32),             \
        ::gs88::descriptor::coef("iir1_5.a1", 0), ::gs88::descriptor::coef("iir1_5.b1", 0),                       \
        ::gs88::descriptor::coef("iir1_5.b0", 0), ::gs88::descriptor::coef("biquad_1.b2", 0),                     \
        ::gs88::descriptor::coef("biquad_1.b1", 0), ::gs88::descriptor::coef("biquad_1.b0", 0),                   \
        ::gs88::descriptor::coef("biquad_1.a1", 0), ::gs88::descriptor::coef("biquad_1.a2", 0),                   \
        ::gs88::descriptor::coef("gain_4.gain", 0)

// The amp simulator at rest: its first-order, state-variable and biquad sections, the FIR and its mixes.
#define GS88_GUITAR_MULTI_AMP_ENTRIES                                                                   \
    ::gs88::descriptor::coef("iir1_6.b1", 0), ::gs88::descriptor::coef("iir1_6.b1Low", 0),              \
        ::gs88::descriptor::coef("iir1_6.b0", 0), ::gs88::descriptor::coef("iir1_6.b0Low", 0),          \
        ::gs88::descriptor::coef("iir1_6.a1", 0), ::gs88::descriptor::coef("iir1_6.a1Low", 0),          \
        ::gs88::descriptor::coef("svf2_1.k", 0), ::gs88::descriptor::coef("svf2_1.kLow", 0),            \
        ::gs88::descriptor::coef("svf2_1.unity", 32), ::gs88::descriptor::coef("svf2_1.gain", 32),      \
        ::gs88::descriptor::coef("svf2_1.gain2", -128), ::gs88::descriptor::coef("svf2_1.gain3", -128), \
        ::gs88::descriptor::coef("svf2_1.gain4", 0), ::gs88::descriptor::coef("svf2_1.unity2", 32),     \
        ::gs88::descriptor::coef("svf2_1.k2", 0), ::gs88::descriptor::coef("svf2_1.k2Low", 0),          \
        ::gs88::descriptor::coef("biquad_2.b0", 0), ::gs88::descriptor::coef("biquad_2.b0Low", 0),      \
        ::gs88::descriptor::coef("biquad_2.sideGain", 0), ::gs88::descriptor::coef("biquad_2.b1", 0),   \
        ::gs88::descriptor::coef("biquad_2.b1Low", 0), ::gs88::descriptor::coef("biquad_2.b2", 0),      \
        ::gs88::descriptor::coef("biquad_2.b2Low", 0), ::gs88::descriptor::coef("biquad_2.a1", 0),      \
        ::gs88::descriptor::coef("biquad_2.a1Low", 0), ::gs88::descriptor::coef("biquad_2.a2", 0),      \
        ::gs88::descriptor::coef("biquad_2.a2Low", 0), ::gs88::descriptor::coef("svf2_2.k", 0),         \
        ::gs88::descriptor::coef("svf2_2.kLow", 0), ::gs88::descriptor::coef("svf2_2.unity", 32),       \
        ::gs88::descriptor::coef("svf2_2.gain", 0), ::gs88::descriptor::coef("svf2_2.gain2", -128),     \
        ::gs88::descriptor::coef("svf2_2.gain3", -128), ::gs88::descriptor::coef("svf2_2.gain4", 0),    \
        ::gs88::descriptor::coef("svf2_2.unity2", 32), ::gs88::descriptor::coef("svf2_2.k2", 0),        \
        ::gs88::descriptor::coef("svf2_2.k2Low", 0), ::gs88::descriptor::coef("fir_2.gain", 0),         \
        ::gs88::descriptor::coef("fir_2.gainLow", 0), ::gs88::descriptor::coef("fir_2.gain2", 0),       \
        ::gs88::descriptor::coef("fir_2.gain2Low", 0), ::gs88::descriptor::coef("mix_3.gain", 0),       \
        ::gs88::descriptor::coef("mix_3.gain2", 0), ::gs88::descriptor::coef("mix_4.gain", 0),          \
        ::gs88::descriptor::coef("mix_4.gain2", 0)

// The modulation LFO and its first tap.
#define GS88_GUITAR_MULTI_MODULATION_LFO_ENTRIES                                                             \
    ::gs88::descriptor::coef("lfo_1.unity", 32), ::gs88::descriptor::coef("lfo_1.rate", 0),                  \
        ::gs88::descriptor::coef("lfo_1.rateLow", 0), ::gs88::descriptor::coef("lfo_1.gain", -128),          \
        ::gs88::descriptor::coef("lfo_1.gain2", 0), ::gs88::descriptor::coef("lfo_1.gain3", 0),              \
        ::gs88::descriptor::coef("interpTap_1.offset", 16), ::gs88::descriptor::coef("interpTap_1.gain", 0), \
        ::gs88::descriptor::coef("interpTap_1.gainLow", 0), ::gs88::descriptor::coef("interpTap_1.gain2", 32)

// The LFO's second phase and its tap.
#define GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES                                                                 \
    ::gs88::descriptor::coef("lfo_1.gain4", 32), ::gs88::descriptor::coef("lfo_1.gain5", 0),                 \
        ::gs88::descriptor::coef("lfo_1.gain6", -128), ::gs88::descriptor::coef("lfo_1.gain7", 0),           \
        ::gs88::descriptor::coef("lfo_1.gain8", 0), ::gs88::descriptor::coef("interpTap_2.offset", 16),      \
        ::gs88::descriptor::coef("interpTap_2.gain", 0), ::gs88::descriptor::coef("interpTap_2.gainLow", 0), \
        ::gs88::descriptor::coef("interpTap_2.gain2", 32)
