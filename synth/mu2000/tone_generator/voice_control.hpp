#pragma once

#include <cstdint>

namespace smu2000 {

// The step at rate index r for sample clock t, shared by envelopes and glides; r may be negative (slow glides).
int32_t rate_step(int32_t r, uint32_t t);
// How the step of one rate follows the sample clock t: for the fast rates ((pattern bit t mod 8) + 1) << shift, less
// one; for the middle ones 1 on odd clocks, else pattern bit (t / 2) mod 8; for the slow ones pattern bit
// (t >> shift) mod 16 on clocks that are multiples of 2^shift, else 0; for the fastest 127 throughout.
struct rate_form {
    enum kind_of : int32_t { fastest, fast, middle, slow };
    kind_of kind = fastest;
    int32_t pattern = 0;
    int32_t shift = 0;
};
// The form of rate_step's steps at rate index r, for the passes that take eight frames at a time.
rate_form rate_form_of(int32_t r);
// Gain of an attenuation code of 1024 steps per halving: 0 above 16382.
float level_gain(int32_t g);
// Gain of an 8-bit attenuation of 16 steps per halving.
float attenuation_gain(int32_t l);

}  // namespace smu2000
