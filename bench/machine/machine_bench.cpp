// Emulated frames per wall second of Machine::runFrame on a CPU-bound stand-in IPL ROM with no video work,
// against the bare 68000 core running the same instruction stream over a flat memory, in one run. The ratio is
// what the scheduler, the paged bus and the hooks add to the core's own time.
//
// usage: machine_bench [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "machine/machine.hpp"
#include "machine/tests/memory_host.hpp"
#include "machine/tests/standin_roms.hpp"

namespace {

constexpr uint64_t kFramePs = 16'666'667'000;  // a 60 Hz frame ended by the benchmark's own event
constexpr int kWarmUpFrames = 30;
// The machine's longest slice at 10 MHz, so that the bare core is called as often as the machine calls it.
constexpr int kBareSliceCycles = 26'667;

using Clock = std::chrono::steady_clock;

class FlatMemory final : public m68k::Bus {
public:
    FlatMemory() : bytes_(1u << 24, 0xFF) {}
    uint8_t* data() { return bytes_.data(); }
    uint8_t read8(uint32_t a) override { return bytes_[a & 0xFFFFFF]; }
    uint16_t read16(uint32_t a) override {
        a &= 0xFFFFFE;
        return static_cast<uint16_t>((bytes_[a] << 8) | bytes_[a + 1]);
    }
    uint32_t read32(uint32_t a) override { return (uint32_t{read16(a)} << 16) | read16((a & ~1u) + 2); }
    void write8(uint32_t a, uint8_t v) override {
        a &= 0xFFFFFF;
        if (a < 0xC00000) bytes_[a] = v;
    }
    void write16(uint32_t a, uint16_t v) override {
        a &= 0xFFFFFE;
        if (a >= 0xC00000) return;
        bytes_[a] = static_cast<uint8_t>(v >> 8);
        bytes_[a + 1] = static_cast<uint8_t>(v);
    }
    void write32(uint32_t a, uint32_t v) override {
        write16(a, static_cast<uint16_t>(v >> 16));
        write16((a & ~1u) + 2, static_cast<uint16_t>(v));
    }
    uint32_t interruptAck(int) override { return m68k::kAutovector; }

private:
    std::vector<uint8_t> bytes_;
};

void endFrame(void* context, int32_t, int32_t slot) {
    auto& machine = *static_cast<x68k::Machine*>(context);
    machine.endFrame();
    machine.scheduler().schedule(slot, machine.scheduler().currentTime() + kFramePs, 0);
}

struct Run {
    double seconds;
    uint64_t cycles;
};

Run runMachine(int frames) {
    x68k::test::MemoryHost host;
    host.files["/rom/iplrom.dat"] = x68k::test::standinIplRom();
    host.files["/rom/cgrom.dat"] = x68k::test::characterRomImage();
    x68k::Machine& machine = x68k::Machine::instance();
    machine.setCpuMhz(10);
    if (!machine.init(host.callbacks(), "/rom", nullptr)) {
        std::fprintf(stderr, "machine set-up failed\n");
        std::exit(1);
    }
    machine.bus().write16(x68k::test::kSelectorAddress, static_cast<uint16_t>(x68k::test::Routine::Spin));
    const int32_t slot = machine.scheduler().addSlot(&endFrame, &machine);
    machine.scheduler().schedule(slot, kFramePs, 0);
    for (int i = 0; i < kWarmUpFrames; ++i) {
        x68k::FrameResult result{};
        machine.runFrame(result);
    }
    const uint64_t cyclesBefore = machine.totalCycles();
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        x68k::FrameResult result{};
        machine.runFrame(result);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, machine.totalCycles() - cyclesBefore};
}

Run runBareCore(uint64_t warmUpCycles, uint64_t cycles) {
    FlatMemory memory;
    const std::vector<uint8_t> rom = x68k::test::standinIplRom();
    std::copy(rom.begin(), rom.end(), memory.data() + 0xFE0000);
    std::copy_n(rom.begin() + 0x10000, 8, memory.data());  // reset vectors, as power-on copies them
    m68k::Cpu cpu(memory);
    cpu.initialise();
    cpu.setType(m68k::CpuType::M68000);
    cpu.pulseReset();
    for (uint64_t done = 0; done < warmUpCycles;) done += static_cast<uint64_t>(cpu.execute(kBareSliceCycles));
    const auto start = Clock::now();
    uint64_t done = 0;
    while (done < cycles) done += static_cast<uint64_t>(cpu.execute(kBareSliceCycles));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, done};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1200;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: machine_bench [frames]\n");
        return 2;
    }
    const Run machine = runMachine(frames);
    const Run bare = runBareCore(machine.cycles / frames * kWarmUpFrames, machine.cycles);
    const double machineNsPerCycle = machine.seconds * 1e9 / static_cast<double>(machine.cycles);
    const double bareNsPerCycle = bare.seconds * 1e9 / static_cast<double>(bare.cycles);
    const double ratio = machineNsPerCycle / bareNsPerCycle;
    std::printf("machine runFrame at 10 MHz: %d frames in %.3f s = %.1f emulated frames per second (%.1f MHz)\n",
                frames, machine.seconds, frames / machine.seconds, machine.cycles / machine.seconds / 1e6);
    std::printf("bare core, same stream:     %llu cycles in %.3f s (%.1f MHz)\n",
                static_cast<unsigned long long>(bare.cycles), bare.seconds, bare.cycles / bare.seconds / 1e6);
    std::printf("machine / bare core time per cycle: %.3f (scheduler and bus add %.1f%%)\n", ratio,
                (ratio - 1.0) * 100.0);
    return 0;
}
