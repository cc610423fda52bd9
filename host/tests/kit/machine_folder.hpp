#pragma once
// A data folder on disk with the machine's stand-in ROMs, and the machine set up from it through the host's own
// callbacks, as the program does at start. SRAM can be given a signed image first.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/machine_api/machine_host.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "machine/machine.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace mac::test {

// A signed SRAM image recording ramMb of RAM.
inline std::vector<uint8_t> signed_sram(uint8_t ramMb) {
    std::vector<uint8_t> image(16384, 0x00);
    const uint8_t signature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
    std::copy(std::begin(signature), std::end(signature), image.begin());
    image[8] = static_cast<uint8_t>(ramMb >> 4);
    image[9] = static_cast<uint8_t>(ramMb << 4);
    return image;
}

class MachineFolder : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(folder.file("iplrom.dat"), x68k::test::standinIplRom());
        write_bytes(folder.file("cgrom.dat"), x68k::test::characterRomImage());
        machine.setCpuMhz(10);
        machine.setRamMb(2);
        machine.setRamForced(false);
        machine.setPendingRamBytes(0);
    }

    void init(const std::vector<uint8_t>& sram = {}) {
        if (!sram.empty()) write_bytes(folder.file("sram.dat"), sram);
        const char* missing = nullptr;
        ASSERT_EQ(init_machine(folder.path().c_str(), &missing), 0);
        machine.bus().write16(x68k::test::kSelectorAddress, static_cast<uint16_t>(x68k::test::Routine::Spin));
    }

    TempFolder folder;
    x68k::Machine& machine = x68k::Machine::instance();
};

}  // namespace mac::test
