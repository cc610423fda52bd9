/*
 * Turns the serialised sample bank into sorted group and sample vectors, and back into bytes.
 * Reading checks the magic, the version digit and the exact size before it copies records, then
 * hands everything to the build step, which sorts, refuses duplicates and tests each group key by
 * key before the caller's bank is touched. The binary searches depend on that sorting. Writing
 * uses the long sample record for all samples as soon as one of them has a non-zero extension
 * byte.
 */
#include "synth/sc55/sound_data/sc55_sample_bank.hpp"

#include <algorithm>
#include <cstring>

#include "synth/sc55/sound_data/sc55_byte_reader.hpp"

namespace {

// Sample ids are unique and below 0x8000, so no valid bank can hold more.
constexpr size_t kMaxSamples = 0x8000;
constexpr size_t kShortSampleRecord = 18;
constexpr size_t kLongSampleRecord = 20;
constexpr char kMagic[] = "SC55SB0";

bool hasSample(const std::vector<Sc55Sample>& sorted, uint16_t id) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), id,
                                     [](const Sc55Sample& sample, uint16_t wanted) { return sample.id < wanted; });
    return at != sorted.end() && at->id == id;
}

// Checks by key, not by zone: with top keys 59 and 127 in the first two zones, keys 0 to 59 test
// zone 0 and keys 60 to 127 test zone 1. Zones 2 to 15 are then out of reach, and their sample ids
// are not looked at.
bool groupIsCovered(const Sc55SampleGroup& group, const std::vector<Sc55Sample>& samples) {
    if (group.id == 0xFFFF) return false;
    for (int key = 0; key < 128; ++key) {
        const int zone = sc55_group_zone(group, uint8_t(key));
        if (zone < 0) return false;
        const uint16_t sample = sc55_zone_sample(group, zone);
        if ((sample & kSc55SilentZone) == 0 && !hasSample(samples, sample)) return false;
    }
    return true;
}

bool hasExtension(const Sc55SampleBank& bank) {
    return std::any_of(bank.samples.begin(), bank.samples.end(),
                       [](const Sc55Sample& s) { return s.extension[0] != 0 || s.extension[1] != 0; });
}

void appendGroupBody(std::vector<uint8_t>& out, const Sc55SampleGroup& group) {
    out.insert(out.end(), group.parameters.begin(), group.parameters.end());
    out.insert(out.end(), group.zone_top_key.begin(), group.zone_top_key.end());
    out.insert(out.end(), group.zone_sample.begin(), group.zone_sample.end());
}

}  // namespace

void sc55_set_group_descriptor(Sc55SampleGroup& group, std::span<const uint8_t, 60> descriptor) {
    std::copy_n(descriptor.begin(), 12, group.parameters.begin());
    std::copy_n(descriptor.begin() + 12, 16, group.zone_top_key.begin());
    std::copy_n(descriptor.begin() + 28, 32, group.zone_sample.begin());
}

// The first match wins, so with top keys 40, 80 and 127, key 41 lands in zone 1. A zone whose top
// key is no higher than an earlier one's is never chosen.
int sc55_group_zone(const Sc55SampleGroup& group, uint8_t key) {
    for (int zone = 0; zone < 16; ++zone) {
        if (group.zone_top_key[size_t(zone)] >= key) return zone;
    }
    return -1;
}

// Expects a zone from 0 to 15. A zone of -1 becomes a huge offset and reads as 0, which looks like
// an ordinary sample id, so callers test the zone first.
uint16_t sc55_zone_sample(const Sc55SampleGroup& group, int zone) {
    return sc55_read_be16(group.zone_sample, size_t(zone) * 2);
}

