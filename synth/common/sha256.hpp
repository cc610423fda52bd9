#pragma once
// SHA-256 (FIPS 180-4), shared by the sound modules that identify ROM images by digest. The modules keep
// their own faces (result codes, bit-level input) on top of the block compression here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace synth {

using Sha256Words = std::array<uint32_t, 8>;
using Sha256Digest = std::array<uint8_t, 32>;

inline constexpr Sha256Words kSha256Initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
inline constexpr Sha256Words kSha224Initial = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// Folds one 64-byte block into the working hash words.
void sha256_compress(Sha256Words& hash, const uint8_t* block);

// The digest of a whole byte span.
Sha256Digest sha256(std::span<const uint8_t> bytes);

}  // namespace synth
