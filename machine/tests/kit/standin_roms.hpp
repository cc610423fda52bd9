#pragma once
// ROM images for the machine's tests: the stand-in IPL ROMs assembled from programs/standin_ipl.s and
// programs/standin_video.s, and a generated character ROM whose every byte is a known function of its offset.

#include <cstdint>
#include <string>
#include <vector>

namespace x68k::test {

// Selectors of the stand-in IPL ROM's routines, written as a word at RAM 0x400 before the first frame.
enum class Routine : uint16_t {
    Spin = 0,
    Interrupts = 1,
    ReadRtc = 2,
    SramRoundTrip = 3,
    Poke = 4,
    Keyboard = 5,
    Midi = 6,
    Mouse = 7,
    Sound = 8,
};

// Scenes of the stand-in video ROM, selected the same way; each sets the long at kSceneDoneAddress when drawn.
enum class Scene : uint16_t { Spin = 0, Text = 1, Graphic16 = 2, Graphic65536 = 3, SpritesBg = 4, Special = 5 };

inline constexpr uint32_t kSelectorAddress = 0x400;
inline constexpr uint32_t kSceneDoneAddress = 0x1000;
inline constexpr uint32_t kInterruptCountAddress = 0x1100;
inline constexpr uint32_t kInterruptLogAddress = 0x1104;
inline constexpr uint32_t kLoopCountAddress = 0x1200;
inline constexpr uint32_t kRtcCopyAddress = 0x3000;
inline constexpr uint32_t kSramCopyAddress = 0x3100;
inline constexpr uint32_t kReceivedCountAddress = 0x1300;
inline constexpr uint32_t kReceivedLogAddress = 0x1304;
inline constexpr uint32_t kMidiTimerCountAddress = 0x1400;
// The test's own port: 0xEC0001 takes the vector number of each interrupt handled, 0xEC0003 a poke, 0xEC0005
// each byte a serial handler received.
inline constexpr uint32_t kTestPortAddress = 0xEC0000;

std::vector<uint8_t> standinIplRom();
std::vector<uint8_t> standinVideoRom();
// The storage tests' IPL ROM, assembled from programs/storage_ipl.s: it runs a list of disk jobs.
std::vector<uint8_t> storageIplRom();
uint8_t characterRomByte(uint32_t offset);
std::vector<uint8_t> characterRomImage();
std::vector<uint8_t> readWholeFile(const std::string& path);

}  // namespace x68k::test
