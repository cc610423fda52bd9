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

// The same with the amplitude levels formed from a ramp in place of a row of them (la_block_level of samples
// 0 to n - 1); the ramp must move through the whole run (count at least n) or hold its target (count 0 or less).
bool la_wave_fixed_ramp_vectors(const LaTables& t, const LaFixedWave& w, const LaRampBlock& amp, int type, int n,
                                int32_t* out);
