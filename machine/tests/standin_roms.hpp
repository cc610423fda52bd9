#pragma once
// ROM images for the machine's tests: the stand-in IPL ROM assembled from programs/standin_ipl.s, and a
// generated character ROM whose every byte is a known function of its offset.

#include <cstdint>
#include <string>
#include <vector>

namespace x68k::test {

// Selectors of the stand-in IPL ROM's routines, written as a word at RAM 0x400 before the first frame.
enum class Routine : uint16_t { Spin = 0, Interrupts = 1, ReadRtc = 2, SramRoundTrip = 3, Poke = 4 };

inline constexpr uint32_t kSelectorAddress = 0x400;
inline constexpr uint32_t kInterruptCountAddress = 0x1100;
inline constexpr uint32_t kInterruptLogAddress = 0x1104;
inline constexpr uint32_t kLoopCountAddress = 0x1200;
inline constexpr uint32_t kRtcCopyAddress = 0x3000;
inline constexpr uint32_t kSramCopyAddress = 0x3100;
// The test's own port: 0xEC0001 takes the vector number of each interrupt handled, 0xEC0003 a poke.
inline constexpr uint32_t kTestPortAddress = 0xEC0000;

std::vector<uint8_t> standinIplRom();
// The storage tests' IPL ROM, assembled from programs/storage_ipl.s: it runs a list of disk jobs.
std::vector<uint8_t> storageIplRom();
uint8_t characterRomByte(uint32_t offset);
std::vector<uint8_t> characterRomImage();
std::vector<uint8_t> readWholeFile(const std::string& path);

}  // namespace x68k::test
