/*
 * Keeps the user instrument and drum set areas and moves data between them, the ROM's drum sets
 * and the live drum map blocks. The areas are flat byte arrays in columns of 128, one byte per
 * slot or key, and writes go into them by offset. Loading a drum set copies it into a block, which
 * parts share and setup writes then edit; writing to an area does not change a block already
 * loaded from it. Transfers go the other way, from a part or block back into an area.
 */
#include "synth/gs88/engine/drum_maps_user_data.hpp"

#include <algorithm>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

constexpr int kUserSetFirst = 64;
constexpr uint8_t kReceiveNoteOff = 0x01;
constexpr uint8_t kSendToDelay = 0x08;
constexpr uint8_t kReceiveNoteOn = 0x10;
constexpr uint32_t kEmptyEntry = uint32_t{kNoDrumInstrument} << 16;

uint8_t withBit(uint8_t flags, uint8_t bit, bool on) {
    return static_cast<uint8_t>(on ? flags | bit : flags & ~bit);
}

uint8_t nameCharacter(uint8_t value) {
    return static_cast<uint8_t>(std::clamp<int>(value, 32, 127));
}

// The name as 12 characters, padded with spaces after its end.
std::array<uint8_t, 12> paddedName(const std::array<uint8_t, 12>& name) {
    std::array<uint8_t, 12> out;
    out.fill(' ');
    for (size_t i = 0; i < out.size() && name[i] != 0; ++i) out[i] = name[i];
    return out;
}

// Column a begins at a x 128. The seven key arrays fill bytes 0 to 895, and the delay sends follow
// at 896.
uint8_t* userArray(UserDrumSetArea& area, size_t array) {
    return area.data() + array * 128;
}

void fillUserDrumSet(UserDrumSetArea& area, const ControlRom& rom, int map) {
    // Stays in force if the map has no set 0: the arrays are then 0 and the name blank, while the
    // key sources are still filled in below.
    area.fill(0);
    const std::optional<DrumSetRecord> set = lookupDrumSet(atRunTime, rom, map, 0, false);
    std::array<uint8_t, 12> name;
    name.fill(' ');
    if (set) {
        for (size_t a = 0; a < set->keyArrays.size(); ++a)
            std::copy(set->keyArrays[a].begin(), set->keyArrays[a].end(), userArray(area, a));
        name = paddedName(set->name);
    }
    std::copy(name.begin(), name.end(), area.data() + kUserNameOffset);
    for (uint32_t k = 0; k < 128; ++k) {
        area[kUserKeySourceMapOffset + k] = static_cast<uint8_t>(map);
        area[kUserKeySourceSetOffset + k] = 0;
        area[kUserKeySourceKeyOffset + k] = static_cast<uint8_t>(k);
    }
}

void fillUserInstruments(UserInstrumentArea& area, uint8_t map) {
    // The 64 remains in the eight tone parameter columns; the loop overwrites map, bank and
    // program.
    area.fill(64);
    for (uint32_t n = 0; n < 128; ++n) {
        area[kUserMapOffset + n] = map;
        area[kUserBankOffset + n] = 0;
        area[kUserProgramOffset + n] = static_cast<uint8_t>(n);
    }
}

}  // namespace

UserInstrument userInstrument(const UserInstrumentArea& area, int program) {
    const size_t n = static_cast<size_t>(program & 0x7F);
    UserInstrument out{area[kUserMapOffset + n], area[kUserBankOffset + n], area[kUserProgramOffset + n], {}};
    // Each parameter is a column of its own: for program 5, parameter 2 is at 384 + 256 + 5 = 645.
    for (size_t k = 0; k < out.toneParameters.size(); ++k) out.toneParameters[k] = area[kUserToneParametersOffset + 128 * k + n];
    return out;
}

void initDataAreas(UserDataAreas& areas, const ControlRom& rom) {
    fillUserInstruments(areas.instruments[0], 2);
    fillUserInstruments(areas.instruments[1], 1);
    fillUserDrumSet(areas.drumSets[0], rom, 2);
    fillUserDrumSet(areas.drumSets[1], rom, 1);
}

// Replaces map, bank and program in place by what a user slot holds, and loads the slot's tone
// parameters into the part. Banks other than 64 and 65, and map 1, pass through unchanged with
// true. A slot whose map is 0 gives false, though the arguments and parameters have been
// overwritten by then.
bool Synth::lookupUserInstrument(int p, int& map, int& bank, int& program) {
    if (map == 1 || (bank != 64 && bank != 65)) return true;
    const UserInstrument user = userInstrument(userData_.instruments[static_cast<size_t>(bank - 64)], program);
    std::copy(user.toneParameters.begin(), user.toneParameters.end(), controlLayer_->part(p).toneParameters.begin());
    map = user.map;
    bank = user.bank;
    program = user.program;
    return map != 0;
}

