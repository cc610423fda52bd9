/*
 * Checks how a control ROM image is turned into lookup tables and timbres. A builder makes an
 * image from known contents and keeps a record of the tables it wrote; the image is mapped, and
 * the tests compare the map with that record. An MT-32 image is accepted only if its digest is
 * known, so those tests register the digest of the built image before mapping it. The remaining
 * tests feed in wrong sizes, oversized bytes, bad pointers and indexes past the end of a table.
 */
#include "synth/cm64/la/la_control_rom_map.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "synth/cm64/la/tests/kit/la_control_rom_builder.hpp"

namespace {

using la_kit::ControlRomBuilder;

// Callers often pass a temporary image and read timbres from the map afterwards, so those reads
// must not depend on the caller's vector. ok is optional; without it a refusal goes unreported.
std::unique_ptr<LaControlRomMap> mapOf(const std::vector<uint8_t>& image, bool mt32, bool* ok = nullptr) {
    auto map = std::make_unique<LaControlRomMap>();
    la_map_init(*map);
    const bool result = la_map_control_rom(*map, image, mt32);
    if (ok) *ok = result;
    return map;
}

// Compares the whole record, name and mute bits included, so a single differing byte counts.
bool sameTimbre(const LaTimbre& a, const LaTimbre& b) {
    return std::memcmp(&a, &b, sizeof(LaTimbre)) == 0;
}

// Makes one image count as a given MT-32 variant for as long as the object lives. It has to exist
// before the image is mapped. The destructor ends the override even when a failed assertion leaves
// the test early, so later tests see the usual digests.
class ScopedVariant {
public:
    ScopedVariant(size_t variant, const std::vector<uint8_t>& image) {
        std::array<Cm64Digest, kLaControlRomVariantCount> digests{};
        // The slot chosen here decides which variant's address block is used to read the image.
        digests[variant] = cm64_sha256(image);
        la_override_variant_digests(&digests);
    }
    ~ScopedVariant() { la_override_variant_digests(nullptr); }
};

TEST(LaControlRomMap, Cm32lTablesAreReadFromTheirOffsets) {
    const ControlRomBuilder builder;
    bool ok = false;
    const auto map = mapOf(builder.build(), false, &ok);
    ASSERT_TRUE(ok);
    // Holds what the builder wrote, so a table read from a wrong offset shows up as a difference.
    const LaControlRomMap& e = builder.expected();
    EXPECT_EQ(map->level_attenuation, e.level_attenuation);
    EXPECT_EQ(map->master_volume_attenuation, e.master_volume_attenuation);
    EXPECT_EQ(map->master_volume_gain, e.master_volume_gain);
    EXPECT_EQ(map->pulse_width_table, e.pulse_width_table);
    EXPECT_EQ(map->ramp_rate_table, e.ramp_rate_table);
    EXPECT_EQ(map->controller_level_table, e.controller_level_table);
    EXPECT_EQ(map->reverb_switch_routing, e.reverb_switch_routing);
    EXPECT_EQ(map->panpot_routing, e.panpot_routing);
    EXPECT_EQ(map->keyfollow_table, e.keyfollow_table);
    EXPECT_EQ(map->pitch_keyfollow_table, e.pitch_keyfollow_table);
    EXPECT_EQ(map->coarse_pitch_table, e.coarse_pitch_table);
    EXPECT_EQ(map->fine_pitch_table, e.fine_pitch_table);
    EXPECT_EQ(map->tvf_bias_table, e.tvf_bias_table);
    EXPECT_EQ(map->tva_bias_table, e.tva_bias_table);
    EXPECT_EQ(map->structure_table, e.structure_table);
    EXPECT_EQ(map->partial_count_table, e.partial_count_table);
    EXPECT_EQ(map->semitone_table, e.semitone_table);
    EXPECT_EQ(map->envelope_rate_table, e.envelope_rate_table);
    EXPECT_EQ(map->parameter_limits, e.parameter_limits);
    EXPECT_EQ(map->addresses.words, kLaCm32lAddresses.words);
}

TEST(LaControlRomMap, WrongSizesAndUnknownMt32ImagesAreRefused) {
    const std::vector<uint8_t> image = ControlRomBuilder().build();
    // One byte short of 64 KiB, one byte over, and empty.
    for (size_t size : {size_t(65535), size_t(65537), size_t(0)}) {
        std::vector<uint8_t> resized = image;
        resized.resize(size);
        // Starts as true, so the test passes only if the refusal is reported.
        bool ok = true;
        mapOf(resized, false, &ok);
        EXPECT_FALSE(ok) << size;
    }
    bool ok = true;
    // The same image maps as a CM-32L; as an MT-32 it is looked up by its digest and not found.
    mapOf(image, true, &ok);
    EXPECT_FALSE(ok) << "no MT-32 variant digest is known for it";
}

TEST(LaControlRomMap, Cm32lPresetsArePackedAndAllRhythmTimbresDecoded) {
    const ControlRomBuilder builder;
    const auto map = mapOf(builder.build(), false);
    for (uint32_t group : {kLaGroupPresetA, kLaGroupPresetB}) {
        for (uint32_t n = 0; n < kLaPresetsPerGroup; ++n) {
            LaTimbre t;
            la_map_read_timbre(*map, t, group, n);
            const LaTimbre& stored = builder.timbre(group, n);
            // Muted partials repeat the block of the partial before them.
            LaTimbre expected = stored;
            // A set mute bit means that the partial sounds and has a block of its own. Going
            // upwards lets a copied block travel on: with partials 1 and 2 muted, both end up with
            // the block of partial 0.
            for (int p = 1; p < 4; ++p) {
                if (!(stored.partial_mute >> p & 1)) std::memcpy(expected.partial[p], expected.partial[p - 1], 58);
            }
            ASSERT_TRUE(sameTimbre(t, expected)) << group << "/" << n;
        }
    }
    for (uint32_t n = 0; n < 64; ++n) {
        LaTimbre expected = builder.timbre(kLaGroupRhythm, n);
        // All four partials of an expected rhythm timbre carry the block of partial 0.
        for (int p = 1; p < 4; ++p) std::memcpy(expected.partial[p], expected.partial[0], 58);
        ASSERT_TRUE(sameTimbre(map->rhythm_timbres[n], expected)) << n;
    }
}

TEST(LaControlRomMap, PackedTimbreWithPartials1And3StoresTwoBlocks) {
    ControlRomBuilder builder;
    // The mask 0b0101 lets array entries 0 and 2 sound, so entries 1 and 3 read back as copies of
    // them.
    LaTimbre t = la_kit::make_timbre(77, 0b0101);
    builder.set_timbre(kLaGroupPresetA, 5, t);
    const std::vector<uint8_t> image = builder.build();
    const auto map = mapOf(image, false);
    LaTimbre read;
    la_map_read_timbre(*map, read, kLaGroupPresetA, 5);
    EXPECT_EQ(0, std::memcmp(read.partial[0], t.partial[0], 58));
    EXPECT_EQ(0, std::memcmp(read.partial[1], t.partial[0], 58));
    EXPECT_EQ(0, std::memcmp(read.partial[2], t.partial[2], 58));
    EXPECT_EQ(0, std::memcmp(read.partial[3], t.partial[2], 58));
    // In the image partial 3's block follows partial 1's directly: only the two sounding partials are stored.
    const size_t record = size_t(image[0x8000 + 10] | image[0x8000 + 11] << 8) + 0x8000;
    // The pointer table at 0x8000 has two bytes for each preset, low byte first, so number 5 sits
    // at offset 10, and the pointer itself counts from 0x8000. In the record 14 bytes precede the
    // first block of 58, which puts the second block at 72.
    EXPECT_EQ(0, std::memcmp(image.data() + record + 72, t.partial[2], 58));
}

TEST(LaControlRomMap, Mt32VariantUsesFullTimbresAndDefaultRouting) {
    const LaRomAddressBlock& v106 = kLaControlRomVariants[1].addresses;
    const ControlRomBuilder builder(v106, 3);
    const std::vector<uint8_t> image = builder.build();
    // Must be in place before mapOf, which would refuse the image otherwise.
    ScopedVariant seam(1, image);
    bool ok = false;
    const auto map = mapOf(image, true, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(map->addresses.words, v106.words);
    // For this variant the gain table stays zero, and the reverb routing takes fixed values.
    EXPECT_EQ(map->master_volume_gain, (std::array<uint8_t, 101>{}));
    EXPECT_EQ(map->reverb_switch_routing, (std::array<uint8_t, 8>{0x98, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}));
    EXPECT_EQ(map->parameter_limits, builder.expected().parameter_limits);
    for (uint32_t group : {kLaGroupPresetA, kLaGroupPresetB}) {
        // The first, a middle and the last number of each group, compared as built, without copied
        // blocks.
        for (uint32_t n : {0u, 17u, 63u}) {
            LaTimbre t;
            la_map_read_timbre(*map, t, group, n);
            EXPECT_TRUE(sameTimbre(t, builder.timbre(group, n))) << group << "/" << n;
        }
    }
    // The image supplies rhythm timbres 0 to 29. The others stay blank with no partial sounding,
    // and the check on 29 shows that the blank ones start no earlier.
    for (uint32_t n = 30; n < 64; ++n) {
        EXPECT_TRUE(sameTimbre(map->rhythm_timbres[n], LaTimbre{})) << n;
        EXPECT_EQ(map->rhythm_timbres[n].partial_mute, 0);
    }
    EXPECT_FALSE(sameTimbre(map->rhythm_timbres[29], LaTimbre{}));
}

TEST(LaControlRomMap, StoredBytesAboveTheirLimitReadBackAsTheLimit) {
    ControlRomBuilder builder;
    // All four partials sound, so each has its own stored block. If partial 2 or 3 were muted, its
    // edit below would be lost to a copy of the block before it.
    LaTimbre t = la_kit::make_timbre(5, 0b1111);
    t.partial[2][0] = 120;  // coarse pitch, limit 96
    t.partial[3][24] = 99;  // resonance, limit 30
    t.name[0] = 200;
    builder.set_timbre(kLaGroupPresetB, 9, t);
    const auto map = mapOf(builder.build(), false);
    LaTimbre read;
    la_map_read_timbre(*map, read, kLaGroupPresetB, 9);
    EXPECT_EQ(read.partial[2][0], 96);
    EXPECT_EQ(read.partial[3][24], 30);
    EXPECT_EQ(read.name[0], 127);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&read);
    // Beyond the three edited bytes, each byte of the timbre must keep within its own limit.
    for (size_t i = 0; i < sizeof(LaTimbre); ++i) ASSERT_LE(bytes[i], la_map_timbre_limit(*map, i)) << i;
}

TEST(LaControlRomMap, NumbersGroupsAndPointersOutsideTheRomGiveASilentTimbre) {
    std::vector<uint8_t> image = ControlRomBuilder().build();
    // Preset A 7 points at the last bytes of the image: with its offset the record would run past the end.
    image[0x8000 + 14] = 0xF0;
    // The pointer now reads 0x7FF0, which counted from 0x8000 leads to 0xFFF0. Only 16 bytes are
    // left there, fewer than the 72 that the leading bytes and one block need.
    image[0x8000 + 15] = 0x7F;
    const auto map = mapOf(image, false);
    LaTimbre t;
    EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupPresetA, 7), LaTimbre{}));
    // 64 is the first number past the end of a group.
    EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupPresetA, 64), LaTimbre{}));
    EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupPresetB, 255), LaTimbre{}));
    EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupMemory, 1), LaTimbre{}));
    EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, 9, 1), LaTimbre{}));
    // The neighbouring preset still reads, so a bad pointer spoils only its own number.
    EXPECT_FALSE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupPresetA, 6), LaTimbre{}));
}

