// The whole machine with the display on: the stand-in video ROM draws its sprite, BG and text scene and then
// spins in a CPU-bound loop while the CRT controller's events run every raster and the scan-line callback
// builds and checks every line. Prints the emulated time per wall second at 10 MHz (goal: at least 100 times
// real time), a checksum of the last frame and one of all the sound the runs produced, neither of which may
// change from run to run or from build to build.
//
// usage: display_bench [frames per round]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "machine/machine.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace {

constexpr int kRounds = 10;
constexpr int kMaxDrawFrames = 400;

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;

uint64_t fnv(uint64_t sum, uint16_t value) {
    return (sum ^ value) * 0x100000001B3ull;
}

uint64_t frameChecksum(const x68k::FrameResult& frame) {
    uint64_t sum = kFnvBasis;
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) sum = fnv(sum, frame.pixels[y * frame.stride + x]);
    }
    return sum;
}

// Folds the frame's interleaved stereo samples into the running sound checksum.
uint64_t addSound(uint64_t sum, const x68k::FrameResult& frame) {
    for (int32_t i = 0; i < 2 * frame.audioFrames; ++i) sum = fnv(sum, static_cast<uint16_t>(frame.audio[i]));
    return sum;
}

// Runs one frame, folding its sound into `sound`.
void runFrame(x68k::Machine& machine, x68k::FrameResult& frame, uint64_t& sound) {
    frame = {};
    machine.runFrame(frame);
    sound = addSound(sound, frame);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: display_bench [frames per round]\n");
        return 2;
    }
    x68k::test::MemoryHost host;
    host.files["/rom/iplrom.dat"] = x68k::test::standinVideoRom();
    host.files["/rom/cgrom.dat"] = x68k::test::characterRomImage();
    x68k::Machine& machine = x68k::Machine::instance();
    machine.setCpuMhz(10);
    if (!machine.init(host.callbacks(), "/rom", nullptr)) {
        std::fprintf(stderr, "machine set-up failed\n");
        return 1;
    }
    machine.bus().write16(x68k::test::kSelectorAddress, static_cast<uint16_t>(x68k::test::Scene::SpritesBg));
    x68k::FrameResult frame{};
    uint64_t sound = kFnvBasis;
    for (int i = 0; i < kMaxDrawFrames && machine.bus().read32(x68k::test::kSceneDoneAddress) != 1; ++i) {
        runFrame(machine, frame, sound);
    }
    if (machine.bus().read32(x68k::test::kSceneDoneAddress) != 1) {
        std::fprintf(stderr, "the scene was not drawn\n");
        return 1;
    }

    double best = 1e30;
    uint64_t emulatedPs = 0;
    for (int round = 0; round < kRounds; ++round) {
        const uint64_t startVsync = machine.vsyncTime();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) runFrame(machine, frame, sound);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best) {
            best = seconds;
            emulatedPs = machine.vsyncTime() - startVsync;
        }
    }
    const double emulatedSeconds = static_cast<double>(emulatedPs) / 1e12;
    std::printf("display on, %dx%d, 10 MHz: %d frames in %.3f s = %.1f times real time, best of %d rounds\n",
                frame.width, frame.height, frames, best, emulatedSeconds / best, kRounds);
    std::printf("frame checksum %016llx, sound checksum %016llx over %llu frames at 48 kHz\n",
                static_cast<unsigned long long>(frameChecksum(frame)), static_cast<unsigned long long>(sound),
                static_cast<unsigned long long>(machine.audioFramesProduced()));
    return 0;
}
