/*
 * Copies the user's control image into a LaControlRomMap and answers timbre, wave and limit
 * lookups from that copy, so the caller's span need not outlive the mapping call. Mapping picks an
 * address block, stores the image, then fills the tables, the limits and last the rhythm timbres.
 * That order matters because reading a timbre clamps it to limits which must already be loaded.
 * Image offsets come from the address block or are literals shared by the accepted firmwares.
 */
#include "synth/cm64/la/la_control_rom_map.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Readers of the image copy: a byte past the end reads as 0.
uint8_t readU8(std::span<const uint8_t> image, size_t offset) {
    return offset < image.size() ? image[offset] : 0;
}

// Low byte first: bytes 34 12 read as 0x1234. Each byte is bounds-checked by itself, so a word
// that straddles the end keeps its low byte and gets a zero high byte.
uint16_t readLe16(std::span<const uint8_t> image, size_t offset) {
    return uint16_t(readU8(image, offset) | readU8(image, offset + 1) << 8);
}

template <size_t N>
void copyBytes(std::span<const uint8_t> image, std::array<uint8_t, N>& out, size_t offset) {
    for (size_t i = 0; i < N; ++i) out[i] = readU8(image, offset + i);
}

// The destination's element type decides the sign: a stored FF FF becomes -1 in an int16_t table
// and 65535 in a uint16_t one.
template <typename T, size_t N>
void copyWords(std::span<const uint8_t> image, std::array<T, N>& out, size_t offset) {
    for (size_t i = 0; i < N; ++i) out[i] = T(readLe16(image, offset + 2 * i));
}

// N cannot be deduced from the arguments, so each call names it, and at + N must stay within 141.
template <size_t N>
void copyLimits(std::span<const uint8_t> image, std::array<uint8_t, 141>& out, size_t at, size_t offset) {
    for (size_t i = 0; i < N; ++i) out[at + i] = readU8(image, offset + i);
}

uint32_t word(const LaControlRomMap& map, LaRomWord w) {
    return map.addresses.words[w];
}

// Image offsets of a timbre's parts, worked out before anything is copied so that the reader can
// refuse a record by its end alone.
struct TimbreSource {
    size_t record = 0;
    std::array<size_t, 4> partial{};
    size_t end = 0;  // one past the last byte read
};

TimbreSource locateTimbre(const LaControlRomMap& map, size_t record, bool packed) {
    TimbreSource src;
    src.record = record;
    src.partial[0] = record + kLaTimbreCommonSize;
    // This is the raw ROM byte, read before any clamping, because the packed layout follows what
    // is stored.
    const uint8_t mute = readU8(map.image, record + offsetof(LaTimbre, partial_mute));
    // Packed example with mute 0b0101 at record r: partials 0 and 1 both use r + 14, partials 2
    // and 3 both use r + 72, and the end is r + 130. Unpacked, the four blocks sit at r + 14, 72,
    // 130 and 188 whatever the mute bits say.
    for (int p = 1; p < 4; ++p) {
        if (!packed) {
            src.partial[p] = record + kLaTimbreCommonSize + p * kLaTimbrePartialSize;
        } else {
            // Only sounding partials after the first are stored; a muted one repeats the block before it.
            src.partial[p] = (mute >> p & 1) ? src.partial[p - 1] + kLaTimbrePartialSize : src.partial[p - 1];
        }
    }
    src.end = *std::max_element(src.partial.begin(), src.partial.end()) + kLaTimbrePartialSize;
    return src;
}

// The byte view works because LaTimbre holds nothing but uint8_t members and has no padding. The
// name bytes are clamped like the parameters.
void clampToLimits(const LaControlRomMap& map, LaTimbre& timbre) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&timbre);
    for (size_t i = 0; i < sizeof(LaTimbre); ++i) bytes[i] = std::min(bytes[i], la_map_timbre_limit(map, i));
}

}  // namespace

void la_map_init(LaControlRomMap& map) {
    map = LaControlRomMap{};
    map.addresses = kLaCm32lAddresses;
}