TEST(LaControlRomMap, TableLookupsHoldSysExIndexesToTheTable) {
    const ControlRomBuilder builder;
    const auto map = mapOf(builder.build(), false);
    EXPECT_EQ(la_map_entry(map->coarse_pitch_table, 96), map->coarse_pitch_table[96]);
    // An index past the end gives the last entry, so 127 reads entry 96, and 255 reads entry 12 of
    // the shorter table below.
    EXPECT_EQ(la_map_entry(map->coarse_pitch_table, 127), map->coarse_pitch_table[96]);
    EXPECT_EQ(la_map_entry(map->tva_bias_table, 255), map->tva_bias_table[12]);
    // The PCM wave table has 256 entries of four bytes at 0x8100; wave numbers wrap at the count.
    const std::vector<uint8_t> image = builder.build();
    // Wave 259 wraps to 3, whose entry starts at 0x8100 + 3 * 4 = 0x810C.
    const std::array<uint8_t, 4> entry = la_map_pcm_wave_entry(*map, 3 + 256);
    EXPECT_EQ(entry, (std::array<uint8_t, 4>{image[0x810C], image[0x810D], image[0x810E], image[0x810F]}));
}

}  // namespace

namespace {

TEST(LaControlRomMap, EveryMt32VariantLayoutReadsBack) {
    for (size_t v = 0; v < kLaControlRomVariantCount; ++v) {
        SCOPED_TRACE(kLaControlRomVariants[v].label);
        // The seed changes with the variant, which varies the contents along with the layout.
        const ControlRomBuilder builder(kLaControlRomVariants[v].addresses, uint32_t(10 + v));
        const std::vector<uint8_t> image = builder.build();
        // Lives for one pass of the loop, so the override for one variant is gone before the next
        // is set.
        ScopedVariant seam(v, image);
        bool ok = false;
        const auto map = mapOf(image, true, &ok);
        ASSERT_TRUE(ok);
        const LaControlRomMap& e = builder.expected();
        EXPECT_EQ(map->master_volume_attenuation, e.master_volume_attenuation);
        EXPECT_EQ(map->panpot_routing, e.panpot_routing);
        EXPECT_EQ(map->semitone_table, e.semitone_table);
        EXPECT_EQ(map->envelope_rate_table, e.envelope_rate_table);
        EXPECT_EQ(map->parameter_limits, e.parameter_limits);
        LaTimbre t;
        EXPECT_TRUE(sameTimbre(la_map_read_timbre(*map, t, kLaGroupPresetB, 40), builder.timbre(kLaGroupPresetB, 40)));
    }
}

}  // namespace
