#pragma once
// The module's output stage: each of the four part channels (LA left and right, CM-32P left and right, in the
// parts' own integer-like scale) passes a fixed fourth-order filter of two second-order sections and a gain;
// each side's pair is summed and passes a DC blocker, giving the stereo output in a scale of about +-1.0.
// A silent block with the filters at rest is skipped and leaves every state at exact zero.

#include <cstddef>
#include <cstdint>

inline constexpr int kCm64OutputChannels = 4;  // LA left, LA right, CM-32P left, CM-32P right
inline constexpr int kCm64OutputSections = 2;

struct Cm64SectionState {
    double s1;
    double s2;
};

struct Cm64DcBlocker {
    double previous_input;
    double previous_output;
};

struct Cm64OutputStage {
    double dc_input_gain;  // (1 + p) / 2 for the pole p
    double dc_feedback;    // -p
    double gain[kCm64OutputChannels];
    Cm64SectionState section[kCm64OutputChannels][kCm64OutputSections];
    Cm64DcBlocker dc_left;
    Cm64DcBlocker dc_right;
};
static_assert(sizeof(Cm64OutputStage) == 26 * sizeof(double));
static_assert(offsetof(Cm64OutputStage, gain) == 2 * sizeof(double));
static_assert(offsetof(Cm64OutputStage, section) == 6 * sizeof(double));
static_assert(offsetof(Cm64OutputStage, dc_left) == 22 * sizeof(double));
static_assert(offsetof(Cm64OutputStage, dc_right) == 24 * sizeof(double));

// The stage of a new module: its coefficients and gains, every state zero.
Cm64OutputStage cm64_output_stage_initial();

// Sets every filter and DC blocker state to zero.
void cm64_output_stage_clear(Cm64OutputStage& stage);

// True when all inputs are exactly zero and the states are below the threshold at which the tail still
// matters; the states are then cleared.
bool cm64_output_is_silent(Cm64OutputStage& stage, const float* la_left, const float* la_right, const float* cm32p_left,
                           const float* cm32p_right, uint32_t count);

void cm64_output_stage(Cm64OutputStage& stage, const float* la_left, const float* la_right, const float* cm32p_left,
                       const float* cm32p_right, float* out_left, float* out_right, uint32_t count);

// The same stage with two channels to a vector whatever the processor offers, as processors without AVX run it:
// the wider path gives the same values and states.
void cm64_output_stage_pairs(Cm64OutputStage& stage, const float* la_left, const float* la_right,
                             const float* cm32p_left, const float* cm32p_right, float* out_left, float* out_right,
                             uint32_t count);
