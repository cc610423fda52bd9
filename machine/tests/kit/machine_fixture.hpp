#pragma once
// A whole machine booted from the stand-in IPL ROM for road tests: the test's bus port at 0xEC0000 reports what
// the ROM's handlers see, and an event of the test's own ends a frame every 1/60 s until the CRT controller
// does.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/machine.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace x68k::test {

inline constexpr uint64_t kTestFramePs = 16'666'667'000;

// 0xEC0001: the vector of each interrupt handled; 0xEC0003: a poke; 0xEC0005: each byte a serial handler took.
class TestPort final : public IoDevice {
public:
    uint16_t read(uint32_t, uint16_t) override { return 0xFFFF; }
    void write(uint32_t index, uint16_t value, uint16_t) override {
        const uint8_t byte = static_cast<uint8_t>(value);
        if (index == 0 && onHandled) onHandled(byte);
        if (index == 1 && onPoke) onPoke();
        if (index == 2 && onReceived) onReceived(byte);
    }
    std::function<void(uint8_t)> onHandled;
    std::function<void()> onPoke;
    std::function<void(uint8_t)> onReceived;
};

class MachineFixture : public ::testing::Test {
protected:
    static constexpr const char* kFolder = "/x68k";

    void SetUp() override {
        host.files["/x68k/iplrom.dat"] = standinIplRom();
        host.files["/x68k/cgrom.dat"] = characterRomImage();
        port = TestPort{};
        machine.setCpuMhz(10);
        machine.setRamMb(2);
        machine.setRamForced(false);
        machine.setPendingRamBytes(0);
    }

    void boot(Routine routine, const HostCallbacks* callbacks = nullptr) {
        const char* missing = nullptr;
        ASSERT_TRUE(machine.init(callbacks ? callbacks : host.callbacks(), kFolder, &missing));
        machine.bus().write16(kSelectorAddress, static_cast<uint16_t>(routine));
        machine.bus().map(kTestPortAddress, kTestPortAddress + 0x1FFF, &port);
        const int32_t frameSlot = machine.scheduler().addSlot(&MachineFixture::endFrame, this);
        machine.scheduler().schedule(frameSlot, kTestFramePs, 0);
    }

    static void endFrame(void* context, int32_t, int32_t slot) {
        auto* self = static_cast<MachineFixture*>(context);
        self->machine.endFrame();
        self->machine.scheduler().schedule(slot, self->machine.scheduler().currentTime() + kTestFramePs, 0);
    }

    FrameResult runFrame() {
        FrameResult result{};
        machine.runFrame(result);
        return result;
    }

    // Runs whole frames until at least ps of machine time have passed, whoever ends the frames.
    void runFor(uint64_t ps) {
        const uint64_t end = machine.scheduler().now() + ps;
        while (machine.scheduler().now() < end) runFrame();
    }

    uint32_t ramLong(uint32_t address) { return machine.bus().read32(address); }
    uint8_t ramByte(uint32_t address) { return machine.bus().read8(address); }
    // The bytes the stand-in ROM's serial handlers stored.
    std::vector<uint8_t> receivedBytes() {
        std::vector<uint8_t> bytes;
        const uint32_t count = ramLong(kReceivedCountAddress);
        for (uint32_t i = 0; i < count && i < 64; ++i) bytes.push_back(ramByte(kReceivedLogAddress + i));
        return bytes;
    }

    MemoryHost host;
    Machine& machine = Machine::instance();
    static inline TestPort port;
};

}  // namespace x68k::test
