/*
 * Reads one floppy sector through the emulated bus, as a program on the machine would, and reports
 * how many bytes the DMA channel moved. The steps depend on their order: select the drive,
 * recalibrate, collect the interrupt status, arm the channel, then send the read command, because
 * its data has nowhere to go before the channel runs.
 */
#include <array>

#include "host/machine_api/machine_functions.hpp"

namespace {

constexpr uint32_t kFdcStatus = 0xE94001;
constexpr uint32_t kFdcData = 0xE94003;
constexpr uint32_t kDriveSelect = 0xE94007;
constexpr uint8_t kResultReady = 0xD0;  // request for master, data to the processor, busy

constexpr uint32_t kDmacCsr = 0xE84000;
constexpr uint32_t kDmacOcr = 0xE84005;
constexpr uint32_t kDmacScr = 0xE84006;
constexpr uint32_t kDmacCcr = 0xE84007;
constexpr uint32_t kDmacMtc = 0xE8400A;
constexpr uint32_t kDmacMar = 0xE8400C;
constexpr uint32_t kDmacDar = 0xE84014;
constexpr uint16_t kSectorBytes = 1024;
constexpr uint32_t kTargetAddress = 0x10000;

constexpr uint64_t kRecalibrateUs = 300000;
constexpr uint64_t kPollUs = 10000;
constexpr int kPolls = 100;
constexpr int kResultBytes = 7;

void command(x68k::Bus& bus, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t byte : bytes) bus.write8(kFdcData, byte);
}

// Channel 0 from the controller's data register into RAM, one sector.
void arm_dma(x68k::Bus& bus) {
    bus.write16(kDmacCsr, 0xFF00);
    bus.write8(kDmacOcr, 0x82);
    bus.write8(kDmacScr, 0x04);
    bus.write16(kDmacMtc, kSectorBytes);
    bus.write32(kDmacMar, kTargetAddress);
    bus.write32(kDmacDar, kFdcData);
    // Written last, once the count and both addresses are in place.
    bus.write8(kDmacCcr, 0x80);
}

}  // namespace

int32_t x68k_fdc_read_test(int32_t drive) {
    if (drive != 0 && drive != 1) return -1;
    x68k::Bus& bus = x68k::Machine::instance().bus();
    const auto unit = static_cast<uint8_t>(drive);
    bus.write8(kDriveSelect, static_cast<uint8_t>(unit | 0x80));
    command(bus, {0x07, unit});  // recalibrate
    x68k_advance_us(kRecalibrateUs);
    command(bus, {0x08});  // sense interrupt status
    // Both result bytes must be taken, or the controller would not accept the next command.
    bus.read8(kFdcData);
    bus.read8(kFdcData);

    arm_dma(bus);
    const uint16_t countBefore = bus.read16(kDmacMtc);
    command(bus, {0x46, unit, 0, 0, 1, 3, 1, 27, 255});  // read data: C0 H0 R1, 1024-byte sectors
    // Waits at most 100 polls of 10,000 us, one second of machine time.
    for (int poll = 0; poll < kPolls && (bus.read8(kFdcStatus) & kResultReady) != kResultReady; ++poll) {
        x68k_advance_us(kPollUs);
    }
    // The loop also ends when the polls run out, so the status decides between a result and a
    // timeout.
    if ((bus.read8(kFdcStatus) & kResultReady) != kResultReady) return -1;
    for (int i = 0; i < kResultBytes; ++i) bus.read8(kFdcData);
    // The channel counts down: a full sector gives 1024 - 0 = 1024, and 0 means that nothing was
    // moved.
    return countBefore - bus.read16(kDmacMtc);
}