// Loads a user or ROM drum set into a block. A false return leaves the block as it was, because
// each test that can fail comes before the first write.
bool Synth::loadDrumSet(int blockIndex, int map, int set) {
    if (set >= 128 || blockIndex < 0 || blockIndex >= kDrumMapBlocks) return false;
    DrumMapBlock& block = drumMaps_[static_cast<size_t>(blockIndex)];
    if ((set == kUserSetFirst || set == kUserSetFirst + 1) && map != 1) {
        const int u = set - kUserSetFirst;
        UserDrumSetArea& area = userData_.drumSets[static_cast<size_t>(u)];
        for (size_t a = 0; a < block.set.keyArrays.size(); ++a)
            std::copy_n(userArray(area, a), 128, block.set.keyArrays[a].begin());
        std::copy_n(area.data() + kUserDelaySendOffset, 128, block.delaySend().begin());
        std::copy_n(area.data() + kUserNameOffset, 12, block.set.name.begin());
        std::copy_n(area.data() + kUserKeySourceMapOffset, 128, block.keySourceMap.begin());
        std::copy_n(area.data() + kUserKeySourceSetOffset, 128, block.keySourceSet.begin());
        std::copy_n(area.data() + kUserKeySourceKeyOffset, 128, block.keySourceKey.begin());
        std::optional<DrumSetRecord> source;
        int sourceMap = -1;
        int sourceSet = -1;
        for (size_t k = 0; k < 128; ++k) {
            // Looks a source set up again only when it differs from the previous key's, so 128
            // keys from one set cost one lookup. The starting -1 matches no byte and forces the
            // lookup for key 0.
            if (block.keySourceMap[k] != sourceMap || block.keySourceSet[k] != sourceSet) {
                sourceMap = block.keySourceMap[k];
                sourceSet = block.keySourceSet[k];
                source = sourceMap == 0 ? std::nullopt
                                        : lookupDrumSet(atRunTime, controlRomHandle_, sourceMap, sourceSet & 0x7F, false);
            }
            // Tone entries are not stored in the area but found anew through each key's source. A
            // source map of 0 or a missing set gives an empty entry, and partNoteOn then ignores
            // the key.
            block.set.toneEntries[k] = source ? source->toneEntries[block.keySourceKey[k] & 0x7F] : kEmptyEntry;
        }
        // Kept apart from the editable play keys as the base for the relative play key NRPN, so
        // repeated NRPNs do not add up.
        block.defaultPlayKey = block.set.keyArrays[kDrumPlayKey];
        block.userSet = u;
    } else {
        const std::optional<DrumSetRecord> rom = lookupDrumSet(atRunTime, controlRomHandle_, map, set, false);
        if (!rom) return false;
        block.set.toneEntries = rom->toneEntries;
        block.set.keyArrays = rom->keyArrays;
        block.set.name = rom->name;
        block.delaySend().fill(0);
        block.defaultPlayKey = rom->keyArrays[kDrumPlayKey];
        block.userSet = -1;
        // Records each key's origin, which copyBlockToUserSet and copyKeyToUserSet can later store
        // so that a user set finds its tones again.
        block.keySourceMap.fill(static_cast<uint8_t>(map));
        block.keySourceSet.fill(static_cast<uint8_t>(set));
        for (size_t k = 0; k < 128; ++k) block.keySourceKey[k] = static_cast<uint8_t>(k);
    }
    block.sourceMap = static_cast<uint8_t>(map);
    block.sourceSet = static_cast<uint8_t>(set);
    for (int p = 0; p < kPartCount; ++p) {
        SynthPart& sp = parts_[static_cast<size_t>(p)];
        // The parts sharing this block take the new program number too. The drumMap test is needed
        // because drumBlockIndex also gives an index for a part without a drum map.
        if (sp.drumMap != 0 && drumBlockIndex(p) == blockIndex) {
            sp.programBank = 0;
            sp.programNumber = static_cast<uint8_t>(set);
        }
    }
    return true;
}

