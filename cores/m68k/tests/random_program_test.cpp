// Random programs: random memory, registers and status, random interrupt levels and acknowledge answers, and
// hooks that end slices, take cycles and signal bus errors at random. The core must keep returning sane cycle
// counts and never crash, hang or do anything the sanitizers object to. Every run is fixed by its seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/tests/kit/flat_bus.hpp"

#ifndef M68K_FUZZ_SUITE
#define M68K_FUZZ_SUITE M68kFuzz
#endif
#ifndef M68K_FUZZ_SEEDS
#define M68K_FUZZ_SEEDS 32
#endif
#ifndef M68K_FUZZ_SLICES
#define M68K_FUZZ_SLICES 120
#endif

namespace m68k::test {
namespace {

// No single step (the longest instruction with the exceptions that may follow it) comes near this.
constexpr int kMaxOverrun = 600;
constexpr int kMaxSlice = 2000;
constexpr uint32_t kRamSize = 1u << 20;  // mirrored over the whole address space
constexpr uint32_t kBusErrorBase = 0xF00000;

class RandomProgram {
public:
    RandomProgram(uint64_t seed, bool addressErrors, bool busErrors)
        : rng_(seed), hookRng_(seed ^ 0x9E3779B97F4A7C15ull), busErrors_(busErrors) {
        for (uint8_t& byte : bus_.ram()) byte = static_cast<uint8_t>(rng_());
        // Even exception vectors keep most exceptions from ending in a double fault, so the random code runs on.
        for (uint32_t lowByte = 3; lowByte < 1024; lowByte += 4) bus_.poke8(lowByte, bus_.peek8(lowByte) & 0xFE);
        bus_.onAccess = [this](const Access& access) { onAccess(access); };
        bus_.onInterruptAck = [this](int) { return ackAnswer(); };
        cpu_.initialise();
        cpu_.setType(CpuType::M68000);
        cpu_.setOptions({.addressErrors = addressErrors, .busErrors = busErrors});
        cpu_.pulseReset();
    }

    // Runs `slices` slices, shaking the core between them; reports the first insane cycle count.
    void run(int slices) {
        for (int slice = 0; slice < slices; ++slice) {
            shakeBetweenSlices();
            int budget = 1 + static_cast<int>(rng_() % kMaxSlice);
            sliceShortened_ = false;
            taken_ = 0;
            inSlice_ = true;
            int ran = cpu_.execute(budget);
            inSlice_ = false;
            // An ended slice stops short of its budget, but never before its first instruction.
            ASSERT_GE(ran, sliceShortened_ ? 1 : budget) << "slice " << slice;
            ASSERT_LE(ran, budget + taken_ + kMaxOverrun) << "slice " << slice;
            ASSERT_GE(lowestCyclesRun_, 0) << "slice " << slice;
            ASSERT_LE(highestCyclesRun_, budget + taken_ + kMaxOverrun) << "slice " << slice;
            highestCyclesRun_ = 0;
            // The status register's unimplemented bits always read as zero.
            ASSERT_EQ(cpu_.registers().sr & ~0xA71Fu, 0u) << "slice " << slice;
        }
    }

    // The programmer-visible state and a hash of the memory.
    std::vector<uint64_t> fingerprint() const {
        Registers regs = cpu_.registers();
        std::vector<uint64_t> print(regs.d.begin(), regs.d.end());
        print.insert(print.end(), regs.a.begin(), regs.a.end());
        print.insert(print.end(), {regs.usp, regs.ssp, regs.pc, regs.sr, cpu_.stopped()});
        uint64_t hash = 0xCBF29CE484222325ull;
        for (uint8_t byte : bus_.ram()) hash = (hash ^ byte) * 0x100000001B3ull;
        print.push_back(hash);
        return print;
    }

private:
    void shakeBetweenSlices() {
        switch (rng_() % 16) {
            case 0:
                cpu_.setInterruptLevel(static_cast<int>(rng_() % 8));
                break;
            case 1:
                randomRegisters();
                break;
            case 2:
                cpu_.pulseReset();
                break;
            case 3:
                bus_.poke16(static_cast<uint32_t>(rng_()), static_cast<uint16_t>(rng_()));
                break;
            case 4:
                cpu_.setOptions({.addressErrors = (rng_() & 1) != 0, .busErrors = busErrors_});
                break;
            default:
                break;
        }
    }

