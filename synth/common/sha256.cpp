/*
 * Computes SHA-256 over a byte span. sha256 feeds the whole 64-byte blocks straight from the input
 * to sha256_compress, then pads the remainder in a local buffer and feeds that through the same
 * function. The eight hash words are the only state carried between blocks, so blocks must go in
 * input order.
 */
#include "synth/common/sha256.hpp"

#include <algorithm>
#include <bit>

namespace synth {
namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t loadBe32(const uint8_t* p) {
    // Widened before the shift, since a promoted byte of 0x80 or more shifted by 24 would reach
    // the sign bit of int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

void sha256_compress(Sha256Words& hash, const uint8_t* block) {
    std::array<uint32_t, 64> w;
    for (int t = 0; t < 16; ++t) w[t] = loadBe32(block + 4 * t);
    // Each word builds on those 2, 7, 15 and 16 places back, so the schedule must be filled
    // upwards.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                            kRound[t] + w[t];
        const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Both sums are taken from the old values first; the moves then run from h down so that no
        // word is overwritten before it is copied.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Unsigned addition wraps modulo 2^32, as the algorithm requires.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

Sha256Digest sha256(std::span<const uint8_t> bytes) {
    Sha256Words hash = kSha256Initial;
    const size_t whole = bytes.size() / 64 * 64;
    for (size_t offset = 0; offset < whole; offset += 64) sha256_compress(hash, bytes.data() + offset);

    // The tail, a 1 bit, zeros and the 64-bit big-endian bit length fill one or two final blocks.
    std::array<uint8_t, 128> tail{};
    const size_t rest = bytes.size() - whole;
    std::copy_n(bytes.data() + whole, rest, tail.begin());
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free: 55 left over end exactly at 64, while 56
    // spill into a second block.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    // Lowest byte last: a 3-byte input has 24 bits, so tail[63] becomes 24.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t offset = 0; offset < tailSize; offset += 64) sha256_compress(hash, tail.data() + offset);

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(hash[i] >> (24 - 8 * j));
    }
    return digest;
}

}  // namespace synth
