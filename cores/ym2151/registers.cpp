/*
 * Sorts register addresses into groups and unpacks stored bytes into channel and operator fields.
 * The address map is expanded at compile time into a 256-entry table, so a lookup is a single
 * index. The decoders read the register bytes afresh on each call, so a returned struct does not
 * follow later writes.
 */
#include "cores/ym2151/registers.hpp"

#include <cstddef>

namespace ym2151 {
namespace {

struct RegisterRange {
    uint8_t first;
    uint8_t last;
    RegisterGroup group;
};

constexpr std::array<RegisterRange, 8> kRegisterMap = {{
    {0x01, 0x01, RegisterGroup::Test},
    {0x08, 0x08, RegisterGroup::KeyOn},
    {0x0F, 0x0F, RegisterGroup::Noise},
    {0x14, 0x14, RegisterGroup::Control},
    {0x18, 0x19, RegisterGroup::Lfo},
    {0x1B, 0x1B, RegisterGroup::Lfo},
    {0x20, 0x3F, RegisterGroup::Channel},
    {0x40, 0xFF, RegisterGroup::Operator},
}};

// Entries start as Storage, the zero enumerator, so an address in no range, such as 0x1A, needs no
// row.
constexpr std::array<RegisterGroup, 256> buildGroups() {
    std::array<RegisterGroup, 256> groups{};
    for (const RegisterRange& range : kRegisterMap) {
        // The counter is wider than the address: a uint8_t would wrap after 0xFF and never end the
        // last range.
        for (uint32_t address = range.first; address <= range.last; ++address) groups[address] = range.group;
    }
    return groups;
}

constexpr auto kGroups = buildGroups();

// For example, bits(0xC7, 6, 2) is 3.
constexpr uint8_t bits(uint8_t value, int low, int count) {
    return static_cast<uint8_t>((value >> low) & ((1u << count) - 1));
}

}  // namespace

RegisterGroup registerGroup(uint8_t address) {
    return kGroups[address];
}

ChannelRegisters RegisterFile::channel(int channel) const {
    const auto at = [&](int base) { return values_[static_cast<std::size_t>(base + (channel & 7))]; };
    const uint8_t control = at(0x20);
    return {
        .left = (control & 0x40) != 0,
        .right = (control & 0x80) != 0,
        .feedback = bits(control, 3, 3),
        .connection = bits(control, 0, 3),
        .keyCode = bits(at(0x28), 0, 7),
        .keyFraction = static_cast<uint8_t>(at(0x30) & 0xFC),
        .pms = bits(at(0x38), 4, 3),
        .ams = bits(at(0x38), 0, 2),
    };
}

OperatorRegisters RegisterFile::slot(int slot) const {
    // Slot 10, M2 of channel 2, has its total level at 0x6A; the mask keeps the index within the
    // 32-register bank.
    const auto at = [&](int base) { return values_[static_cast<std::size_t>(base + (slot & 31))]; };
    return {
        .dt1 = bits(at(0x40), 4, 3),
        .mul = bits(at(0x40), 0, 4),
        .totalLevel = bits(at(0x60), 0, 7),
        .keyScale = bits(at(0x80), 6, 2),
        .attackRate = bits(at(0x80), 0, 5),
        .amplitudeModulated = (at(0xA0) & 0x80) != 0,
        .decayRate = bits(at(0xA0), 0, 5),
        .dt2 = bits(at(0xC0), 6, 2),
        .sustainRate = bits(at(0xC0), 0, 5),
        .sustainLevel = bits(at(0xE0), 4, 4),
        .releaseRate = bits(at(0xE0), 0, 4),
    };
}

}  // namespace ym2151