void Synth::writeDrumSetup(int blockIndex, int k, int key, uint8_t value) {
    DrumMapBlock& block = drumMaps_[static_cast<size_t>(blockIndex)];
    auto& arrays = block.set.keyArrays;
    const size_t i = static_cast<size_t>(key & 0x7F);
    uint8_t& flags = arrays[kDrumFlags][i];
    switch (k) {
    case 0:
        if (key > 11) break;
        // Padding first turns the terminator and what follows into spaces; otherwise a character
        // written past the end would stay behind the 0 and be cut off later.
        block.set.name = paddedName(block.set.name);
        block.set.name[i] = nameCharacter(value);
        break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        arrays[static_cast<size_t>(k - 1)][i] = value;
        break;
    case 6:
        arrays[kDrumChorusSend][i] = value;
        // Chorus and delay share one flag, and the last write decides: a chorus send of 0 turns
        // the delay route on and any other value turns it off, whatever the delay send holds.
        flags = withBit(flags, kSendToDelay, value == 0);
        break;
    case 7:
        flags = withBit(flags, kReceiveNoteOff, value != 0);
        break;
    case 8:
        flags = withBit(flags, kReceiveNoteOn, value != 0);
        break;
    case 9:
        block.delaySend()[i] = value;
        flags = withBit(flags, kSendToDelay, value != 0);
        break;
    case 15:
        flags = withBit(flags, kSendToDelay, value != 0);
        break;
    default:
        break;
    }
}

// The address's middle byte holds the column in its low four bits and the area in bit 4; the low
// byte is the first slot. A middle byte of 0x13 with low byte 5 thus starts at area 1, byte 3 x
// 128 + 5 = 389. Data past slot 127 is dropped and does not run into the next column.
void Synth::writeUserInstrument(uint32_t address, const uint8_t* data, int count) {
    const uint32_t mid = (address >> 8) & 0x7F;
    const int k = static_cast<int>(mid & 15);
    if (k > 10) return;
    UserInstrumentArea& area = userData_.instruments[(mid >> 4) & 1];
    for (uint32_t slot = address & 0x7F, i = 0; slot < 128 && static_cast<int>(i) < count; ++slot, ++i) {
        const uint8_t v = data[i];
        area[static_cast<size_t>(k) * 128 + slot] = k == 0 ? static_cast<uint8_t>(std::clamp<int>(v, 1, 3)) : v;
    }
}

void Synth::writeUserDrumSet(uint32_t address, const uint8_t* data, int count) {
    const uint32_t mid = (address >> 8) & 0x7F;
    const int k = static_cast<int>(mid & 15);
    if (k > 12) return;
    UserDrumSetArea& area = userData_.drumSets[(mid >> 4) & 1];
    const uint32_t last = k == 0 ? 11 : 127;
    for (uint32_t key = address & 0x7F, i = 0; key <= last && static_cast<int>(i) < count; ++key, ++i) {
        const uint8_t v = data[i];
        uint8_t& flags = area[kDrumFlags * 128 + key];
        switch (k) {
        case 0:
            area[kUserNameOffset + key] = nameCharacter(v);
            break;
        case 6:
            area[kDrumChorusSend * 128 + key] = v;
            flags = withBit(flags, kSendToDelay, v == 0);
            break;
        case 7:
            flags = withBit(flags, kReceiveNoteOff, v != 0);
            break;
        case 8:
            flags = withBit(flags, kReceiveNoteOn, v != 0);
            break;
        case 9:
            area[kUserDelaySendOffset + key] = v;
            flags = withBit(flags, kSendToDelay, v != 0);
            break;
        case 10:
            area[kUserKeySourceMapOffset + key] = static_cast<uint8_t>(std::clamp<int>(v, 1, 3));
            break;
        case 11:
            area[kUserKeySourceSetOffset + key] = v;
            break;
        case 12:
            area[kUserKeySourceKeyOffset + key] = v;
            break;
        default:  // 1..5: play key, level, assign group, pan, reverb send
            area[static_cast<size_t>(k - 1) * 128 + key] = v;
            break;
        }
    }
}

// Stores raw bytes by area offset, without the clamping and flag updates of the two writers above.
// It runs on across columns to the end of the area, and column 11 of a drum set is the name (11 x
// 128 = 1408), which writeUserDrumSet takes as column 0.
void Synth::writeUserArea(uint32_t address, const uint8_t* data, int count) {
    const uint32_t hi = (address >> 16) & 0x7F;
    const uint32_t mid = (address >> 8) & 0x7F;
    const size_t area = (mid >> 4) & 1;
    uint8_t* bytes = hi == 0x28 ? userData_.instruments[area].data() : userData_.drumSets[area].data();
    const uint32_t size = hi == 0x28 ? kUserInstrumentAreaSize : kUserDrumSetAreaSize;
    uint32_t offset = (mid & 15) * 128 + (address & 0x7F);
    for (int i = 0; i < count && offset < size; ++i, ++offset) bytes[offset] = data[i];
}

