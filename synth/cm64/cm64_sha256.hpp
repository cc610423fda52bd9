#pragma once
// The module's SHA-256: every ROM image, control-ROM variant and PCM card is identified by it. A thin face over
// the compression shared with the other modules, kept inline so the LA part can use it without linking the
// module's top level.

#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/common/sha256.hpp"

using Cm64Digest = synth::Sha256Digest;

inline Cm64Digest cm64_sha256(std::span<const uint8_t> bytes) {
    return synth::sha256(bytes);
}

inline Cm64Digest cm64_sha256(const uint8_t* bytes, size_t size) {
    return synth::sha256(std::span<const uint8_t>(bytes, bytes ? size : 0));
}

// One 64-byte block folded into the running hash words.
inline void cm64_sha256_block(synth::Sha256Words& hash, const uint8_t* block) {
    synth::sha256_compress(hash, block);
}

// A digest table row that holds no value (all zero) stands for a dump nobody supplied: it never matches, so an
// empty table recognises nothing instead of recognising by accident.
inline bool cm64_digest_supplied(const Cm64Digest& digest) {
    for (uint8_t b : digest) {
        if (b != 0) return true;
    }
    return false;
}

inline bool cm64_digest_matches(const Cm64Digest& known, const Cm64Digest& actual) {
    return cm64_digest_supplied(known) && known == actual;
}
