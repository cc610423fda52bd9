/*
 * Builds a ROM pair by overwriting chosen places in two seeded images. build_sound_roms() writes
 * the instrument records, then the groups and samples at their banked addresses, and last
 * redirects one curve pointer. The same groups and samples are returned beside the images, so a
 * test can compare an import with what was placed. The digests are taken after every write,
 * because they must match the finished images.
 */
#include "synth/sc55/tests/kit/sc55_sound_rom_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"

namespace sc55test {
namespace {

// Ids left out of the referenced list; both receive a group whose zones stop at key 100.
constexpr uint16_t kUnreferenced[2] = {7, 100};
// Zone tops run 10, 21, ... 120, and zone 11 would be 131 but is clamped to 127, so zones 0 to 11
// cover the keyboard.
constexpr uint32_t kReachedZones = 12;
constexpr uint32_t kSilentZone = 3;

std::vector<uint16_t> referencedGroupIds(uint32_t count) {
    std::vector<uint16_t> ids;
    // Skipping two ids pushes later ones up: 226 groups use ids 0 to 227.
    for (uint16_t id = 0; ids.size() < count; ++id) {
        if (id != kUnreferenced[0] && id != kUnreferenced[1]) ids.push_back(id);
    }
    return ids;
}

Sc55SampleGroup makeGroup(uint16_t id, uint32_t index, uint32_t sample_count) {
    Sc55SampleGroup group{};
    group.id = id;
    for (size_t i = 0; i < group.parameters.size(); ++i) group.parameters[i] = uint8_t(id * 7 + i);
    uint32_t sounding = 0;
    for (uint32_t z = 0; z < 16; ++z) {
        group.zone_top_key[z] = uint8_t(std::min<uint32_t>(127, 11 * z + 10));
        uint16_t sample = uint16_t(0x7FF0 + z);  // past the zone that reaches key 127: never used
        if (z == kSilentZone) {
            sample = uint16_t(kSc55SilentZone | index);
        } else if (z < kReachedZones) {
            // Each group has 11 sounding zones, numbered on from the previous group's. Index 2
            // uses samples 22 to 32, with zone 3 silent and zone 4 taking 25. Even the minimum of
            // 143 groups gives 1573 zones, enough to reach all of up to 1064 samples.
            sample = uint16_t((index * (kReachedZones - 1) + sounding++) % sample_count);
        }
        group.zone_sample[2 * z] = uint8_t(sample >> 8);
        group.zone_sample[2 * z + 1] = uint8_t(sample);
    }
    return group;
}

// A group that no partial names, with key 127 uncovered.
Sc55SampleGroup makeUncoveredGroup(uint16_t id) {
    Sc55SampleGroup group{};
    group.id = id;
    group.zone_top_key.fill(100);
    return group;
}

Sc55Sample makeSample(uint16_t id) {
    Sc55Sample sample{};
    sample.id = id;
    for (size_t i = 0; i < sample.descriptor.size(); ++i) sample.descriptor[i] = uint8_t(id * 13 + i * 3);
    return sample;
}

void putGroup(std::vector<uint8_t>& c, const Sc55SampleGroup& group) {
    // The first bank holds 144 groups of 60 bytes from 0xBD00, ending exactly at 0xDEC0 where the
    // sample descriptors begin. Id 144 therefore starts the second bank.
    const bool first = group.id < 144;
    const uint32_t bank = first ? 0x10000 : 0x20000;
    const uint32_t local = first ? group.id : group.id - 144u;
    std::vector<uint8_t> body(group.parameters.begin(), group.parameters.end());
    body.insert(body.end(), group.zone_top_key.begin(), group.zone_top_key.end());
    body.insert(body.end(), group.zone_sample.begin(), group.zone_sample.end());
    for (uint32_t i = 0; i < body.size(); ++i) c.at(bank_address(bank, 0xBD00 + 60 * local + i)) = body[i];
}

void putSample(std::vector<uint8_t>& c, const Sc55Sample& sample) {
    // 532 descriptors of 16 bytes fill 0xDEC0 to 0xFFFF, which is why two banks allow 1064
    // samples.
    const bool first = sample.id < 532;
    const uint32_t bank = first ? 0x10000 : 0x20000;
    const uint32_t local = first ? sample.id : sample.id - 532u;
    for (uint32_t i = 0; i < 16; ++i) c.at(bank_address(bank, 0xDEC0 + 16 * local + i)) = sample.descriptor[i];
}

// Only the name and the two group ids are written; the rest of the record keeps the seeded
// pattern.
void putInstrument(std::vector<uint8_t>& c, size_t at, uint32_t number, uint16_t group0, uint16_t group1) {
    char name[13];
    std::snprintf(name, sizeof name, "Tone %03u    ", number % 1000);
    std::copy_n(name, 12, c.begin() + std::ptrdiff_t(at));
    put_be16(c, at + 32 + 2, group0);
    put_be16(c, at + 124 + 2, group1);
}

// Partial slot k names referenced group k mod G, except every fifth slot, which is absent.
void putInstruments(std::vector<uint8_t>& c, const std::vector<uint16_t>& ids) {
    // Record r owns slots 2r and 2r + 1. Record 2 has slots 4 and 5, so its first partial is
    // absent and its second names index 5.
    const auto groupOf = [&](uint32_t slot) { return slot % 5 == 4 ? uint16_t(0xFFFF) : ids[slot % ids.size()]; };
    for (uint32_t r = 0; r < 386; ++r) {
        // 224 records of 216 bytes end at 0xBD00, just where the bank's groups start.
        const size_t at = r < 224 ? 0x10000 + 216 * r : 0x20000 + 216 * (r - 224);
        putInstrument(c, at, r, groupOf(2 * r), groupOf(2 * r + 1));
    }
}

}  // namespace

size_t bank_address(uint32_t bank, uint32_t offset) {
    return bank + (offset & 0xFFFF);
}

SoundRoms build_sound_roms(uint32_t group_count, uint32_t sample_count) {
    // 143 is the smallest count that reaches id 144, so the second bank always holds a referenced
    // group.
    if (group_count < 143 || group_count > 226 || sample_count == 0 || sample_count > 1064) {
        throw std::invalid_argument("build_sound_roms: counts out of the builder's layout");
    }
    SoundRoms roms;
    roms.table = table_rom_image(11);
    roms.control = control_rom_image(12);
    const std::vector<uint16_t> ids = referencedGroupIds(group_count);
    putInstruments(roms.control, ids);
    for (uint32_t i = 0; i < ids.size(); ++i) roms.groups.push_back(makeGroup(ids[i], i, sample_count));
    for (const Sc55SampleGroup& group : roms.groups) putGroup(roms.control, group);
    for (uint16_t id : kUnreferenced) putGroup(roms.control, makeUncoveredGroup(id));
    for (uint32_t id = 0; id < sample_count; ++id) roms.samples.push_back(makeSample(uint16_t(id)));
    for (const Sc55Sample& sample : roms.samples) putSample(roms.control, sample);
    // Points curve 5 sixteen bytes before the bank end, so that reading it has to wrap.
    put_be16(roms.table, 0x111A + 2 * kWrappedCurve, kWrappedCurvePointer);
    roms.known = {{{digest_of(roms.table), kSc55TableRom},
                   {digest_of(roms.control), kSc55ControlRom},
                   {{}, kSc55WaveRomA},
                   {{}, kSc55WaveRomB},
                   {{}, kSc55WaveRomC}}};
    return roms;
}

}  // namespace sc55test
