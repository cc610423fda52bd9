#pragma once

#include <cstdint>

namespace smu2000 {

// Forward 12-bit samples from a bit offset that is a multiple of four: two samples in every three bytes, each
// the sample's 12 bits at the top of 16. Reads only the bytes that hold the count samples.
void unpack_12bit_forward(const uint8_t* bytes, int32_t offset, int32_t count, int16_t* out);
// Forward 8-bit samples: each byte the top of 16 bits.
void unpack_8bit_forward(const uint8_t* bytes, int32_t count, int16_t* out);

}  // namespace smu2000
