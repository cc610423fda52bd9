// Emulated frames per wall second of Machine::runFrame on a CPU-bound stand-in IPL ROM with the display off
// (the CRT controller's reset mode ends the frames, nothing is composed), against the bare 68000 core running the same
// instruction stream over a flat memory, in one run. The ratio is what the scheduler, the paged bus and the hooks add
// to the core's own time.
//
// usage: machine_bench [frames per round]

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "machine/machine.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace {

constexpr int kWarmUpFrames = 30;
constexpr int kRounds = 20;
// The machine's longest slice at 10 MHz, so that the bare core is called as often as the machine calls it.
constexpr int kBareSliceCycles = 26'667;

using Clock = std::chrono::steady_clock;

// The cheapest memory a core can have: 16 MB of host-order words, no map, no devices.
class FlatMemory final : public m68k::Bus {
public:
    FlatMemory() : words_(1u << 23, 0xFFFF) {}
    void load(uint32_t address, const uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            words_[(address + i) >> 1] = static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1]);
        }
    }
    uint8_t read8(uint32_t a) override {
        const uint16_t w = words_[(a & 0xFFFFFF) >> 1];
        return static_cast<uint8_t>((a & 1) ? w : w >> 8);
    }
    uint16_t read16(uint32_t a) override { return words_[(a & 0xFFFFFF) >> 1]; }
    uint32_t read32(uint32_t a) override { return (uint32_t{read16(a)} << 16) | read16((a & ~1u) + 2); }
    void write8(uint32_t a, uint8_t v) override {
        uint16_t& w = words_[(a & 0xFFFFFF) >> 1];
        w = (a & 1) ? static_cast<uint16_t>((w & 0xFF00) | v) : static_cast<uint16_t>((w & 0x00FF) | (v << 8));
    }
    void write16(uint32_t a, uint16_t v) override { words_[(a & 0xFFFFFF) >> 1] = v; }
    void write32(uint32_t a, uint32_t v) override {
        write16(a, static_cast<uint16_t>(v >> 16));
        write16((a & ~1u) + 2, static_cast<uint16_t>(v));
    }
    uint32_t interruptAck(int) override { return m68k::kAutovector; }

private:
    std::vector<uint16_t> words_;
};

// The machine with the stand-in ROM's CPU-bound routine.
class MachineRun {
public:
    MachineRun() : machine_(x68k::Machine::instance()) {
        host_.files["/rom/iplrom.dat"] = x68k::test::standinIplRom();
        host_.files["/rom/cgrom.dat"] = x68k::test::characterRomImage();
        machine_.setCpuMhz(10);
        if (!machine_.init(host_.callbacks(), "/rom", nullptr)) {
            std::fprintf(stderr, "machine set-up failed\n");
            std::exit(1);
        }
        machine_.bus().write16(x68k::test::kSelectorAddress, static_cast<uint16_t>(x68k::test::Routine::Spin));
    }

    // Wall seconds for the frames; cycles gets the CPU cycles they ran.
    double run(int frames, uint64_t& cycles) {
        const uint64_t before = machine_.totalCycles();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            x68k::FrameResult result{};
            machine_.runFrame(result);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cycles = machine_.totalCycles() - before;
        return seconds;
    }

private:
    x68k::test::MemoryHost host_;
    x68k::Machine& machine_;
};

// The bare core over a flat memory holding the same ROM, started as power-on starts the machine's.
class BareRun {
public:
    BareRun() : cpu_(memory_) {
        const std::vector<uint8_t> rom = x68k::test::standinIplRom();
        memory_.load(0xFE0000, rom.data(), rom.size());
        memory_.load(0, rom.data() + 0x10000, 8);
        cpu_.initialise();
        cpu_.setType(m68k::CpuType::M68000);
        cpu_.pulseReset();
    }

    double run(uint64_t cycles) {
        const auto start = Clock::now();
        uint64_t done = 0;
        while (done < cycles) done += static_cast<uint64_t>(cpu_.execute(kBareSliceCycles));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    FlatMemory memory_;
    m68k::Cpu cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: machine_bench [frames per round]\n");
        return 2;
    }
    MachineRun machine;
    BareRun bare;
    uint64_t cycles = 0;
    machine.run(kWarmUpFrames, cycles);
    bare.run(cycles);

    // Rounds alternate between the two so that both see the same load on a shared host; the best round of each
    // counts.
    double machineBest = 1e30;
    double bareBest = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        machineBest = std::min(machineBest, machine.run(frames, cycles));
        bareBest = std::min(bareBest, bare.run(cycles));
    }
    const double ratio = machineBest / bareBest;
    std::printf("machine runFrame at 10 MHz: %d frames in %.3f s = %.0f emulated frames per second (%.0f MHz)\n",
                frames, machineBest, frames / machineBest, static_cast<double>(cycles) / machineBest / 1e6);
    std::printf("bare core, same stream:     %llu cycles in %.3f s (%.0f MHz)\n",
                static_cast<unsigned long long>(cycles), bareBest, static_cast<double>(cycles) / bareBest / 1e6);
    std::printf("machine / bare core time: %.3f (scheduler and bus add %.1f%%), best of %d rounds\n", ratio,
                (ratio - 1.0) * 100.0, kRounds);
    return 0;
}
