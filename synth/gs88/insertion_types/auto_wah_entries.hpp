#pragma once
// The coefficient entries of the parallel types' auto wah from its LFO to its filter's mix, by instance name.

#include "synth/gs88/insertion_types/descriptor_builders.hpp"

// lfo, band1, band2, detector, curve, frequency, smoothing, dampingGain, damping1, damping2, scale, filter, mix.
#define GS88_AUTO_WAH_ENTRIES(lfo, band1, band2, detector, curve, frequency, smoothing, dampingGain, damping1,  \
                              damping2, scale, filter, mix)                                                     \
    ::gs88::descriptor::coef(lfo ".unity", 32), ::gs88::descriptor::coef(lfo ".rate", 8),                       \
        ::gs88::descriptor::coef(lfo ".rateLow", 100), ::gs88::descriptor::coef(lfo ".gain", -128),             \
        ::gs88::descriptor::coef(lfo ".gain2", 47), ::gs88::descriptor::coef(lfo ".gain2Low", -57),             \
        GS88_AUTO_WAH_DETECTOR(band1, band2, detector), GS88_AUTO_WAH_CURVES(curve, frequency),                 \
        ::gs88::descriptor::coef(smoothing ".b0", 0), ::gs88::descriptor::coef(smoothing ".b0Low", -128),       \
        ::gs88::descriptor::coef(smoothing ".a1", 127), ::gs88::descriptor::coef(smoothing ".a1Low", -128),     \
        ::gs88::descriptor::coef(dampingGain ".gain", 80), ::gs88::descriptor::coef(damping1 ".gain", 51),      \
        ::gs88::descriptor::coef(damping1 ".gainLow", 51), ::gs88::descriptor::coef(damping1 ".offset", -71),   \
        ::gs88::descriptor::coef(damping1 ".offsetLow", -102), ::gs88::descriptor::coef(damping2 ".gain", 32),  \
        ::gs88::descriptor::coef(damping2 ".offset", 70), ::gs88::descriptor::coef(damping2 ".offsetLow", 102), \
        ::gs88::descriptor::coef(scale ".gain", 21), ::gs88::descriptor::coef(scale ".gainLow", 35),            \
        ::gs88::descriptor::coef(filter ".gain", 32), ::gs88::descriptor::coef(filter ".gain2", 32),            \
        ::gs88::descriptor::coef(filter ".gain3", -128), ::gs88::descriptor::coef(filter ".gain3Low", 0),       \
        ::gs88::descriptor::coef(filter ".gain4", -128), ::gs88::descriptor::coef(filter ".gain5", 32),         \
        ::gs88::descriptor::coef(filter ".gain6", 32), ::gs88::descriptor::coef(mix ".gain", 0),                \
        ::gs88::descriptor::coef(mix ".gain2", 127)

// The detector: two first-order sections, a gain chain, the rectifier and the envelope follower.
#define GS88_AUTO_WAH_DETECTOR(band1, band2, detector)                                                          \
    ::gs88::descriptor::coef(band1 ".b0", 91), ::gs88::descriptor::coef(band1 ".b1", -91),                      \
        ::gs88::descriptor::coef(band1 ".a1", 53), ::gs88::descriptor::coef(band2 ".b1", -91),                  \
        ::gs88::descriptor::coef(band2 ".a1", 53), ::gs88::descriptor::coef(band2 ".b0", 91),                   \
        ::gs88::descriptor::coef(detector ".gain", 127), ::gs88::descriptor::coef(detector ".gain2", 127),      \
        ::gs88::descriptor::coef("rectifier_1.gain", -128), ::gs88::descriptor::coef("envelope_1.gain", -13),   \
        ::gs88::descriptor::coef("envelope_1.gainLow", 51), ::gs88::descriptor::coef("envelope_1.gain2", 127),  \
        ::gs88::descriptor::coef("envelope_1.gain2Low", -16), ::gs88::descriptor::coef("envelope_1.gain3", 64), \
        ::gs88::descriptor::coef("envelope_1.offset", 2), ::gs88::descriptor::coef("envelope_1.gain4", 66),     \
        ::gs88::descriptor::coef("envelope_1.gain4Low", 88)

// The envelope curve and the frequency curve.
#define GS88_AUTO_WAH_CURVES(curve, frequency)                                                                       \
    ::gs88::descriptor::coef(curve ".gain", -128), ::gs88::descriptor::coef(curve ".offset", -26),                   \
        ::gs88::descriptor::coef(curve ".offsetLow", 102), ::gs88::descriptor::coef(curve ".gain2", 40),             \
        ::gs88::descriptor::coef(curve ".gain3", 127), ::gs88::descriptor::coef(curve ".gain4", 71),                 \
        ::gs88::descriptor::coef(curve ".gain4Low", 28), ::gs88::descriptor::coef(curve ".offset2", 113),            \
        ::gs88::descriptor::coef(curve ".offset2Low", -56), ::gs88::descriptor::coef(frequency ".offset", 57),       \
        ::gs88::descriptor::coef(frequency ".offset2", 57), ::gs88::descriptor::coef(frequency ".gain", 127),        \
        ::gs88::descriptor::coef(frequency ".offset3", -26), ::gs88::descriptor::coef(frequency ".offset3Low", 102), \
        ::gs88::descriptor::coef(frequency ".gain2", 127), ::gs88::descriptor::coef(frequency ".offset4", -64),      \
        ::gs88::descriptor::coef(frequency ".gain3", 32), ::gs88::descriptor::coef(frequency ".offset5", 64),        \
        ::gs88::descriptor::coef(frequency ".gain4", 32), ::gs88::descriptor::coef(frequency ".gain5", 127),         \
        ::gs88::descriptor::coef(frequency ".offset6", -128), ::gs88::descriptor::coef(frequency ".gain6", 37),      \
        ::gs88::descriptor::coef(frequency ".gain6Low", -77), ::gs88::descriptor::coef(frequency ".offset7", 3),     \
        ::gs88::descriptor::coef(frequency ".offset7Low", 36), ::gs88::descriptor::coef(frequency ".gain7", 37),     \
        ::gs88::descriptor::coef(frequency ".gain7Low", -77), ::gs88::descriptor::coef(frequency ".offset8", -26),   \
        ::gs88::descriptor::coef(frequency ".offset8Low", -34)
