/*
 * Supplies the ROM images that the tests hand to the machine: three are read from files named by
 * macros and rejected unless exactly 0x20000 bytes long, and the character ROM is computed, so
 * that a test can predict its bytes without a file.
 */
#include "machine/tests/kit/standin_roms.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace x68k::test {

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> standinIplRom() {
    std::vector<uint8_t> rom = readWholeFile(TAVRO_STANDIN_IPL_ROM);
    if (rom.size() != 0x20000) throw std::runtime_error("stand-in IPL ROM is not 128 KB");
    return rom;
}

std::vector<uint8_t> storageIplRom() {
    std::vector<uint8_t> rom = readWholeFile(TAVRO_STORAGE_IPL_ROM);
    if (rom.size() != 0x20000) throw std::runtime_error("storage IPL ROM is not 128 KB");
    return rom;
}

std::vector<uint8_t> standinVideoRom() {
    std::vector<uint8_t> rom = readWholeFile(TAVRO_STANDIN_VIDEO_ROM);
    if (rom.size() != 0x20000) throw std::runtime_error("stand-in video ROM is not 128 KB");
    return rom;
}

// The product's low byte repeats after 256 bytes and the shifted term changes after 512, so offset
// 0x101 gives 0x1F, and offset 0x200 gives 0x01 where offset 0 gives 0.
uint8_t characterRomByte(uint32_t offset) {
    return static_cast<uint8_t>((offset * 31u) ^ (offset >> 9));
}

std::vector<uint8_t> characterRomImage() {
    std::vector<uint8_t> rom(0xC0000);
    for (uint32_t i = 0; i < rom.size(); ++i) rom[i] = characterRomByte(i);
    return rom;
}

}  // namespace x68k::test
