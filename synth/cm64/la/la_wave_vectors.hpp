#pragma once
// The wave renderers of a fixed shape (the unswept types) eight samples at a time, on processors with AVX2: the
// same integer steps as the one-sample form, lane by lane, so the output is identical. The table lookups are
// gathers, the branches of the one-sample form selects.

#include <cstdint>

#include "synth/cm64/la/la_tables.hpp"
#include "synth/cm64/la/la_wave_renderers.hpp"

// Renders n samples (a multiple of 8) of an unswept type and returns true, or returns false without writing
// when the processor lacks AVX2.
bool la_wave_fixed_vectors(const LaTables& t, const LaWaveParams& w, int type, int n, int32_t* out);
