/*
 * Puts a scrambled PCM dump into natural order and accepts a card only if its digest is in the
 * active table. cm32p_check_card tests the size, then the digest, then fills the full address
 * space and hands the result to the descrambler, which works for any line table. The active
 * digests are one process-wide array that checks, the getter and the override share, so an
 * override affects every later check.
 */
#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"

#include <algorithm>

namespace {

// The stored digests of the known PCM card dumps. They are not in this tree: until they are supplied the
// table is empty and no file is taken for a card.
constexpr std::array<Cm64Digest, kCm32pCardDigestCount> kStoredCardDigests{};

std::array<Cm64Digest, kCm32pCardDigestCount>& activeCardDigests() {
    static std::array<Cm64Digest, kCm32pCardDigestCount> digests = kStoredCardDigests;
    return digests;
}

std::array<uint8_t, 256> dataTable() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint8_t out = 0;
        for (int bit = 0; bit < 8; ++bit) out |= uint8_t(((b >> kCm32pWaveDataLines[bit]) & 1) << bit);
        table[b] = out;
    }
    return table;
}

bool knownCard(std::span<const uint8_t> image) {
    const Cm64Digest digest = cm64_sha256(image);
    return std::any_of(activeCardDigests().begin(), activeCardDigests().end(),
                       [&](const Cm64Digest& known) { return cm64_digest_matches(known, digest); });
}

}  // namespace

std::vector<uint8_t> cm32p_descramble_wave_rom(std::span<const uint8_t> image,
                                               std::span<const uint8_t, 19> line_table) {
    // Each address bit moves independently, so 1024 low and 512 high partial results, ORed
    // together, replace a table of 0x80000 entries. With kCm32pWaveAddressLines, address 0x402
    // gives 0x20 | 0x200 = 0x220.
    std::array<uint32_t, 1024> low{};
    std::array<uint32_t, 512> high{};
    for (uint32_t i = 0; i < low.size(); ++i) {
        for (int k = 0; k < 10; ++k) {
            if (i >> k & 1) low[i] |= uint32_t(1) << line_table[k];
        }
    }
    for (uint32_t i = 0; i < high.size(); ++i) {
        for (int k = 0; k < 9; ++k) {
            if (i >> k & 1) high[i] |= uint32_t(1) << line_table[10 + k];
        }
    }
    const std::array<uint8_t, 256> data = dataTable();
    std::vector<uint8_t> natural(kCm32pWaveRomSize);
    for (uint32_t i = 0; i < kCm32pWaveRomSize; ++i) {
        const uint32_t source = high[i >> 10] | low[i & 0x3FF];
        natural[i] = data[source < image.size() ? image[source] : 0xFF];
    }
    return natural;
}

std::vector<uint8_t> cm32p_check_card(std::span<const uint8_t> image) {
    // The empty test also protects the fill loop below, whose step is the image size and would
    // never advance at zero.
    if (image.empty() || image.size() > kCm32pWaveRomSize) return {};
    if (!knownCard(image)) return {};
    // A smaller card repeats across the address space: its upper address lines are not decoded.
    std::vector<uint8_t> filled(kCm32pWaveRomSize);
    for (size_t at = 0; at < filled.size(); at += image.size()) {
        // Trims the last copy when the size does not divide 0x80000: an image of 0x30000 bytes
        // ends with 0x20000 at 0x60000.
        const size_t n = std::min(image.size(), filled.size() - at);
        std::copy_n(image.begin(), n, filled.begin() + at);
    }
    return cm32p_descramble_wave_rom(filled, kCm32pWaveAddressLines);
}

const std::array<Cm64Digest, kCm32pCardDigestCount>& cm32p_card_digests() {
    return activeCardDigests();
}

void cm32p_override_card_digests(const std::array<Cm64Digest, kCm32pCardDigestCount>* digests) {
    activeCardDigests() = digests ? *digests : kStoredCardDigests;
}
