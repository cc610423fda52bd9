#pragma once
// The sample bank: sample groups (key zones onto sample ids) and sample descriptors, and its serialised form,
// the SC55SB blob. Every bank is made by sc55_build_sample_bank, so a bank that exists keeps its invariants:
// groups sorted and unique (never 0xFFFF), samples sorted, unique and below 0x8000, every key of every group
// in a zone, and every sounding zone naming a sample that exists.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kSc55GroupRecordSize = 62;
inline constexpr size_t kSc55SampleBankHeaderSize = 12;
inline constexpr uint16_t kSc55SilentZone = 0x8000;

struct Sc55SampleGroup {
    uint16_t id;
    std::array<uint8_t, 12> parameters;
    std::array<uint8_t, 16> zone_top_key;  // a key is in the first zone whose top key is at or above it
    std::array<uint8_t, 32> zone_sample;   // 16 big-endian sample ids; bit 15 set = silent
};
static_assert(sizeof(Sc55SampleGroup) == kSc55GroupRecordSize);
static_assert(offsetof(Sc55SampleGroup, zone_top_key) == 14);
static_assert(offsetof(Sc55SampleGroup, zone_sample) == 30);

// Descriptor fields, big-endian: 0 level, 1..3 wave address, 6..7 end offset, 8..9 loop length, 10 flags
// (bit 1 one-shot), 11 root key, 12..13 and 14..15 the two fine-tune words.
struct Sc55Sample {
    uint16_t id;
    std::array<uint8_t, 16> descriptor;
    std::array<uint8_t, 2> extension;  // high bits of loop length / end offset, and of the wave address
};

struct Sc55SampleBank {
    std::vector<Sc55SampleGroup> groups;
    std::vector<Sc55Sample> samples;
};

// The zone of `key` in a group, or -1 when no zone covers it.
int sc55_group_zone(const Sc55SampleGroup& group, uint8_t key);
uint16_t sc55_zone_sample(const Sc55SampleGroup& group, int zone);

// The 60 bytes after the id, as a group record and the control ROM hold them.
void sc55_set_group_descriptor(Sc55SampleGroup& group, std::span<const uint8_t, 60> descriptor);

// Takes the vectors over; on false the bank is unchanged.
bool sc55_build_sample_bank(Sc55SampleBank& bank, std::vector<Sc55SampleGroup> groups, std::vector<Sc55Sample> samples);
bool sc55_read_sample_bank(Sc55SampleBank& bank, std::span<const uint8_t> blob);
// Empty when the bank has no groups.
std::vector<uint8_t> sc55_write_sample_bank(const Sc55SampleBank& bank);
