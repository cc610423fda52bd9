#pragma once
// The delta decoding of a voice's sample run sixteen bytes at a time, on processors with AVX2: each code's delta
// formed arithmetically, their running sum by a prefix sum, the same values as the byte-by-byte form.

#include <cstdint>

// Decodes the first `count` bytes of a run from `address` in `bank` (the 256 KiB bank's first byte), forward or
// backward, sixteen at a time while sixteen bytes from the next one lie inside the bank: values[n] is the 12-bit
// running sum before delta n, deltas[n] the delta. The last step may write up to 15 entries past `count`. `sum`
// enters as the running sum and leaves advanced (equal modulo 4096). Returns the bytes decoded: 0 when the
// processor lacks AVX2.
int cm32p_decode_run_vectors(const uint8_t* bank, uint32_t address, bool backward, int count, int32_t* values,
                             int32_t* deltas, int32_t& sum);
