#include "machine/machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"
#include "machine/tests/kit/adpcm_encoder.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace x68k {
namespace {

using test::MemoryHost;
using test::Routine;

constexpr const char* kFolder = "/x68k";
// The CRT controller's reset mode: 568 rasters of 31,746,036 ps. Power-on starts at raster 0 and its first line
// start already counts raster 1, so the first frame is one raster short.
constexpr uint64_t kLinePs = 31'746'036;
// 567 lines come to 18,000,002,412 ps, the 18,000 us that the first frame reports.
constexpr uint64_t kFirstFramePs = 567 * kLinePs;
// 568 lines come to 18,031,748,448 ps, reported as 18,031 us.
constexpr uint64_t kFramePs = 568 * kLinePs;

// The test's bus port at 0xEC0000: the stand-in ROM's interrupt handlers report the vector they took, and the
// poke routine writes once.
class TestPort final : public IoDevice {
public:
    uint16_t read(uint32_t, uint16_t) override { return 0xFFFF; }
    // The index counts words, so a byte written to 0xEC0001 arrives as index 0 and one to 0xEC0003
    // as index 1. Other indexes are ignored, and an empty callback is skipped, so a test sets just
    // the one it needs.
    void write(uint32_t index, uint16_t value, uint16_t) override {
        if (index == 0 && onHandled) onHandled(static_cast<uint8_t>(value));
        if (index == 1 && onPoke) onPoke();
    }
    std::function<void(uint8_t)> onHandled;
    std::function<void()> onPoke;
};

class MachineTest : public ::testing::Test {
protected:
    // Some tests also call this inside a loop, to put back both ROM files and the 10 MHz, 2 MB
    // settings that the previous case changed. Clearing the port's callbacks matters because they
    // capture locals or a fixture that no longer exist once their test has ended.
    void SetUp() override {
        host.files["/x68k/iplrom.dat"] = test::standinIplRom();
        host.files["/x68k/cgrom.dat"] = test::characterRomImage();
        port.onHandled = nullptr;
        port.onPoke = nullptr;
        machine.setCpuMhz(10);
        machine.setRamMb(2);
        machine.setRamForced(false);
        machine.setPendingRamBytes(0);
    }

    // The selector must be in RAM before the first frame, because the ROM's program picks its
    // routine from it. A failed ASSERT here returns from boot() alone; the calling test carries on
    // with its next line.
    void boot(Routine routine, const HostCallbacks* callbacks = nullptr) {
        const char* missing = nullptr;
        ASSERT_TRUE(machine.init(callbacks ? callbacks : host.callbacks(), kFolder, &missing));
        machine.bus().write16(test::kSelectorAddress, static_cast<uint16_t>(routine));
        machine.bus().map(test::kTestPortAddress, test::kTestPortAddress + 0x1FFF, &port);
    }

    // Starts from a zeroed result, so nothing from an earlier frame can pass for output of this
    // one.
    FrameResult runFrame() {
        FrameResult result{};
        machine.runFrame(result);
        return result;
    }

    uint32_t ramLong(uint32_t address) { return machine.bus().read32(address); }
    uint8_t ramByte(uint32_t address) { return machine.bus().read8(address); }
    std::vector<uint8_t> interruptLog() {
        std::vector<uint8_t> log;
        const uint32_t count = ramLong(test::kInterruptCountAddress);
        // The count is written by the program, so the cap of 64 keeps a runaway handler from
        // producing a huge log.
        for (uint32_t i = 0; i < count && i < 64; ++i) log.push_back(ramByte(test::kInterruptLogAddress + i));
        return log;
    }

