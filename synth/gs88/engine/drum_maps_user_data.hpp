#pragma once
// The drum map blocks drum parts play from (maps 1 and 2 of each port) and the four user data areas: two user
// instrument banks (programs of banks 64 and 65) and two user drum sets (drum sets 64 and 65).

#include <array>
#include <cstdint>

#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88 {

inline constexpr int kDrumMapBlocks = 4;
inline constexpr uint16_t kNoDrumInstrument = 0xFFFF;

// A drum map block. `set` is what the control layer reads (tone entries, the seven per-key arrays, the name); its
// `mapArea` holds the per-key delay sends.
struct DrumMapBlock {
    DrumSetRecord set{};
    std::array<uint8_t, 128> defaultPlayKey{};
    uint8_t sourceMap = 0;
    uint8_t sourceSet = 0;
    int32_t userSet = -1;  // -1: from the control ROM; 0, 1: from user drum set 1 or 2
    std::array<uint8_t, 128> keySourceMap{};
    std::array<uint8_t, 128> keySourceSet{};
    std::array<uint8_t, 128> keySourceKey{};

    std::array<uint8_t, 128>& delaySend() { return set.mapArea; }
    bool hasInstrument(int key) const { return (set.toneEntries[static_cast<size_t>(key & 0x7F)] >> 16) != kNoDrumInstrument; }
};

// Byte layouts of the user areas.
inline constexpr uint32_t kUserInstrumentAreaSize = 1408;
inline constexpr uint32_t kUserDrumSetAreaSize = 1424;
inline constexpr uint32_t kUserMapOffset = 0;
inline constexpr uint32_t kUserBankOffset = 128;
inline constexpr uint32_t kUserProgramOffset = 256;
inline constexpr uint32_t kUserToneParametersOffset = 384;
inline constexpr uint32_t kUserDelaySendOffset = 896;
inline constexpr uint32_t kUserKeySourceMapOffset = 1024;
inline constexpr uint32_t kUserKeySourceSetOffset = 1152;
inline constexpr uint32_t kUserKeySourceKeyOffset = 1280;
inline constexpr uint32_t kUserNameOffset = 1408;

using UserInstrumentArea = std::array<uint8_t, kUserInstrumentAreaSize>;
using UserDrumSetArea = std::array<uint8_t, kUserDrumSetAreaSize>;

struct UserDataAreas {
    std::array<UserInstrumentArea, 2> instruments{};
    std::array<UserDrumSetArea, 2> drumSets{};
};
static_assert(sizeof(UserDataAreas) == 5664);

// A user instrument slot's replacement: map 0 means not found.
struct UserInstrument {
    uint8_t map;
    uint8_t bank;
    uint8_t program;
    std::array<uint8_t, 8> toneParameters;
};

UserInstrument userInstrument(const UserInstrumentArea& area, int program);

// Fills both user instrument areas and (from drum set 0 of maps 2 and 1) both user drum sets.
void initDataAreas(UserDataAreas& areas, const ControlRom& rom);

}  // namespace gs88
