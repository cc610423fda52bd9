/*
 * Identifies a control image by comparing its SHA-256 with a process-wide working copy of the
 * variant digests; an override changes only that copy, so the constant table can restore it.
 */
#include "synth/cm64/la/la_control_rom_variants.hpp"

namespace {

// Filled from the table on first use, so it does not depend on the order of static initialisation.
std::array<Cm64Digest, kLaControlRomVariantCount>& active() {
    static std::array<Cm64Digest, kLaControlRomVariantCount> digests = [] {
        std::array<Cm64Digest, kLaControlRomVariantCount> stored;
        for (size_t i = 0; i < kLaControlRomVariantCount; ++i) stored[i] = kLaControlRomVariants[i].digest;
        return stored;
    }();
    return digests;
}

}  // namespace

const Cm64Digest& la_control_rom_variant_digest(size_t variant) {
    return active()[variant];
}

void la_override_variant_digests(const std::array<Cm64Digest, kLaControlRomVariantCount>* digests) {
    for (size_t i = 0; i < kLaControlRomVariantCount; ++i) {
        active()[i] = digests ? (*digests)[i] : kLaControlRomVariants[i].digest;
    }
}

size_t la_identify_control_rom(std::span<const uint8_t> image) {
    const Cm64Digest digest = cm64_sha256(image);
    for (size_t i = 0; i < kLaControlRomVariantCount; ++i) {
        if (cm64_digest_matches(la_control_rom_variant_digest(i), digest)) return i;
    }
    return kLaControlRomVariantCount;
}