    void randomRegisters() {
        Registers regs;
        for (uint32_t& d : regs.d) d = static_cast<uint32_t>(rng_());
        for (uint32_t& a : regs.a) a = static_cast<uint32_t>(rng_());
        regs.usp = static_cast<uint32_t>(rng_());
        regs.ssp = static_cast<uint32_t>(rng_());
        regs.pc = static_cast<uint32_t>(rng_());
        regs.sr = static_cast<uint16_t>(rng_());
        cpu_.setRegisters(regs);
    }

    void onAccess(const Access& access) {
        if (!inSlice_) return;  // a reset between slices
        int cycles = cpu_.cyclesRun();
        if (cycles < lowestCyclesRun_) lowestCyclesRun_ = cycles;
        if (cycles > highestCyclesRun_) highestCyclesRun_ = cycles;
        if (busErrors_ && (access.address & 0xFFFFFF) >= kBusErrorBase) cpu_.signalBusError();
        switch (hookRng_() % 4096) {
            case 0:
                cpu_.endTimeslice();
                sliceShortened_ = true;
                break;
            case 1: {
                int take = static_cast<int>(hookRng_() % 300);
                cpu_.adjustRemainingCycles(-take);
                taken_ += take;
                break;
            }
            case 2:
                cpu_.setInterruptLevel(static_cast<int>(hookRng_() % 8));
                break;
            default:
                break;
        }
    }

    uint32_t ackAnswer() {
        switch (hookRng_() % 4) {
            case 0:
                return static_cast<uint32_t>(hookRng_() % 256);
            case 1:
                return 15;
            default:
                return kAutovector;
        }
    }

    std::mt19937_64 rng_;
    std::mt19937_64 hookRng_;
    bool busErrors_;
    bool inSlice_ = false;
    bool sliceShortened_ = false;
    int taken_ = 0;
    int lowestCyclesRun_ = 0;
    int highestCyclesRun_ = 0;
    FlatBus bus_{kRamSize};
    Cpu cpu_{bus_};
};

TEST(M68K_FUZZ_SUITE, RandomProgramsRunSafelyWithAndWithoutAddressAndBusErrors) {
    for (uint64_t seed = 1; seed <= M68K_FUZZ_SEEDS; ++seed) {
        bool addressErrors = seed & 1;
        bool busErrors = seed & 2;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " address errors " << addressErrors << " bus errors "
                                        << busErrors);
        RandomProgram program(seed, addressErrors, busErrors);
        program.run(M68K_FUZZ_SLICES);
        if (HasFatalFailure()) return;
    }
}

TEST(M68K_FUZZ_SUITE, RandomProgramsGiveTheSameResultAloneAndInterleavedWithAnotherCore) {
    for (uint64_t seed = 100; seed < 104; ++seed) {
        SCOPED_TRACE(seed);
        RandomProgram alone(seed, seed & 1, false);
        alone.run(M68K_FUZZ_SLICES);
        RandomProgram first(seed, seed & 1, false);
        RandomProgram second(seed + 1000, true, true);
        for (int round = 0; round < 4; ++round) {
            first.run(M68K_FUZZ_SLICES / 4);
            second.run(M68K_FUZZ_SLICES / 4);
        }
        if (HasFatalFailure()) return;
        EXPECT_EQ(first.fingerprint(), alone.fingerprint());
    }
}

}  // namespace
}  // namespace m68k::test
