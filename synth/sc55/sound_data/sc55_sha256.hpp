#pragma once
// The SC-55 module's SHA-256 (and SHA-224) with a reset / input / result face and result codes. Block
// compression is the shared one of synth/common.

#include <cstddef>
#include <cstdint>

#include "synth/common/sha256.hpp"

enum Sc55ShaResult : int {
    kSc55ShaSuccess = 0,
    kSc55ShaNull = 1,          // null context or output, or null input with a non-zero length
    kSc55ShaInputTooLong = 2,  // the message would exceed 2^64 - 1 bits
    kSc55ShaStateError = 3,    // input offered after the message was finished
    kSc55ShaBadParam = 4,      // a final-bits count above 7
};

struct Sc55Sha256Context {
    synth::Sha256Words hash;  // working hash words
    uint32_t length_high;     // message length in bits, high half
    uint32_t length_low;      // low half
    int16_t fill;             // bytes waiting in block
    uint8_t block[64];
    int finished;  // 1 once the padding has been applied
    int code;      // sticky result code (2..4), 0 while all is well
};
static_assert(offsetof(Sc55Sha256Context, length_high) == 32);
static_assert(offsetof(Sc55Sha256Context, length_low) == 36);
static_assert(offsetof(Sc55Sha256Context, fill) == 40);
static_assert(offsetof(Sc55Sha256Context, block) == 42);
static_assert(offsetof(Sc55Sha256Context, finished) == 108);
static_assert(offsetof(Sc55Sha256Context, code) == 112);
static_assert(sizeof(Sc55Sha256Context) == 116);

inline constexpr size_t kSc55Sha256Size = 32;
inline constexpr size_t kSc55Sha224Size = 28;

int sc55_sha256_reset(Sc55Sha256Context* context);
int sc55_sha256_input(Sc55Sha256Context* context, const uint8_t* bytes, int32_t length);
// Appends the `count` leading bits of `bits` and finishes the message; the digest is then read with
// sc55_sha256_result.
int sc55_sha256_final_bits(Sc55Sha256Context* context, uint8_t bits, uint32_t count);
int sc55_sha256_result(Sc55Sha256Context* context, uint8_t* digest);

int sc55_sha224_reset(Sc55Sha256Context* context);
int sc55_sha224_input(Sc55Sha256Context* context, const uint8_t* bytes, int32_t length);
int sc55_sha224_final_bits(Sc55Sha256Context* context, uint8_t bits, uint32_t count);
int sc55_sha224_result(Sc55Sha256Context* context, uint8_t* digest);