// Both refusals come before the first write to the map, so a false return leaves its earlier
// contents as they were.
bool la_map_control_rom(LaControlRomMap& map, std::span<const uint8_t> image, bool mt32) {
    LaRomAddressBlock addresses = kLaCm32lAddresses;
    if (mt32) {
        const size_t variant = la_identify_control_rom(image);
        if (variant == kLaControlRomVariantCount) return false;
        addresses = kLaControlRomVariants[variant].addresses;
    }
    if (image.size() != kLaControlRomSize) return false;
    map.image.assign(image.begin(), image.end());
    map.addresses = addresses;
    // Reads go through the map's own copy; the view stays valid because the vector is not resized
    // again.
    const std::span<const uint8_t> rom = map.image;

    copyBytes(rom, map.level_attenuation, 0x1471);
    copyBytes(rom, map.master_volume_attenuation, word(map, kLaWordMasterVolumeAttenuation));
    // Without this test an offset of 0 would fill the table with the first 101 bytes of the image.
    if (word(map, kLaWordMasterVolumeGain) != 0) {
        copyBytes(rom, map.master_volume_gain, word(map, kLaWordMasterVolumeGain));
    } else {
        map.master_volume_gain.fill(0);
    }
    copyBytes(rom, map.pulse_width_table, 0x128C);
    copyBytes(rom, map.ramp_rate_table, 0x1371);
    copyBytes(rom, map.controller_level_table, 0x12F1);
    if (word(map, kLaWordReverbSwitchRouting) != 0) {
        copyBytes(rom, map.reverb_switch_routing, word(map, kLaWordReverbSwitchRouting));
    } else {
        map.reverb_switch_routing = {0x98, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    }
    la_map_read_words(map, map.panpot_routing, word(map, kLaWordPanpotRouting));
    copyBytes(rom, map.keyfollow_table, word(map, kLaWordKeyfollowTable));
    la_map_read_words(map, map.pitch_keyfollow_table, word(map, kLaWordPitchKeyfollowTable));
    copyWords(rom, map.coarse_pitch_table, 0x1100);
    copyWords(rom, map.fine_pitch_table, 0x11C2);
    copyBytes(rom, map.tvf_bias_table, word(map, kLaWordTvfBiasTable));
    copyBytes(rom, map.tva_bias_table, word(map, kLaWordTvaBiasTable));
    la_map_read_words(map, map.structure_table, word(map, kLaWordStructureTable));
    copyBytes(rom, map.partial_count_table, word(map, kLaWordPartialCountTable));
    la_map_read_words(map, map.semitone_table, word(map, kLaWordSemitoneTable));
    copyWords(rom, map.envelope_rate_table, word(map, kLaWordEnvelopeRateTable));

    // The seven areas lie back to back: 72 + 23 = 95, + 16 = 111, + 4 = 115, + 9 = 124, + 9 = 133,
    // + 8 = 141. The 72 timbre limits are 14 common bytes plus one 58-byte block that serves all
    // four partials.
    copyLimits<72>(rom, map.parameter_limits, kLaTimbreLimitsAt, word(map, kLaWordTimbreLimits));
    copyLimits<23>(rom, map.parameter_limits, kLaSystemLimitsAt, word(map, kLaWordSystemLimits));
    copyLimits<16>(rom, map.parameter_limits, kLaPatchLimitsAt, word(map, kLaWordPatchLimits));
    copyLimits<4>(rom, map.parameter_limits, kLaRhythmSetupLimitsAt, word(map, kLaWordRhythmSetupLimits));
    copyLimits<9>(rom, map.parameter_limits, kLaDefaultPartialReserveAt, word(map, kLaWordDefaultPartialReserve));
    copyLimits<9>(rom, map.parameter_limits, kLaDefaultPanpotsAt, word(map, kLaWordDefaultPanpots));
    copyLimits<8>(rom, map.parameter_limits, kLaDefaultTimbresAt, word(map, kLaWordDefaultTimbres));

    // This has to follow the limits above, since each timbre is clamped to them as it is read.
    // Slots past the ROM's rhythm count, 30 in the MT-32 blocks, come back all zero.
    for (uint32_t j = 0; j < kLaRhythmTimbreSlots; ++j)
        la_map_read_timbre(map, map.rhythm_timbres[j], kLaGroupRhythm, j);
    return true;
}

// The output is cleared first, so each early return yields the all-zero timbre. The reference
// returned is the caller's own object.
LaTimbre& la_map_read_timbre(const LaControlRomMap& map, LaTimbre& out, uint32_t group, uint32_t number) {
    out = LaTimbre{};
    uint32_t table = 0;
    uint32_t offset = 0;
    uint32_t count = kLaPresetsPerGroup;
    // The flag covers the two preset groups; the rhythm case overrides it because its records are
    // packed in every variant.
    bool packed = (word(map, kLaWordPackedTimbres) & 1) != 0;
    switch (group) {
        case kLaGroupPresetA:
            table = word(map, kLaWordGroupAPointers);
            offset = word(map, kLaWordGroupAOffset);
            break;
        case kLaGroupPresetB:
            table = word(map, kLaWordGroupBPointers);
            offset = word(map, kLaWordGroupBOffset);
            break;
        case kLaGroupRhythm:
            table = word(map, kLaWordRhythmPointers);
            count = std::min<uint32_t>(word(map, kLaWordRhythmCount), kLaRhythmTimbreSlots);
            packed = true;
            break;
        default:
            return out;
    }
    // The number comes from part settings that SysEx can write; the pointer tables hold `count` entries.
    if (number >= count) return out;
    // The sum is kept wider than 16 bits, so a pointer of 0x9000 with offset 0x8000 gives 0x11000
    // and is refused below instead of wrapping back into the image.
    const size_t record = size_t(readLe16(map.image, table + 2 * size_t(number))) + offset;
    const TimbreSource src = locateTimbre(map, record, packed);
    // A pointer and offset that leave the image would read past the ROM: refuse the record.
    if (src.end > map.image.size()) return out;
    std::memcpy(&out, map.image.data() + record, kLaTimbreCommonSize);
    // Partials that share a source each get their own full copy, so the result has the same
    // 246-byte layout whether or not the record was packed.
    for (int p = 0; p < 4; ++p) std::memcpy(out.partial[p], map.image.data() + src.partial[p], kLaTimbrePartialSize);
    clampToLimits(map, out);
    return out;
}

void la_map_read_words(const LaControlRomMap& map, std::array<uint16_t, 15>& out, uint32_t offset) {
    copyWords(map.image, out, offset);
}
void la_map_read_words(const LaControlRomMap& map, std::array<int16_t, 17>& out, uint32_t offset) {
    copyWords(map.image, out, offset);
}
void la_map_read_words(const LaControlRomMap& map, std::array<uint16_t, 13>& out, uint32_t offset) {
    copyWords(map.image, out, offset);
}
void la_map_read_words(const LaControlRomMap& map, std::array<int16_t, 12>& out, uint32_t offset) {
    copyWords(map.image, out, offset);
}

std::array<uint8_t, 4> la_map_pcm_wave_entry(const LaControlRomMap& map, uint32_t wave) {
    // A count of at least 1 keeps count - 1 from wrapping to all ones. With 128 entries, wave 130
    // masks to 2 and reads the four bytes at table + 8.
    const uint32_t count = std::max<uint32_t>(word(map, kLaWordPcmWaveCount), 1);
    const size_t at = word(map, kLaWordPcmWaveTable) + 4 * size_t(wave & (count - 1));
    return {readU8(map.image, at), readU8(map.image, at + 1), readU8(map.image, at + 2), readU8(map.image, at + 3)};
}

uint8_t la_map_timbre_limit(const LaControlRomMap& map, size_t byte) {
    // Byte 80 is 66 bytes past the common part, and 66 % 58 = 8, so it uses limit 14 + 8 = 22, the
    // same as byte 22 in the first partial.
    const size_t index =
        byte < kLaTimbreCommonSize ? byte : kLaTimbreCommonSize + (byte - kLaTimbreCommonSize) % kLaTimbrePartialSize;
    return map.parameter_limits[kLaTimbreLimitsAt + index];
}
