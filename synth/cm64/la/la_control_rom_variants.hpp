#pragma once
// Where the control ROM's tables sit in each firmware the LA part accepts: the CM-32L and five MT-32 revisions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/cm64/cm64_sha256.hpp"

// Thirty words: table offsets into the 64 KiB image, or the counts and the flag named below.
struct LaRomAddressBlock {
    std::array<uint32_t, 30> words;
};
static_assert(sizeof(LaRomAddressBlock) == 120);

enum LaRomWord : size_t {
    kLaWordMasterVolumeAttenuation = 0,
    kLaWordMasterVolumeGain = 1,     // 0 = absent
    kLaWordReverbSwitchRouting = 2,  // 0 = absent
    kLaWordPanpotRouting = 3,
    kLaWordKeyfollowTable = 4,
    kLaWordPitchKeyfollowTable = 5,
    kLaWordTvfBiasTable = 6,
    kLaWordTvaBiasTable = 7,
    kLaWordStructureTable = 8,
    kLaWordPartialCountTable = 9,
    kLaWordSemitoneTable = 10,
    kLaWordEnvelopeRateTable = 11,
    kLaWordTimbreLimits = 12,
    kLaWordSystemLimits = 13,
    kLaWordPatchLimits = 14,
    kLaWordRhythmSetupLimits = 15,
    kLaWordDefaultPartialReserve = 16,
    kLaWordDefaultPanpots = 17,
    kLaWordDefaultTimbres = 18,
    kLaWordGroupAPointers = 19,
    kLaWordGroupAOffset = 20,
    kLaWordGroupBPointers = 21,
    kLaWordGroupBOffset = 22,
    kLaWordPackedTimbres = 23,  // bit 0 of the low byte
    kLaWordRhythmPointers = 24,
    kLaWordRhythmCount = 25,
    kLaWordPcmWaveTable = 26,
    kLaWordPcmWaveCount = 27,  // a power of two
    kLaWordDefaultRhythmSetup = 28,
    kLaWordDefaultRhythmSetupCount = 29,
};

struct LaControlRomVariant {
    const char* label;
    Cm64Digest digest;
    LaRomAddressBlock addresses;
};

inline constexpr LaRomAddressBlock kLaCm32lAddresses = {{
    0x3CDA, 0x3D3F, 0x39EE, 0x17BE, 0x16F8, 0x16D6, 0x1709, 0x1718, 0x17DC, 0x17F6,
    0x3CC2, 0x17AE, 0x48FF, 0x48E8, 0x48CF, 0x48CB, 0x4F93, 0x4FAE, 0x4F9C, 0x8000,
    0x8000, 0x8080, 0x8000, 1,      0x8500, 64,     0x8100, 256,    0x8580, 85,
}};

namespace la_variant_detail {

// The MT-32 revisions differ only in a handful of words; the rest of the block is common to them.
constexpr LaRomAddressBlock mt32Block(uint32_t masterVolume, uint32_t tableShift, uint32_t timbreLimits,
                                      uint32_t systemLimits, uint32_t patchLimits, uint32_t rhythmLimits,
                                      uint32_t partialReserve, uint32_t panpots, uint32_t defaultTimbres,
                                      uint32_t rhythmSetup) {
    const uint32_t s = tableShift;
    return {{
        masterVolume,
        0,
        0,
        0x6680 + s,
        0x662A + s,
        0x6608 + s,
        0x663B + s,
        0x664A + s,
        0x669E + s,
        0x66B8 + s,
        0x6668 + s,
        0x6658 + s,
        timbreLimits,
        systemLimits,
        patchLimits,
        rhythmLimits,
        partialReserve,
        panpots,
        defaultTimbres,
        0x8000,
        0,
        0xC000,
        0x4000,
        0,
        0x3200,
        30,
        0x3000,
        128,
        rhythmSetup,
        64,
    }};
}

}  // namespace la_variant_detail

// The digests are the stored values of the known MT-32 dumps. They are not in this tree: until they are
// supplied each row is empty and matches no image (an MT-32 control ROM is then not accepted).
inline constexpr std::array<LaControlRomVariant, 5> kLaControlRomVariants = {{
    {"v1.07", Cm64Digest{},
     la_variant_detail::mt32Block(0x6748, 0, 0x51F4, 0x5258, 0x5248, 0x523C, 0x57B1, 0x57CC, 0x57BA, 0x73FE)},
    {"v1.06", Cm64Digest{},
     la_variant_detail::mt32Block(0x6748, 0, 0x521C, 0x5280, 0x5270, 0x5264, 0x57D9, 0x57F4, 0x57E2, 0x7414)},
    {"v1.05", Cm64Digest{},
     la_variant_detail::mt32Block(0x6748, 0, 0x520A, 0x526E, 0x525E, 0x5252, 0x57C7, 0x57E2, 0x57D0, 0x7414)},
    {"v1.04", Cm64Digest{},
     la_variant_detail::mt32Block(0x1471, 0, 0x520A, 0x526E, 0x525E, 0x5252, 0x57C7, 0x57E2, 0x57D0, 0x73A6)},
    {"later revision", Cm64Digest{},
     la_variant_detail::mt32Block(0x674E, 6, 0x5228, 0x528C, 0x527C, 0x5270, 0x57E5, 0x5800, 0x57EE, 0x741C)},
}};

inline constexpr size_t kLaControlRomVariantCount = kLaControlRomVariants.size();

// The variant digest that identification compares with: the stored one, or the test seam's.
const Cm64Digest& la_control_rom_variant_digest(size_t variant);

// Test seam: replaces the five variant digests; null restores the stored ones. Only while no module exists.
void la_override_variant_digests(const std::array<Cm64Digest, kLaControlRomVariantCount>* digests);

// The first variant whose digest equals the image's, or kLaControlRomVariantCount when none does.
size_t la_identify_control_rom(std::span<const uint8_t> image);