bool sc55_build_sample_bank(Sc55SampleBank& bank, std::vector<Sc55SampleGroup> groups,
                            std::vector<Sc55Sample> samples) {
    if (groups.empty()) return false;
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const auto sameId = [](const auto& a, const auto& b) { return a.id == b.id; };
    // Sorting has put equal ids side by side, so comparing neighbours finds every duplicate.
    if (std::adjacent_find(groups.begin(), groups.end(), sameId) != groups.end()) return false;
    if (std::adjacent_find(samples.begin(), samples.end(), sameId) != samples.end()) return false;
    // The last id is the greatest; if its bit 15 is clear, every id is below 0x8000.
    if (!samples.empty() && (samples.back().id & kSc55SilentZone) != 0) return false;
    for (const Sc55SampleGroup& group : groups) {
        if (!groupIsCovered(group, samples)) return false;
    }
    bank.groups = std::move(groups);
    bank.samples = std::move(samples);
    return true;
}

bool sc55_read_sample_bank(Sc55SampleBank& bank, std::span<const uint8_t> blob) {
    // Only seven characters are compared, because the eighth byte is the version digit tested
    // next.
    if (blob.size() < kSc55SampleBankHeaderSize || std::memcmp(blob.data(), kMagic, 7) != 0) return false;
    if (blob[7] != '1' && blob[7] != '2') return false;
    const bool extended = blob[7] == '2';
    const size_t groupCount = sc55_read_be16(blob, 8);
    const size_t sampleCount = sc55_read_be16(blob, 10);
    if (groupCount == 0 || sampleCount > kMaxSamples) return false;
    const size_t sampleRecord = extended ? kLongSampleRecord : kShortSampleRecord;
    const size_t sampleStart = kSc55SampleBankHeaderSize + kSc55GroupRecordSize * groupCount;
    // The size must match exactly, so trailing bytes are refused too. Two groups and three short
    // samples need 12 + 124 + 54 = 190 bytes. The record subspans below rely on this check to stay
    // inside the blob.
    if (blob.size() != sampleStart + sampleRecord * sampleCount) return false;

    std::vector<Sc55SampleGroup> groups(groupCount);
    for (size_t g = 0; g < groupCount; ++g) {
        const std::span<const uint8_t, kSc55GroupRecordSize> record =
            blob.subspan(kSc55SampleBankHeaderSize + kSc55GroupRecordSize * g).first<kSc55GroupRecordSize>();
        groups[g].id = sc55_read_be16(record, 0);
        sc55_set_group_descriptor(groups[g], record.subspan<2, 60>());
    }
    std::vector<Sc55Sample> samples(sampleCount);
    for (size_t s = 0; s < sampleCount; ++s) {
        const std::span<const uint8_t> record = blob.subspan(sampleStart + sampleRecord * s, sampleRecord);
        samples[s].id = sc55_read_be16(record, 0);
        std::copy_n(record.begin() + 2, 16, samples[s].descriptor.begin());
        samples[s].extension = {};
        // A short record ends at byte 17, so bytes 18 and 19 may be read only from a long one.
        if (extended) samples[s].extension = {record[18], record[19]};
    }
    return sc55_build_sample_bank(bank, std::move(groups), std::move(samples));
}

std::vector<uint8_t> sc55_write_sample_bank(const Sc55SampleBank& bank) {
    if (bank.groups.empty()) return {};
    const bool extended = hasExtension(bank);
    std::vector<uint8_t> out(kMagic, kMagic + 7);
    out.push_back(extended ? '2' : '1');
    // Both counts fit 16 bits in a built bank: unique ids without 0xFFFF allow at most 65535
    // groups, and samples stop at 32768.
    sc55_append_be16(out, uint16_t(bank.groups.size()));
    sc55_append_be16(out, uint16_t(bank.samples.size()));
    for (const Sc55SampleGroup& group : bank.groups) {
        sc55_append_be16(out, group.id);
        appendGroupBody(out, group);
    }
    for (const Sc55Sample& sample : bank.samples) {
        sc55_append_be16(out, sample.id);
        out.insert(out.end(), sample.descriptor.begin(), sample.descriptor.end());
        if (extended) out.insert(out.end(), sample.extension.begin(), sample.extension.end());
    }
    return out;
}
