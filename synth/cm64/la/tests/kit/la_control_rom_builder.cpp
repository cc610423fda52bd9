/*
 * Draws tables and timbres from a seed, keeps them as the expected values and lays them out as a
 * ROM image. The constructor does the drawing, the setters and tables() alter the result, and
 * build() only reads it, so changes must come before that call. The address block steers both
 * stages: a zero word drops an optional table, and the packed flag chooses how preset timbres are
 * stored.
 */
#include "synth/cm64/la/tests/kit/la_control_rom_builder.hpp"

#include <cstring>
#include <random>
#include <stdexcept>

namespace la_kit {
namespace {

struct Region {
    uint32_t begin;
    uint32_t end;
};

// Takes one draw per entry, so what a later table holds depends on the sizes of those filled
// before it.
template <typename T, size_t N>
void fillRandom(std::array<T, N>& table, std::mt19937& rng, uint32_t modulo) {
    for (T& v : table) v = T(rng() % modulo);
}

// Entries wider than a byte go low byte first: 0x1234 at index 3 fills bytes 6 and 7 of the table
// with 0x34 and 0x12.
template <typename T, size_t N>
void putBytes(std::vector<uint8_t>& image, uint32_t at, const std::array<T, N>& table) {
    for (size_t i = 0; i < N; ++i) {
        if constexpr (sizeof(T) == 1) {
            image[at + i] = uint8_t(table[i]);
        } else {
            image[at + 2 * i] = uint8_t(uint16_t(table[i]) & 0xFF);
            image[at + 2 * i + 1] = uint8_t(uint16_t(table[i]) >> 8);
        }
    }
}

// Keeps the low 16 bits, so a pointer less its group's offset wraps modulo 0x10000.
void putLe16(std::vector<uint8_t>& image, uint32_t at, uint32_t value) {
    image[at] = uint8_t(value & 0xFF);
    image[at + 1] = uint8_t(value >> 8);
}

// Free space for timbre records in each layout: clear of every table the address block names.
std::vector<Region> freeRegions(const LaRomAddressBlock& a) {
    // With the flag clear only the rhythm timbres are allocated here, since the preset groups have
    // fixed places behind their pointer tables.
    if (a.words[kLaWordPackedTimbres] & 1) return {{0x8700, 0x10000}};
    return {{0x3300, 0x5000}, {0x7600, 0x8000}};
}

}  // namespace

std::array<uint8_t, 72> ControlRomBuilder::default_timbre_limits() {
    std::array<uint8_t, 72> l{};
    for (int i = 0; i < 10; ++i) l[i] = 127;
    l[10] = 12;  // structure: 13-entry table
    l[11] = 12;
    l[12] = 15;  // partial mute
    l[13] = 1;
    constexpr std::array<uint8_t, 58> partial = {
        96,  100, 16,  1,   3,  127, 100, 14, 10,  3,   4,   100, 100, 100, 100, 100, 100, 100, 100, 100,
        100, 100, 100, 100, 30, 14,  127, 14, 100, 100, 4,   4,   100, 100, 100, 100, 100, 100, 100, 100,
        100, 100, 100, 127, 12, 127, 12,  4,  4,   100, 100, 100, 100, 100, 100, 100, 100, 100,
    };
    std::copy(partial.begin(), partial.end(), l.begin() + 14);
    return l;
}

LaTimbre make_timbre(uint32_t seed, uint8_t partial_mute) {
    const std::array<uint8_t, 72> limits = ControlRomBuilder::default_timbre_limits();
    std::mt19937 rng(seed);
    LaTimbre t{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&t);
    for (size_t i = 0; i < sizeof(LaTimbre); ++i) {
        // The four partials share one set of limits: byte 72, the first of the second partial,
        // maps back to entry 14.
        const size_t index = i < 14 ? i : 14 + (i - 14) % 58;
        bytes[i] = uint8_t(rng() % (uint32_t(limits[index]) + 1));
    }
    // Set after the loop so that the draws do not depend on it: two timbres of one seed differ at
    // most in this byte.
    t.partial_mute = partial_mute;
    return t;
}

ControlRomBuilder::ControlRomBuilder(const LaRomAddressBlock& addresses, uint32_t seed) : addresses_(addresses) {
    std::mt19937 rng(seed);
    LaControlRomMap& e = expected_;
    e = LaControlRomMap{};
    e.addresses = addresses;
    // The order of these fills is part of what a seed means: moving or inserting one changes the
    // tables after it. The layout's special cases follow all the draws, so they do not disturb the
    // other tables.
    fillRandom(e.level_attenuation, rng, 256);
    fillRandom(e.master_volume_attenuation, rng, 256);
    fillRandom(e.master_volume_gain, rng, 256);
    fillRandom(e.pulse_width_table, rng, 256);
    fillRandom(e.ramp_rate_table, rng, 128);
    fillRandom(e.controller_level_table, rng, 256);
    fillRandom(e.reverb_switch_routing, rng, 256);
    fillRandom(e.panpot_routing, rng, 65536);
    fillRandom(e.keyfollow_table, rng, 256);
    fillRandom(e.pitch_keyfollow_table, rng, 65536);
    fillRandom(e.coarse_pitch_table, rng, 65536);
    fillRandom(e.fine_pitch_table, rng, 65536);
    fillRandom(e.tvf_bias_table, rng, 256);
    fillRandom(e.tva_bias_table, rng, 256);
    fillRandom(e.structure_table, rng, 65536);
    fillRandom(e.partial_count_table, rng, 256);
    fillRandom(e.semitone_table, rng, 65536);
    fillRandom(e.envelope_rate_table, rng, 65536);
    fillRandom(e.parameter_limits, rng, 128);
    const std::array<uint8_t, 72> limits = default_timbre_limits();
    std::copy(limits.begin(), limits.end(), e.parameter_limits.begin());
    // Address 0 means the layout has no such table: build() writes nothing for it and the expected
    // gains are all 0.
    if (addresses.words[kLaWordMasterVolumeGain] == 0) e.master_volume_gain.fill(0);
    // Some revisions read the master volume curve from the level table itself.
    if (addresses.words[kLaWordMasterVolumeAttenuation] == 0x1471) e.master_volume_attenuation = e.level_attenuation;
    if (addresses.words[kLaWordReverbSwitchRouting] == 0)
        e.reverb_switch_routing = {0x98, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

    const uint32_t rhythmCount = addresses.words[kLaWordRhythmCount];
    for (uint32_t n = 0; n < kLaPresetsPerGroup; ++n) {
        // Both groups cycle through all 16 masks, as 7 shares no factor with 16: number 3 gets
        // mask 3 in the first group and 21 % 16 = 5 in the second.
        timbres_[kLaGroupPresetA].push_back(make_timbre(seed * 1000 + n, uint8_t(n % 16)));
        timbres_[kLaGroupPresetB].push_back(make_timbre(seed * 2000 + n, uint8_t((n * 7) % 16)));
    }
    for (uint32_t n = 0; n < rhythmCount; ++n) timbres_[kLaGroupRhythm].push_back(make_timbre(seed * 3000 + n, 1));
}

bool ControlRomBuilder::packed(uint32_t group) const {
    return group == kLaGroupRhythm || (addresses_.words[kLaWordPackedTimbres] & 1);
}

const LaTimbre& ControlRomBuilder::timbre(uint32_t group, uint32_t number) const {
    return timbres_[group].at(number);
}

void ControlRomBuilder::set_timbre(uint32_t group, uint32_t number, const LaTimbre& timbre) {
    timbres_[group].at(number) = timbre;
}

// Shows in the next build(); timbres already drawn keep their bytes, even those above a lowered
// limit.
void ControlRomBuilder::set_timbre_limit(size_t index, uint8_t limit) {
    expected_.parameter_limits.at(index) = limit;
}

std::vector<uint8_t> ControlRomBuilder::build() const {
    std::vector<uint8_t> image(kLaControlRomSize, 0);
    const LaControlRomMap& e = expected_;
    const auto& w = addresses_.words;
    putBytes(image, 0x1471, e.level_attenuation);
    // Where this address is 0x1471 the write lands on the level table just stored, so the two must
    // hold equal values, as the constructor arranges. A change to one through tables() then needs
    // the same change to the other.
    putBytes(image, w[kLaWordMasterVolumeAttenuation], e.master_volume_attenuation);
    if (w[kLaWordMasterVolumeGain]) putBytes(image, w[kLaWordMasterVolumeGain], e.master_volume_gain);
    putBytes(image, 0x128C, e.pulse_width_table);
    putBytes(image, 0x1371, e.ramp_rate_table);
    putBytes(image, 0x12F1, e.controller_level_table);
    if (w[kLaWordReverbSwitchRouting]) putBytes(image, w[kLaWordReverbSwitchRouting], e.reverb_switch_routing);
    putBytes(image, w[kLaWordPanpotRouting], e.panpot_routing);
    putBytes(image, w[kLaWordKeyfollowTable], e.keyfollow_table);
    putBytes(image, w[kLaWordPitchKeyfollowTable], e.pitch_keyfollow_table);
    putBytes(image, 0x1100, e.coarse_pitch_table);
    putBytes(image, 0x11C2, e.fine_pitch_table);
    putBytes(image, w[kLaWordTvfBiasTable], e.tvf_bias_table);
    putBytes(image, w[kLaWordTvaBiasTable], e.tva_bias_table);
    putBytes(image, w[kLaWordStructureTable], e.structure_table);
    putBytes(image, w[kLaWordPartialCountTable], e.partial_count_table);
    putBytes(image, w[kLaWordSemitoneTable], e.semitone_table);
    putBytes(image, w[kLaWordEnvelopeRateTable], e.envelope_rate_table);
    const std::pair<LaRomWord, std::pair<size_t, size_t>> limitBlocks[] = {
        {kLaWordTimbreLimits, {kLaTimbreLimitsAt, 72}},
        {kLaWordSystemLimits, {kLaSystemLimitsAt, 23}},
        {kLaWordPatchLimits, {kLaPatchLimitsAt, 16}},
        {kLaWordRhythmSetupLimits, {kLaRhythmSetupLimitsAt, 4}},
        {kLaWordDefaultPartialReserve, {kLaDefaultPartialReserveAt, 9}},
        {kLaWordDefaultPanpots, {kLaDefaultPanpotsAt, 9}},
        {kLaWordDefaultTimbres, {kLaDefaultTimbresAt, 8}},
    };
    for (const auto& [word, range] : limitBlocks) {
        std::memcpy(image.data() + w[word], e.parameter_limits.data() + range.first, range.second);
    }

    std::vector<Region> free = freeRegions(addresses_);
    size_t region = 0;
    uint32_t cursor = free[0].begin;
    // Hands out space in order and never splits a record over two regions: with the cursor at
    // 0x4FE0 a 72-byte record would end at 0x5028, past 0x5000, so it goes to 0x7600 and the tail
    // stays unused. Running out of regions throws.
    auto allocate = [&](uint32_t size) {
        while (cursor + size > free[region].end) {
            if (++region == free.size()) throw std::runtime_error("control ROM builder: timbres do not fit");
            cursor = free[region].begin;
        }
        const uint32_t at = cursor;
        cursor += size;
        return at;
    };
    const std::pair<uint32_t, std::pair<LaRomWord, uint32_t>> tables[] = {
        {kLaGroupPresetA, {kLaWordGroupAPointers, w[kLaWordGroupAOffset]}},
        {kLaGroupPresetB, {kLaWordGroupBPointers, w[kLaWordGroupBOffset]}},
        {kLaGroupRhythm, {kLaWordRhythmPointers, 0}},
    };
    for (const auto& [group, table] : tables) {
        const bool isPacked = packed(group);
        for (uint32_t n = 0; n < timbres_[group].size(); ++n) {
            const LaTimbre& t = timbres_[group][n];
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&t);
            // The first partial is stored whatever the mute says, so even mask 0 gives a packed
            // record of 72 bytes.
            std::vector<uint8_t> record(bytes, bytes + kLaTimbreCommonSize + kLaTimbrePartialSize);
            for (int p = 1; p < 4; ++p) {
                // Bit p of the mute stands for partial p: mask 5 keeps partials 0 and 2, which
                // makes 14 + 2 * 58 = 130 bytes.
                if (isPacked && !(t.partial_mute >> p & 1)) continue;
                record.insert(record.end(), t.partial[p], t.partial[p] + kLaTimbrePartialSize);
            }
            // Full records follow their pointer table directly, as in the MT-32 layout.
            const uint32_t at = isPacked ? allocate(uint32_t(record.size())) : w[table.first] + 128 + n * 246;
            std::memcpy(image.data() + at, record.data(), record.size());
            putLe16(image, w[table.first] + 2 * n, at - table.second);
        }
    }
    return image;
}

}  // namespace la_kit
