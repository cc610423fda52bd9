/*
 * Checks loadRom against an in-memory host: byte order of the words, exact file size, closing of
 * handles and the limit on path length.
 */
#include "machine/host_face/rom_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

using test::MemoryHost;

TEST(RomLoader, StoresEachBigEndianWordOfTheFileAsOneHostWord) {
    MemoryHost host;
    std::vector<uint8_t> file(8192);
    // Mixing in the high byte of the index makes neighbouring 256-byte blocks differ: byte 0 is
    // 0x00, byte 256 is 0x01.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i ^ (i >> 8));
    host.files["/roms/test.dat"] = file;
    std::vector<uint16_t> words(4096, 0);
    ASSERT_TRUE(loadRom(host.callbacks(), "/roms", "test.dat", words.data(), 8192));
    for (std::size_t i = 0; i < words.size(); i += 511) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i], (file[2 * i] << 8) | file[2 * i + 1]);
    }
    EXPECT_EQ(host.openHandles(), 0);
}

TEST(RomLoader, FailsOnMissingOrWrongSizedFilesAndClosesThem) {
    MemoryHost host;
    std::vector<uint16_t> words(4096);
    EXPECT_FALSE(loadRom(host.callbacks(), "/roms", "missing.dat", words.data(), 8192));
    // One byte short, one byte over, half the size and empty: only the exact size may load.
    for (std::size_t size : {std::size_t{8191}, std::size_t{8193}, std::size_t{4096}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        host.files["/roms/odd.dat"] = std::vector<uint8_t>(size, 0x11);
        EXPECT_FALSE(loadRom(host.callbacks(), "/roms", "odd.dat", words.data(), 8192));
        EXPECT_EQ(host.openHandles(), 0);
    }
}

TEST(RomLoader, RefusesPathsLongerThanTheLimit) {
    MemoryHost host;
    // The folder and "/iplrom.dat" make 500 + 11 = 511 characters, which still load; one more
    // character is refused. Both files exist with the right size, so only the length decides.
    const std::string folder(500, 'f');
    host.files[folder + "/iplrom.dat"] = std::vector<uint8_t>(4096);
    host.files[folder + "/iplrom.dat2"] = std::vector<uint8_t>(4096);
    std::vector<uint16_t> words(2048);
    EXPECT_TRUE(loadRom(host.callbacks(), folder.c_str(), "iplrom.dat", words.data(), 4096));
    EXPECT_FALSE(loadRom(host.callbacks(), folder.c_str(), "iplrom.dat2", words.data(), 4096));
}

}  // namespace
}  // namespace x68k
