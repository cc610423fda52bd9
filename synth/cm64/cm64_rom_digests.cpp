#include "synth/cm64/cm64_rom_digests.hpp"

#include "synth/cm64/cm64_model.hpp"
#include "synth/cm64/la/la_control_rom_variants.hpp"

namespace {

// The digests are those of the real dumps, which this tree does not hold: until they are supplied every row
// stays empty. The MT-32 control rows take the LA part's variant digests so the two tables cannot disagree.
constexpr Cm64Digest kNotSupplied{};

constexpr Cm64RomDigest whole(int32_t slot) {
    return {kNotSupplied, slot, kCm64WholeImage, 0};
}
constexpr Cm64RomDigest half(int32_t slot, uint8_t group, uint8_t which) {
    return {kNotSupplied, slot, group, which};
}
constexpr Cm64RomDigest mt32Control(size_t variant) {
    return {kLaControlRomVariants[variant].digest, kCm64SlotMt32Control, kCm64WholeImage, 0};
}

constexpr std::array<Cm64RomDigest, kCm64RomDigestCount> kStored = {{
    whole(kCm64SlotCm32lControl),   // 0
    whole(kCm64SlotCm32lReverb),    // 1
    half(kCm64SlotCm32lPcm, 1, 0),  // 2: first 512 KiB of the PCM ROM, also the MT-32 PCM ROM
    half(kCm64SlotCm32lPcm, 1, 1),  // 3
    whole(kCm64SlotCm32lPcm),       // 4: the PCM ROM, 1 MiB
    whole(kCm64SlotCm32pProgram),   // 5
    whole(kCm64SlotCm32pWaveIc18),  // 6
    whole(kCm64SlotCm32pWaveIc19),  // 7
    whole(kCm64SlotCm32pWaveIc20),  // 8
    half(kCm64SlotCm32lPcm, 0, 0),  // 9: the two parts of row 2's image
    half(kCm64SlotCm32lPcm, 0, 1),  // 10
    whole(kCm64SlotMt32Reverb),     // 11
    mt32Control(0),                 // 12: "v1.07", then its even and odd bytes
    half(kCm64SlotMt32Control, 2, 0),
    half(kCm64SlotMt32Control, 2, 1),
    mt32Control(1),  // 15: "v1.06"
    half(kCm64SlotMt32Control, 3, 0),
    half(kCm64SlotMt32Control, 3, 1),
    mt32Control(2),  // 18: "v1.05"
    half(kCm64SlotMt32Control, 4, 0),
    half(kCm64SlotMt32Control, 4, 1),
    mt32Control(3),  // 21: "v1.04"
    half(kCm64SlotMt32Control, 5, 0),
    half(kCm64SlotMt32Control, 5, 1),
    mt32Control(4),  // 24: the further revision
    half(kCm64SlotMt32Control, 6, 0),
    half(kCm64SlotMt32Control, 6, 1),
}};

std::array<Cm64RomDigest, kCm64RomDigestCount>& active() {
    static std::array<Cm64RomDigest, kCm64RomDigestCount> table = kStored;
    return table;
}

}  // namespace

const std::array<Cm64RomDigest, kCm64RomDigestCount>& cm64_rom_digests() {
    return active();
}

void cm64_override_rom_digests(const std::array<Cm64Digest, kCm64RomDigestCount>* digests) {
    auto& table = active();
    table = kStored;
    if (!digests) return;
    for (size_t row = 0; row < kCm64RomDigestCount; ++row) table[row].digest = (*digests)[row];
}