    MemoryHost host;
    Machine& machine = Machine::instance();
    // Static because the shared machine is given this object's address and outlives the fixture of
    // a single test.
    static inline TestPort port;
};

TEST_F(MachineTest, InitFailsAndNamesAMissingOrWrongSizedRom) {
    struct Case {
        const char* file;
        long size;  // -1: missing
        const char* named;
    };
    // The accepted sizes are 0x20000 and 0xC0000 bytes, so the cases try one byte too few, one too
    // many, an empty file and an absent one.
    const Case cases[] = {
        {"/x68k/iplrom.dat", -1, "iplrom.dat"},      {"/x68k/iplrom.dat", 0x1FFFF, "iplrom.dat"},
        {"/x68k/iplrom.dat", 0x20001, "iplrom.dat"}, {"/x68k/cgrom.dat", -1, "cgrom.dat"},
        {"/x68k/cgrom.dat", 0xBFFFF, "cgrom.dat"},   {"/x68k/cgrom.dat", 0, "cgrom.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
        // Restores both files, so that just the one named by this case is at fault.
        SetUp();
        if (c.size < 0) {
            host.files.erase(c.file);
        } else {
            host.files[c.file].resize(static_cast<std::size_t>(c.size));
        }
        const char* missing = nullptr;
        EXPECT_FALSE(machine.init(host.callbacks(), kFolder, &missing));
        ASSERT_NE(missing, nullptr);
        EXPECT_STREQ(missing, c.named);
        // A failed set-up must also have closed the files it opened.
        EXPECT_EQ(host.openHandles(), 0);
        FrameResult result{};
        machine.runFrame(result);  // a machine that failed its set-up does not run
        EXPECT_EQ(result.valid, 0);
        EXPECT_EQ(machine.runCycles(100), 0);
    }
}

TEST_F(MachineTest, PowerOnCopiesTheResetVectorsAndTheCoreStartsFromThem) {
    boot(Routine::Spin);
    const std::vector<uint8_t> rom = test::standinIplRom();
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The IPL ROM starts at 0xFE0000, so offset 0x10000 is address 0xFF0000, where the reset
        // vectors lie. The 68000 takes its stack pointer from the long at 0 and its program
        // counter from the long at 4, hence the copy to the bottom of RAM.
        EXPECT_EQ(ramByte(i), rom[0x10000 + i]);
    }
    const m68k::Registers regs = machine.cpu().registers();
    EXPECT_EQ(regs.a[7], 0x00100000u);
    EXPECT_EQ(regs.pc, 0xFE0000u);
    // 0x2000 is the supervisor bit and 0x0700 an interrupt mask of 7, the state in which a 68000
    // leaves reset.
    EXPECT_EQ(regs.sr & 0x2700, 0x2700);
    runFrame();
    EXPECT_GT(ramLong(test::kLoopCountAddress), 0u);
}

TEST_F(MachineTest, TheAddressMapReachesEachStoreAndDevice) {
    boot(Routine::Spin);
    Bus& bus = machine.bus();
    struct Case {
        uint32_t address;
        PageType type;
        IoDevice* device;
    };
    // Several devices are probed at both ends of their range. The fixed-value windows have no
    // accessor on the machine, so their first address is compared with the device found at their
    // last one. RAM stops at 0x1FFFFF because SetUp chose 2 MB.
    const Case cases[] = {
        {0x000000, PageType::Ram, nullptr},
        {0x1FFFFF, PageType::Ram, nullptr},
        {0x200000, PageType::Unmapped, nullptr},
        {0xE86000, PageType::Device, bus.pageDevice(0xE87FFF)},
        {0xE88000, PageType::Device, &machine.mfp()},
        {0xE89FFF, PageType::Device, &machine.mfp()},
        {0xE8E000, PageType::Device, &machine.sysport()},
        {0xE98000, PageType::Device, &machine.scc()},
        {0xE99FFF, PageType::Device, &machine.scc()},
        {0xE8A000, PageType::Device, &machine.rtc()},
        {0xE8BFFF, PageType::Device, &machine.rtc()},
        {0xE8C000, PageType::Device, bus.pageDevice(0xE8DFFF)},
        {0xE9A000, PageType::Device, &machine.ppi()},
        {0xE9C000, PageType::Device, &machine.ioc()},
        {0xEA0000, PageType::Device, bus.pageDevice(0xEA1FFF)},
        {0xEAE000, PageType::Device, &machine.midiBoard()},
        {0xEAFFFF, PageType::Device, &machine.midiBoard()},
        {0xEB0000, PageType::Sprite, nullptr},
        {0xEB8000, PageType::Pcg, nullptr},
        {0xED0000, PageType::Device, &machine.sram()},
        {0xED3FFF, PageType::Device, &machine.sram()},
        {0xED4000, PageType::Unmapped, nullptr},
        {0xF00000, PageType::CharacterRom, nullptr},
        {0xFE0000, PageType::IplRom, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(bus.pageType(c.address), c.type);
        if (c.device) {
            EXPECT_EQ(bus.pageDevice(c.address), c.device);
        }
    }
    // The three fixed-value windows read all ones.
    for (uint32_t address : {0xE86000u, 0xE8C001u, 0xEA0000u}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(bus.read8(address), 0xFF);
        EXPECT_EQ(bus.read16(address), 0xFFFF);
    }
    EXPECT_NE(bus.pageDevice(0xE86000), bus.pageDevice(0xE8C000));
    EXPECT_EQ(bus.read8(0xE9C001), 0x20);  // I/O controller status after reset
    // The MFP's general-purpose inputs after power-on: 0, 1, 3, 5 and 6 high, 2 low, the video lines low.
    EXPECT_EQ(bus.read8(0xE88001), 0x6B);
    EXPECT_EQ(bus.read8(0xE8802D), 0x80);  // transmitter buffer empty

    // The joystick ports answer through the bus, low-active.
    EXPECT_EQ(bus.read8(0xE9A001), 0xFF);
    machine.ppi().setJoystick(0, 0x11);
    machine.ppi().setJoystick(1, 0x08);
    // Of 0x11, bit 0 pulls port bit 0 low and bit 4 pulls port bit 5 low: 0xFF less 0x21 is 0xDE.
    // On the second port 0x08 simply clears bit 3, giving 0xF7.
    EXPECT_EQ(bus.read8(0xE9A001), 0xDE);
    EXPECT_EQ(bus.read8(0xE9A003), 0xF7);
    // This is the 8255's bit set/reset command: bits 3 to 1 hold 4, the port C bit, and bit 0
    // holds 1, meaning set. Port C then reads 0x10.
    bus.write8(0xE9A007, 0x09);  // port C bit 4 masks port A
    EXPECT_EQ(bus.read8(0xE9A001), 0xFF);
    EXPECT_EQ(bus.read8(0xE9A005), 0x10);
    // Releases both joysticks, since the shared machine goes on to later tests.
    machine.ppi().setJoystick(0, 0);
    machine.ppi().setJoystick(1, 0);
}

TEST_F(MachineTest, RomsAppearInTheProcessorsByteOrder) {
    boot(Routine::Spin);
    const std::vector<uint8_t> ipl = test::standinIplRom();
    for (uint32_t offset : {0u, 1u, 0x1234u, 0xBFFFFu, 0x5555u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(machine.bus().read8(0xF00000 + offset), test::characterRomByte(offset));
    }
    // The two bytes are 0x00 and 0x1F, so the word must be 0x001F; a store with its bytes swapped
    // would give 0x1F00.
    EXPECT_EQ(machine.bus().read16(0xF00100), (test::characterRomByte(0x100) << 8) | test::characterRomByte(0x101));
    EXPECT_EQ(machine.bus().read16(0xFE0000), (ipl[0] << 8) | ipl[1]);
    EXPECT_EQ(machine.bus().read32(0xFF0004), 0xFE0000u);
}

TEST_F(MachineTest, AFrameRunsUntilItsVerticalSyncAndReportsItsTime) {
    boot(Routine::Spin, host.callbacksWithoutMidi());
    const FrameResult first = runFrame();
    EXPECT_EQ(machine.vsyncTime(), kFirstFramePs);
    EXPECT_EQ(first.valid, 1);
    EXPECT_EQ(first.stride, 800);
    EXPECT_EQ(first.width, 768);
    EXPECT_EQ(first.height, 512);
    EXPECT_EQ(first.aspect, 1333);
    EXPECT_EQ(first.frameTimeUs, 18'000u);
    EXPECT_NE(first.pixels, nullptr);
    EXPECT_NE(first.lineFlags, nullptr);
    EXPECT_NE(first.audio, nullptr);  // no audio-out sink: the audio up to the vertical sync stays in the result
    EXPECT_EQ(first.audioFrames, static_cast<int32_t>(Machine::audioFramesAt(kFirstFramePs)));  // 864

    // The frame's vertical sync came inside a slice: the frame ends with that slice, within one instruction.
    const uint64_t cyclesAtVsync = kFirstFramePs * 10 / kPsPerMicrosecond;
    EXPECT_GE(machine.totalCycles(), cyclesAtVsync);
    EXPECT_LT(machine.totalCycles(), cyclesAtVsync + 40);

    const FrameResult second = runFrame();
    EXPECT_EQ(machine.vsyncTime(), kFirstFramePs + kFramePs);
    EXPECT_EQ(second.frameTimeUs, 18'031u);
    // The count is a difference of running totals, 1729 - 864 = 865, so the fraction of a sample
    // left at one frame's end is carried into the next instead of being lost.
    EXPECT_EQ(second.audioFrames, static_cast<int32_t>(Machine::audioFramesAt(kFirstFramePs + kFramePs) -
                                                       Machine::audioFramesAt(kFirstFramePs)));
}

TEST_F(MachineTest, SlicesRunAtTheChosenClock) {
    machine.setCpuMhz(33);
    boot(Routine::Spin);
    runFrame();
    // The same frame time at 33 MHz is 594,000 cycles; the frame's length in picoseconds does not
    // depend on the CPU clock.
    const uint64_t cyclesAtVsync = kFirstFramePs * 33 / kPsPerMicrosecond;
    EXPECT_GE(machine.totalCycles(), cyclesAtVsync);
    EXPECT_LT(machine.totalCycles(), cyclesAtVsync + 40);
}

TEST_F(MachineTest, AScheduleFromARegisterWriteEndsTheSliceAndFiresOnItsPicosecond) {
    // Due at once, one picosecond later, and 10 us later, which is 330 cycles at 33 MHz.
    for (uint64_t delay : {uint64_t{0}, uint64_t{1}, uint64_t{10} * kPsPerMicrosecond}) {
        SCOPED_TRACE(delay);
        machine.setCpuMhz(33);
        boot(Routine::Poke);
        struct Probe {
            Machine* machine;
            uint64_t pokeTime = 0;
            uint64_t expectedPokeTime = 0;
            uint64_t firedAt = 0;
            uint64_t cyclesAtFiring = 0;
            // The scheduler takes a plain function and a context pointer, so the probe passes
            // itself as the context. It records both the scheduler's time and the CPU's cycle
            // total, because the two may differ by the tail of an instruction.
            static void fire(void* context, int32_t, int32_t) {
                auto* p = static_cast<Probe*>(context);
                p->firedAt = p->machine->scheduler().now();
                p->cyclesAtFiring = p->machine->totalCycles();
            }
        } probe{&machine};
        const int32_t slot = machine.scheduler().addSlot(&Probe::fire, &probe);
        port.onPoke = [&] {
            Scheduler& s = machine.scheduler();
            // A failure here leaves just the lambda; pokeTime then stays 0, and the check after
            // the frame stops the test.
            ASSERT_TRUE(s.inSlice());
            probe.pokeTime = s.currentTime();
            // Machine time inside a slice is the cycles run so far at 33 MHz, the remainder carried exactly.
            const uint64_t cycles = machine.totalCycles() + static_cast<uint64_t>(machine.cpu().cyclesRun());
            // Rounds down: 33 cycles are exactly 1,000,000 ps, and 34 cycles are 1,030,303 ps.
            // Computing from the total, not adding up rounded steps, keeps the error below one
            // picosecond.
            probe.expectedPokeTime = cycles * kPsPerMicrosecond / 33;
            s.schedule(slot, probe.pokeTime + delay, 0);
        };
        runFrame();
        ASSERT_NE(probe.pokeTime, 0u);
        EXPECT_EQ(probe.pokeTime, probe.expectedPokeTime);
        // The event sees its own due time as now, even where the CPU has already run past it.
        EXPECT_EQ(probe.firedAt, probe.pokeTime + delay);
        // The CPU had run at most one instruction past the event when it fired.
        const uint64_t cyclesAtDue = mulDivCeil(probe.firedAt, 33, kPsPerMicrosecond);
        EXPECT_GE(probe.cyclesAtFiring + 1, cyclesAtDue);
        EXPECT_LT(probe.cyclesAtFiring, cyclesAtDue + 40);
    }
}

TEST_F(MachineTest, AnEventAlreadyDueStillLetsTheCpuRunASlice) {
    boot(Routine::Spin);
    runFrame();
    struct Probe {
        Machine* machine;
        uint64_t cycles = 0;
        static void fire(void* context, int32_t, int32_t) {
            auto* p = static_cast<Probe*>(context);
            p->cycles = p->machine->totalCycles();
        }
    } probe{&machine};
    const int32_t slot = machine.scheduler().addSlot(&Probe::fire, &probe);
    // Taken before the event is scheduled, so the difference is what the CPU ran ahead of the
    // callback. More than zero shows that an event already due cannot hold the program at a
    // standstill.
    const uint64_t before = machine.totalCycles();
    machine.scheduler().schedule(slot, machine.scheduler().now(), 0);  // e.g. from a host job between frames
    runFrame();
    EXPECT_GT(probe.cycles, before);
    EXPECT_LT(probe.cycles, before + 40);  // one instruction
}

TEST_F(MachineTest, DmaBusTimeTakesCyclesFromTheRunningSlice) {
    uint32_t loops[2] = {};
    for (int withDma = 0; withDma < 2; ++withDma) {
        SCOPED_TRACE(withDma);
        boot(Routine::Poke);
        port.onPoke = [&] {
            if (withDma) machine.dmaBusTime(2'000'000'000);  // 2 ms: 20000 cycles at 10 MHz
        };
        runFrame();
        // The frame ends at the same machine time with or without DMA: the transfer takes cycles
        // from the program and does not lengthen the frame.
        EXPECT_EQ(machine.vsyncTime(), kFirstFramePs);
        loops[withDma] = ramLong(test::kLoopCountAddress);
    }
    // A round of the idle loop takes 34 cycles (addq.l to an absolute word address 24, bra.s 10).
    EXPECT_NEAR(static_cast<double>(loops[0] - loops[1]), 20000.0 / 34.0, 2.0);
}

TEST_F(MachineTest, DmaBusTimeOutsideASliceChangesNothing) {
    boot(Routine::Spin);
    // With no slice running there are no cycles to take, so the call must not move machine time
    // either.
    machine.dmaBusTime(1'000'000'000);
    EXPECT_EQ(machine.scheduler().now(), 0u);
    EXPECT_STREQ(Machine::cpuCoreName(), m68k::Cpu::name());
}

// Interrupts raised from outside the CPU; the test port releases the level of each vector handled.
class MachineInterruptTest : public MachineTest {
protected:
    // The order counts: the set-up frame runs before the handler is installed, so the tests raise
    // their requests against a program that already accepts interrupts.
    void SetUp() override {
        MachineTest::SetUp();
        boot(Routine::Interrupts);
        // Levels here are raised by hand: the SCC, which never asked, must not answer level 5's acknowledge.
        machine.interrupts().setProvider(5, nullptr, nullptr);
        runFrame();  // the routine enables the I/O controller and lowers the mask
        // Plays the part of the device. The ROM's handler reports its vector and the matching
        // level is lowered here; a 68000 would take a level still held again as soon as the
        // handler returned. Vectors absent from the map are left alone.
        port.onHandled = [this](uint8_t vector) {
            const auto it = releases.find(vector);
            if (it != releases.end()) machine.setInterrupt(it->second, false);
        };
    }

    // A vector source for one level, handed over as a function with its context; whoever registers
    // one must keep the object alive for as long as the machine may ask it.
    struct Provider {
        uint32_t vector;
        static uint32_t get(void* context) { return static_cast<Provider*>(context)->vector; }
    };

    // Maps a reported vector to the level it releases.
    std::map<uint8_t, int> releases;
};

TEST_F(MachineInterruptTest, HigherLevelsAreTakenFirstAndEachGetsItsVector) {
    static Provider mfp{0x4A};
    machine.interrupts().setProvider(6, &Provider::get, &mfp);
    // 24 + level is the 68000's autovector number, used for levels 5 and 2, which have no provider
    // here; level 6 gets 0x4A from its provider.
    releases = {{0x4A, 6}, {24 + 5, 5}, {24 + 2, 2}};
    // Raised from lowest to highest before the CPU runs, so the order in the log comes from
    // priority and not from arrival.
    machine.setInterrupt(2, true);
    machine.setInterrupt(5, true);
    machine.setInterrupt(6, true);
    runFrame();
    EXPECT_EQ(interruptLog(), (std::vector<uint8_t>{0x4A, 24 + 5, 24 + 2}));
    EXPECT_EQ(machine.interrupts().levels(), 0u);
}

TEST_F(MachineInterruptTest, TheIoControllerSuppliesItsVectorsAtLevelOne) {
    machine.ioc().setFdcInterrupt(true);
    machine.ioc().setHardDiskInterrupt(true);
    runFrame();
    // The releases map is empty in this test, so the requests are dropped without help from the
    // port, as the status check below confirms.
    EXPECT_EQ(interruptLog(), (std::vector<uint8_t>{0x40, 0x42}));
    EXPECT_EQ(machine.ioc().status() & (Ioc::kFdcInterrupt | Ioc::kHardDiskInterrupt), 0);
    EXPECT_EQ(machine.interrupts().levels(), 0u);
}

TEST_F(MachineInterruptTest, NmiIsTakenOncePerEdge) {
    machine.setInterrupt(7, true);
    runFrame();
    // The request was not lowered by the test, yet a second frame adds no entry to the log.
    runFrame();
    EXPECT_EQ(interruptLog(), std::vector<uint8_t>{24 + 7});
    // Level 7 counts as a fresh edge now, because the earlier request ended when the CPU took it.
    machine.setInterrupt(7, true);
    runFrame();
    EXPECT_EQ(interruptLog(), (std::vector<uint8_t>{24 + 7, 24 + 7}));
}

TEST_F(MachineInterruptTest, NmiOverAHeldLevelIsTakenFirstAndTheHeldLevelAfterIt) {
    releases = {{24 + 5, 5}};
    machine.setInterrupt(5, true);
    machine.setInterrupt(7, true);
    machine.setInterrupt(7, true);  // still the same request: no second edge
    runFrame();
    // Both calls for level 7 came before the CPU ran and merge into one entry. Level 5 is still
    // held at that point and follows once the first handler is done.
    EXPECT_EQ(interruptLog(), (std::vector<uint8_t>{24 + 7, 24 + 5}));
    EXPECT_EQ(machine.interrupts().levels(), 0u);
}

TEST_F(MachineInterruptTest, PowerOnResetDropsEveryRequest) {
    machine.setInterrupt(4, true);
    // No frame runs in between, so the request is still pending when the reset arrives.
    machine.powerOnReset();
    EXPECT_EQ(machine.interrupts().levels(), 0u);
}

LocalTime fixedTime() {
    return LocalTime{2026, 12, 21, 1, 21, 7, 45};
}

TEST_F(MachineTest, AProgramReadsTheRtcAsTheHostsLocalTime) {
    boot(Routine::ReadRtc);
    machine.rtc().setTimeSource(&fixedTime);
    runFrame();
    // Puts the default source back before the checks, since the machine is shared with later
    // tests.
    machine.rtc().setTimeSource(nullptr);
    // One decimal digit per register, lower digit first: 45 seconds as 5, 4; 07 minutes as 7, 0;
    // 21 hours as 1, 2; weekday 1; day 21 as 1, 2; month 12 as 2, 1. The year counts from 1980, so
    // 2026 is 46 and reads 6, 4.
    const uint8_t expected[16] = {5, 4, 7, 0, 1, 2, 1, 1, 2, 2, 1, 6, 4, 8, 0, 0};
    for (uint32_t r = 0; r < 16; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(ramByte(test::kRtcCopyAddress + r), expected[r]);
    }
}

TEST_F(MachineTest, SramWrittenByAProgramIsSavedAfterTheIdleTimeAndAtShutdown) {
    boot(Routine::SramRoundTrip);
    machine.bus().write8(0xE8E00D, 0x31);  // the system port opens SRAM for writing
    host.clockUs = 1'000'000;
    runFrame();
    const uint8_t written[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    for (uint32_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        // The copy starts at SRAM offset 0xF8 and the program's 16 bytes at 0x100, so entries 8 to
        // 23 hold them. The eight bytes on either side must still be 0xFF, which shows that
        // nothing spilled over.
        const uint8_t expected = (i >= 8 && i < 24) ? written[i - 8] : 0xFF;
        EXPECT_EQ(ramByte(test::kSramCopyAddress + i), expected);
        EXPECT_EQ(machine.sram().readByte(0xF8 + i), expected);
    }
    EXPECT_EQ(host.writeCount("/x68k/sram.dat"), 0);

    // The write happened with the host clock at 1,000,000 us and the save needs 2 s of quiet:
    // 2,999,999 is one microsecond short, 3,000,000 is enough.
    host.clockUs = 2'999'999;
    runFrame();
    EXPECT_EQ(host.writeCount("/x68k/sram.dat"), 0);
    host.clockUs = 3'000'000;
    runFrame();
    ASSERT_EQ(host.writeCount("/x68k/sram.dat"), 1);
    const std::vector<uint8_t>& file = host.files["/x68k/sram.dat"];
    ASSERT_EQ(file.size(), 16384u);
    EXPECT_TRUE(std::equal(std::begin(written), std::end(written), file.begin() + 0x100));

    machine.sram().writeByte(0x200, 0x42);
    // Shutdown saves the changed byte at once, without the idle time.
    machine.shutdown();
    EXPECT_EQ(host.writeCount("/x68k/sram.dat"), 2);
    EXPECT_EQ(host.files["/x68k/sram.dat"][0x200], 0x42);
}

TEST_F(MachineTest, SramWritesWithoutTheEnableAreLost) {
    boot(Routine::SramRoundTrip);
    runFrame();
    // The same program as in the test above, but nothing has opened SRAM through the system port,
    // so its range still reads 0xFF.
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(machine.sram().readByte(0xF8 + i), 0xFF);
}

// Builds a 16 KB SRAM file with the eight signature bytes first and the RAM size after them, as a
// big-endian long at offset 8. The arguments are its upper two bytes: 0x00 and 0x40 make
// 0x00400000, which is 4 MB.
std::vector<uint8_t> signedSram(uint8_t ramByte8, uint8_t ramByte9) {
    std::vector<uint8_t> file(16384, 0xFF);
    const uint8_t signature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
    std::copy(std::begin(signature), std::end(signature), file.begin());
    file[8] = ramByte8;
    file[9] = ramByte9;
    file[10] = file[11] = 0;
    return file;
}

TEST_F(MachineTest, SramDecidesTheRamSizeUnlessTheHostFixedIt) {
    struct Case {
        uint8_t byte8, byte9;
        bool forced;
        int32_t ramMb;
    };
    // 0xC0 means 12 MB and is taken; 0xD0 would be 13 MB and 0x0F just 960 KB, so both are passed
    // over and the 2 MB from SetUp stays. In the last case a good 4 MB entry loses to the forced
    // setting.
    const Case cases[] = {
        {0x00, 0x40, false, 4}, {0x00, 0xC0, false, 12}, {0x00, 0xD0, false, 2},
        {0x00, 0x0F, false, 2}, {0x00, 0x40, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.byte9} << " forced " << c.forced);
        SetUp();
        machine.setRamForced(c.forced);
        host.files["/x68k/sram.dat"] = signedSram(c.byte8, c.byte9);
        boot(Routine::Spin);
        EXPECT_EQ(machine.ramMb(), c.ramMb);
        EXPECT_EQ(machine.bus().ramSize(), static_cast<uint32_t>(c.ramMb) << 20);
    }
}

TEST_F(MachineTest, APendingRamSizeWaitsForTheSramSignature) {
    boot(Routine::Spin);
    machine.setPendingRamBytes(8u << 20);
    // Without the signature the frame must neither write the size nor forget it.
    runFrame();
    EXPECT_EQ(machine.pendingRamBytes(), 8u << 20);
    EXPECT_EQ(machine.sram().readByte(8), 0xFF);
    const uint8_t signature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
    for (uint32_t i = 0; i < 8; ++i) machine.sram().writeByte(i, signature[i]);
    runFrame();
    EXPECT_EQ(machine.pendingRamBytes(), 0u);
    // 8 MB is 0x00800000, stored with its highest byte first.
    const uint8_t expected[4] = {0x00, 0x80, 0x00, 0x00};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(machine.sram().readByte(8 + i), expected[i]);
}

TEST_F(MachineTest, ResetSendsSoundOffToEveryChannelAndAGsReset) {
    boot(Routine::Spin);
    machine.reset();
    // Two messages for each of 16 channels and one closing system exclusive message.
    ASSERT_EQ(host.midi.size(), 33u);
    for (int channel = 0; channel < 16; ++channel) {
        SCOPED_TRACE(channel);
        const uint8_t status = static_cast<uint8_t>(0xB0 | channel);
        // Controllers 0x78 and 0x7B are MIDI's All Sound Off and All Notes Off.
        EXPECT_EQ(host.midi[2 * channel], (std::vector<uint8_t>{status, 0x78, 0x00}));
        EXPECT_EQ(host.midi[2 * channel + 1], (std::vector<uint8_t>{status, 0x7B, 0x00}));
    }
    // The byte before 0xF7 is a checksum: 0x40 + 0x00 + 0x7F + 0x00 is 0xBF, whose low seven bits
    // are 0x3F, and adding 0x41 brings these to zero.
    EXPECT_EQ(host.midi[32], (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
    for (const auto& entry : machine.lineCache()) EXPECT_FALSE(entry.valid);
}

TEST_F(MachineTest, ResetWithoutAMidiSinkSendsNothingAndRestartsTheProgram) {
    boot(Routine::Spin, host.callbacksWithoutMidi());
    runFrame();
    ASSERT_GT(ramLong(test::kLoopCountAddress), 0u);
    machine.reset();
    EXPECT_TRUE(host.midi.empty());
    // Read before another frame runs, so the zero comes from the reset itself and not from a
    // restarted program.
    EXPECT_EQ(ramLong(test::kLoopCountAddress), 0u);
    EXPECT_EQ(machine.cpu().registers().pc, 0xFE0000u);
}

TEST_F(MachineTest, ExtraCyclesRunWithoutMovingMachineTime) {
    boot(Routine::Spin);
    runFrame();
    const uint64_t now = machine.scheduler().now();
    const uint64_t vsync = machine.vsyncTime();
    const uint32_t loops = ramLong(test::kLoopCountAddress);
    const uint64_t nextDue = machine.scheduler().nextDue();
    // 20 ms at 10 MHz: longer than a frame, yet the controller's next event stays pending.
    EXPECT_GE(machine.runCycles(200'000), 200'000);
    EXPECT_EQ(machine.scheduler().now(), now);
    EXPECT_EQ(machine.vsyncTime(), vsync);
    EXPECT_EQ(machine.scheduler().nextDue(), nextDue);
    EXPECT_GT(ramLong(test::kLoopCountAddress), loops);
    EXPECT_EQ(machine.runCycles(0), 0);
    EXPECT_EQ(machine.runCycles(-5), 0);
}

TEST_F(MachineTest, ExtraCyclesAreRefusedWhileTheCoreRuns) {
    boot(Routine::Poke);
    // Starts at -1, so the final 0 also shows that the poke happened and the nested call returned.
    int32_t nested = -1;
    port.onPoke = [&] { nested = machine.runCycles(1000); };
    runFrame();
    EXPECT_EQ(nested, 0);
}

TEST_F(MachineTest, TheMachineKeepsRunningAfterShutdown) {
    boot(Routine::Spin);
    runFrame();
    machine.shutdown();
    const uint32_t loops = ramLong(test::kLoopCountAddress);
    runFrame();
    EXPECT_GT(ramLong(test::kLoopCountAddress), loops);
    EXPECT_FALSE(machine.dataFolder().force);
}

TEST_F(MachineTest, OpmSampleClockIsExactAfterTenHours) {
    boot(Routine::Spin);
    constexpr uint64_t kTenHoursPs = 36'000ull * kPsPerSecond;
    // With the slots cancelled, runUntil can jump ten hours without working through the events in
    // between.
    for (int32_t slot = 0; slot < machine.scheduler().slotCount(); ++slot) machine.scheduler().cancel(slot);
    machine.scheduler().runUntil(kTenHoursPs);
    // 2,250,000,000 samples, already more than a signed 32-bit counter can hold.
    EXPECT_EQ(machine.opmSampleClock(), 36'000ull * 62'500);
    machine.scheduler().runUntil(kTenHoursPs + 1);
    // A sample lasts 16,000,000 ps and counts from its first picosecond: one past the boundary
    // adds one, and the full 16,000,000 still adds just that one.
    EXPECT_EQ(machine.opmSampleClock(), 36'000ull * 62'500 + 1);
    machine.scheduler().runUntil(kTenHoursPs + 16'000'000);
    EXPECT_EQ(machine.opmSampleClock(), 36'000ull * 62'500 + 1);
}

TEST(MachineAudio, FrameCountsStayExactAfterTenHours) {
    constexpr uint64_t kTenHoursPs = 36'000ull * kPsPerSecond;
    // The plain product of 3.6 x 10^16 ps and 48,000 does not fit in 64 bits, so a naive
    // multiplication would fail here. The count rounds down, hence one fewer a picosecond earlier.
    EXPECT_EQ(Machine::audioFramesAt(kTenHoursPs), 36'000ull * 48'000);
    EXPECT_EQ(Machine::audioFramesAt(kTenHoursPs - 1), 36'000ull * 48'000 - 1);
    EXPECT_EQ(Machine::audioFramesAt(kTenHoursPs + 20'833'334), 36'000ull * 48'000 + 1);  // 1/48000 s later
}

// The machine's sound: the stand-in ROM's OPM note on the right, A at our 4 MHz clock (the chip's step of
// 8249 units of 2^-20 cycle at 62500 Hz), one full carrier (8168) at the reset's output level 10^-0.4; and on
// the left an ADPCM sine of 80 samples a cycle at 15625 Hz, encoded at peak 400, which leaves the chip as
// 400 x 16 x 2^-0.25.
constexpr double kOpmNoteHz = 8249 * 62500.0 / 1048576.0;
const double kOpmNotePeak = 8168.0 * std::pow(10.0, -0.4);
constexpr double kAdpcmHz = 15625.0 / 80;
constexpr double kAdpcmPeak = 400.0 * 16 * 0.8408964;
constexpr uint32_t kAdpcmLink = 0x1F000;  // the program's ADPCM_LINK
constexpr uint32_t kAdpcmData = 0x20000;

class MachineSoundTest : public MachineTest {
protected:
    // The ADPCM loop in RAM and its linked chain: the whole stream once, then its loop for ever.
    void loadAdpcmLoop() {
        const test::AdpcmLoop loop = test::encodeAdpcmSineLoop(80, 400.0);
        ASSERT_FALSE(loop.bytes.empty());
        for (size_t i = 0; i < loop.bytes.size(); ++i) machine.bus().write8(kAdpcmData + i, loop.bytes[i]);
        writeLink(kAdpcmLink, kAdpcmData, loop.bytes.size(), kAdpcmLink + 10);
        // The second entry names itself as the next, so the chain does not run out however long
        // the test plays. Call this after boot and before the first frame, since the program
        // expects the chain to be in place.
        writeLink(kAdpcmLink + 10, kAdpcmData + loop.loopStart, loop.bytes.size() - loop.loopStart, kAdpcmLink + 10);
    }
    // An entry takes 10 bytes: a long address, a word count and a long link to the next entry. The
    // count is cut to 16 bits, so a block must stay below 65,536 bytes.
    void writeLink(uint32_t at, uint32_t address, size_t count, uint32_t next) {
        machine.bus().write32(at, address);
        machine.bus().write16(at + 4, static_cast<uint16_t>(count));
        machine.bus().write32(at + 6, next);
    }
};

// Begin and end count stereo frames, not samples: frame 10 of side 1 is element 21.
std::vector<double> channelOf(const std::vector<int16_t>& interleaved, int side, size_t begin, size_t end) {
    std::vector<double> out;
    for (size_t i = begin; i < end; ++i) out.push_back(interleaved[2 * i + static_cast<size_t>(side)]);
    return out;
}

// A minute of machine time into the host's audio-out sink: every frame of it, in chunks of at most 128, both
// sounds holding pitch and level second by second, and no sample stepping further than its signal itself
// can, so no frame boundary drops, repeats or clicks.
TEST_F(MachineSoundTest, AnOpmNoteAndAnAdpcmLoopPlayForAMinuteWithoutAGapOrAClick) {
    boot(Routine::Sound, host.callbacksWithAudio());
    loadAdpcmLoop();
    // 3328 frames last about 60.0096 s; one fewer would end just short of the minute.
    for (int frame = 0; frame < 3328; ++frame) runFrame();  // 60 s of 18.03 ms frames
    const uint64_t expectedFrames = Machine::audioFramesAt(kFirstFramePs + 3327 * kFramePs);
    ASSERT_EQ(host.audio.size(), 2 * expectedFrames);
    ASSERT_GE(expectedFrames, 60u * 48000);
    EXPECT_EQ(machine.audioFramesProduced(), expectedFrames);
    EXPECT_LE(*std::max_element(host.audioCalls.begin(), host.audioCalls.end()), 128);
    for (size_t second = 0; second < 60; ++second) {
        SCOPED_TRACE(second);
        // Skips the first 50 ms of each second, which in second 0 keeps the onset of the sounds
        // out of the measurement.
        const size_t begin = second * 48000 + 2400;
        const size_t end = (second + 1) * 48000;
        const std::vector<double> adpcm = channelOf(host.audio, 0, begin, end);
        const std::vector<double> opm = channelOf(host.audio, 1, begin, end);
        EXPECT_NEAR(srctest::zeroCrossingFrequency(opm, 48000.0), kOpmNoteHz, 0.01);
        EXPECT_NEAR(srctest::decibels(srctest::toneAmplitude(opm, kOpmNoteHz, 48000.0) / kOpmNotePeak), 0.0, 0.1);
        EXPECT_NEAR(srctest::zeroCrossingFrequency(adpcm, 48000.0), kAdpcmHz, 0.01);
        EXPECT_NEAR(srctest::decibels(srctest::toneAmplitude(adpcm, kAdpcmHz, 48000.0) / kAdpcmPeak), 0.0, 0.5);
    }
    // A sine of amplitude A changes by at most 2 pi f A per second, here about 209 per sample for
    // the OPM and 138 for the ADPCM. One dropped sample on the steepest part would nearly double
    // the OPM's step and break the limit of 1.1.
    const double steepestOpm = 2.0 * std::numbers::pi * kOpmNoteHz * kOpmNotePeak / 48000.0;
    const double steepestAdpcm = 2.0 * std::numbers::pi * kAdpcmHz * kAdpcmPeak / 48000.0;
    double largestOpmStep = 0.0;
    double largestAdpcmStep = 0.0;
    for (size_t i = 2400; i < expectedFrames; ++i) {
        largestAdpcmStep = std::max(largestAdpcmStep, std::abs(double(host.audio[2 * i]) - host.audio[2 * i - 2]));
        largestOpmStep = std::max(largestOpmStep, std::abs(double(host.audio[2 * i + 1]) - host.audio[2 * i - 1]));
    }
    EXPECT_LT(largestOpmStep, steepestOpm * 1.1);
    EXPECT_LT(largestAdpcmStep, steepestAdpcm * 3.0);  // the ADPCM's own steps ride on its slope
}

// Without a sink each frame carries its own audio up to its vertical sync; the samples are those the sink
// would have had.
TEST_F(MachineSoundTest, WithoutASinkEachFrameCarriesTheSameAudio) {
    boot(Routine::Sound, host.callbacksWithAudio());
    loadAdpcmLoop();
    for (int frame = 0; frame < 30; ++frame) runFrame();
    const std::vector<int16_t> sunk = host.audio;

    boot(Routine::Sound, host.callbacks());
    loadAdpcmLoop();
    std::vector<int16_t> carried;
    for (int frame = 0; frame < 30; ++frame) {
        const FrameResult result = runFrame();
        ASSERT_NE(result.audio, nullptr);
        // Copied out before the next frame runs; audioFrames counts stereo pairs, hence the factor
        // 2.
        carried.insert(carried.end(), result.audio, result.audio + 2 * result.audioFrames);
    }
    EXPECT_EQ(carried, sunk);
}

// The OPM's timer interrupt reaches MFP input 3, which is active low.
TEST_F(MachineSoundTest, TheOpmTimerInterruptDrivesMfpInputThreeLow) {
    boot(Routine::Spin);
    // The OPM takes a register number at one address and its value at the next odd one.
    const auto opmWrite = [&](uint8_t reg, uint8_t value) {
        machine.bus().write8(0xE90001, reg);
        machine.bus().write8(0xE90003, value);
    };
    EXPECT_EQ(machine.mfp().inputs() & 0x08, 0x08);
    opmWrite(0x10, 0xFF);
    // The two writes form the 10-bit value 1023, and timer A lasts 64 x (1024 - 1023) clocks,
    // which is 16 us at 4 MHz.
    opmWrite(0x11, 0x03);  // 16 us
    opmWrite(0x14, 0x05);  // run A with its flag
    runFrame();
    EXPECT_EQ(machine.bus().read8(0xE90003) & 0x01, 0x01);
    EXPECT_EQ(machine.mfp().inputs() & 0x08, 0x00);
    opmWrite(0x14, 0x10);  // clear the flag, stop
    // The input goes high again on the register write alone, with no frame run in between.
    EXPECT_EQ(machine.mfp().inputs() & 0x08, 0x08);
}

// Unforced, the sink gets whole chunks of 128 frames only; forced, the rest as well.
TEST_F(MachineSoundTest, AnUnforcedPullBelow128FramesGivesTheSinkNothing) {
    boot(Routine::Spin, host.callbacksWithAudio());
    // Rounded up, because the frame count rounds down: a time cut to whole picoseconds would fall
    // just before frame 127.
    const uint64_t at127 = mulDivCeil(127, kPsPerSecond, 48000);
    machine.pullAudio(at127, false);
    EXPECT_TRUE(host.audioCalls.empty());
    // 300 frames are exactly 6.25 ms; two chunks make 256, and the remaining 44 wait for the
    // forced pull at the same time.
    machine.pullAudio(mulDivCeil(300, kPsPerSecond, 48000), false);
    EXPECT_EQ(host.audioCalls, (std::vector<int32_t>{128, 128}));
    machine.pullAudio(mulDivCeil(300, kPsPerSecond, 48000), true);
    EXPECT_EQ(host.audioCalls, (std::vector<int32_t>{128, 128, 44}));
    EXPECT_EQ(machine.audioFramesProduced(), 300u);
}

}  // namespace
}  // namespace x68k