void Synth::copyBlockToUserSet(int blockIndex, int u) {
    DrumMapBlock& block = drumMaps_[static_cast<size_t>(blockIndex)];
    UserDrumSetArea& area = userData_.drumSets[static_cast<size_t>(u)];
    for (size_t a = 0; a < block.set.keyArrays.size(); ++a)
        std::copy(block.set.keyArrays[a].begin(), block.set.keyArrays[a].end(), userArray(area, a));
    std::copy(block.delaySend().begin(), block.delaySend().end(), area.data() + kUserDelaySendOffset);
    // A block loaded from this same user set does not write its key sources back, so the area
    // keeps its current ones, even if they were changed after the load.
    if (block.userSet != u) {
        std::copy(block.keySourceMap.begin(), block.keySourceMap.end(), area.data() + kUserKeySourceMapOffset);
        std::copy(block.keySourceSet.begin(), block.keySourceSet.end(), area.data() + kUserKeySourceSetOffset);
        std::copy(block.keySourceKey.begin(), block.keySourceKey.end(), area.data() + kUserKeySourceKeyOffset);
    }
    const std::array<uint8_t, 12> name = paddedName(block.set.name);
    std::copy(name.begin(), name.end(), area.data() + kUserNameOffset);
}

// Writes the area only, and carries the source key's origin along: copying key 36 to 40 makes key
// 40 look up the tone that 36 came from once the set is loaded again.
void Synth::copyKeyToUserSet(int blockIndex, int u, int source, int destination) {
    DrumMapBlock& block = drumMaps_[static_cast<size_t>(blockIndex)];
    UserDrumSetArea& area = userData_.drumSets[static_cast<size_t>(u)];
    const size_t s = static_cast<size_t>(source);
    const size_t d = static_cast<size_t>(destination);
    for (size_t a = 0; a < block.set.keyArrays.size(); ++a) userArray(area, a)[d] = block.set.keyArrays[a][s];
    area[kUserDelaySendOffset + d] = block.delaySend()[s];
    area[kUserKeySourceMapOffset + d] = block.keySourceMap[s];
    area[kUserKeySourceSetOffset + d] = block.keySourceSet[s];
    area[kUserKeySourceKeyOffset + d] = block.keySourceKey[s];
}

// The part, drum map and keys come from the emulated machine: a transfer naming one out of range changes nothing.
void Synth::transferUserData(uint32_t lo, const uint8_t* data, int count) {
    if (count < 2) return;
    switch (lo) {
    case 0x10:
    case 0x12: {
        const int p = data[0];
        if (p >= kPartCount) return;
        const SynthPart& sp = parts_[static_cast<size_t>(p)];
        UserInstrumentArea& area = userData_.instruments[lo == 0x10 ? 0 : 1];
        const size_t slot = data[1] & 0x7F;
        uint8_t bank = sp.programBank;
        uint8_t program = sp.programNumber;
        if ((bank == 64 || bank == 65) && (sp.lastToneMap == 2 || sp.lastToneMap == 3)) {
            const UserInstrument user = userInstrument(area, sp.programNumber);
            bank = user.bank;
            program = user.program;
        }
        area[kUserMapOffset + slot] = sp.lastToneMap;
        area[kUserBankOffset + slot] = bank;
        area[kUserProgramOffset + slot] = program;
        const ControlPart& cp = controlLayer_->part(p);
        for (size_t k = 0; k < 8; ++k) area[kUserToneParametersOffset + 128 * k + slot] = cp.toneParameters[k];
        return;
    }
    case 0x14:
    case 0x16:
    case 0x18:
    case 0x1C: {
        const int d = data[0];
        const int e = data[1];
        if (d < 1 || d > 2 || e > 1) return;
        // Same numbering as drumBlockIndex: d - 1 takes the place of the port and e of the map
        // less 1, so d = 2, e = 1 gives block 3.
        const int blockIndex = 2 * (d - 1) + e;
        if (lo == 0x14 || lo == 0x16) {
            copyBlockToUserSet(blockIndex, lo == 0x14 ? 0 : 1);
        } else if (count >= 4) {
            copyKeyToUserSet(blockIndex, lo == 0x18 ? 0 : 1, data[2] & 0x7F, data[3] & 0x7F);
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace gs88
