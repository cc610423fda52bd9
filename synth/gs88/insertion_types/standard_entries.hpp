#pragma once
// Coefficient entries that many insertion types list with the same initial values. Each macro expands to the
// entries of one instance, named by string-literal concatenation so that the names keep static storage.

#include "synth/gs88/insertion_types/descriptor_builders.hpp"

// A DC blocker at its usual setting: unity gain in, the integrator leaking by one part in 32768.
#define GS88_DC_BLOCKER_ENTRIES(dc)                                                               \
    ::gs88::descriptor::coef(dc ".gain", 32), ::gs88::descriptor::coef(dc ".gain2", 127),         \
        ::gs88::descriptor::coef(dc ".gain2Low", -64), ::gs88::descriptor::coef(dc ".unity", 32), \
        ::gs88::descriptor::coef(dc ".k", -1), ::gs88::descriptor::coef(dc ".kLow", -128)

// A flat shelving pair (both sections pass at unity), in the order b0, b1, a1, b12, b02, a12.
#define GS88_FLAT_SHELF_ENTRIES(shelf)                                                            \
    ::gs88::descriptor::coef(shelf ".b0", 32), ::gs88::descriptor::coef(shelf ".b0Low", 0),       \
        ::gs88::descriptor::coef(shelf ".b1", 0), ::gs88::descriptor::coef(shelf ".b1Low", 0),    \
        ::gs88::descriptor::coef(shelf ".a1", 0), ::gs88::descriptor::coef(shelf ".a1Low", 0),    \
        ::gs88::descriptor::coef(shelf ".b12", 0), ::gs88::descriptor::coef(shelf ".b12Low", 0),  \
        ::gs88::descriptor::coef(shelf ".b02", 32), ::gs88::descriptor::coef(shelf ".b02Low", 0), \
        ::gs88::descriptor::coef(shelf ".a12", 0), ::gs88::descriptor::coef(shelf ".a12Low", 0)

// The same flat pair in the order b1, b0, a1, b12, b02, a12.
#define GS88_FLAT_SHELF_ENTRIES_FROM_B1(shelf)                                                    \
    ::gs88::descriptor::coef(shelf ".b1", 0), ::gs88::descriptor::coef(shelf ".b1Low", 0),        \
        ::gs88::descriptor::coef(shelf ".b0", 32), ::gs88::descriptor::coef(shelf ".b0Low", 0),   \
        ::gs88::descriptor::coef(shelf ".a1", 0), ::gs88::descriptor::coef(shelf ".a1Low", 0),    \
        ::gs88::descriptor::coef(shelf ".b12", 0), ::gs88::descriptor::coef(shelf ".b12Low", 0),  \
        ::gs88::descriptor::coef(shelf ".b02", 32), ::gs88::descriptor::coef(shelf ".b02Low", 0), \
        ::gs88::descriptor::coef(shelf ".a12", 0), ::gs88::descriptor::coef(shelf ".a12Low", 0)
