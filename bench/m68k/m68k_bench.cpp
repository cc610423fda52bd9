// m68k_bench FILE CYCLES SLICE: runs a flat 68000 binary (reset vectors at address 0) in 16 MiB of flat RAM for
// CYCLES emulated cycles, in execute calls of SLICE cycles, and prints the emulated clock rate it reached.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "cores/m68k/cpu.hpp"

namespace {

// Times the 68000 core on its own: main checks the arguments, copies the image into RAM, resets
// the core and calls execute until the cycle budget is spent. The core reaches memory through
// FlatRam, which keeps bytes in big-endian order and reduces addresses to 24 bits. The image must
// be loaded before pulseReset, because the reset vectors come from it. The clock covers the
// execute loop alone, not loading or reset.
constexpr uint32_t kRamSize = 1u << 24;
constexpr uint32_t kMask = kRamSize - 1;

// Flat RAM covering the whole 24-bit space; accesses that run past the top wrap to address 0.
class FlatRam final : public m68k::Bus {
public:
    // The vector starts zeroed, so RAM beyond the end of the image reads as 0.
    FlatRam() : ram_(kRamSize) {}

    uint8_t read8(uint32_t address) override { return ram_[address & kMask]; }
    uint16_t read16(uint32_t address) override {
        address &= kMask;
        // At 0xFFFFFF the low byte comes from address 0; the two-byte memcpy below would run past
        // the vector.
        if (address > kMask - 1) return static_cast<uint16_t>(ram_[address] << 8 | ram_[0]);
        uint16_t value;
        std::memcpy(&value, &ram_[address], sizeof value);
        // The swap relies on a little-endian host: bytes 12 34 load as 0x3412 and become 0x1234.
        return __builtin_bswap16(value);
    }
    uint32_t read32(uint32_t address) override {
        address &= kMask;
        // For 0xFFFFFE the second read16 gets 0x1000000 and masks it to 0; for 0xFFFFFD it gets
        // 0xFFFFFF and wraps inside read16.
        if (address > kMask - 3) return static_cast<uint32_t>(read16(address)) << 16 | read16(address + 2);
        uint32_t value;
        std::memcpy(&value, &ram_[address], sizeof value);
        return __builtin_bswap32(value);
    }
    void write8(uint32_t address, uint8_t value) override { ram_[address & kMask] = value; }
    void write16(uint32_t address, uint16_t value) override {
        address &= kMask;
        ram_[address] = static_cast<uint8_t>(value >> 8);
        ram_[(address + 1) & kMask] = static_cast<uint8_t>(value);
    }
    void write32(uint32_t address, uint32_t value) override {
        address &= kMask;
        if (address > kMask - 3) {
            write16(address, static_cast<uint16_t>(value >> 16));
            write16(address + 2, static_cast<uint16_t>(value));
            return;
        }
        value = __builtin_bswap32(value);
        std::memcpy(&ram_[address], &value, sizeof value);
    }
    uint32_t interruptAck(int) override { return m68k::kAutovector; }

    bool load(const char* path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Checked before the copy, so a refused file leaves RAM untouched; exactly 16 MiB still
        // fits.
        if (file.bad() || bytes.empty() || bytes.size() > ram_.size()) return false;
        std::memcpy(ram_.data(), bytes.data(), bytes.size());
        return true;
    }

private:
    std::vector<uint8_t> ram_;
};

std::optional<long long> parsePositive(const char* text, long long limit) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    // The *end test refuses trailing text such as "10k".
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > limit) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: m68k_bench FILE CYCLES SLICE\n");
        return 2;
    }
    std::optional<long long> cycles = parsePositive(argv[2], 1'000'000'000'000'000LL);
    // The limit, 1073741823, keeps the later cast to int lossless.
    std::optional<long long> slice = parsePositive(argv[3], std::numeric_limits<int>::max() / 2);
    if (!cycles || !slice) {
        std::fprintf(stderr, "m68k_bench: CYCLES and SLICE must be positive whole numbers\n");
        return 2;
    }
    FlatRam ram;
    if (!ram.load(argv[1])) {
        std::fprintf(stderr, "m68k_bench: cannot load %s (a flat binary of at most 16 MiB)\n", argv[1]);
        return 1;
    }

    m68k::Cpu cpu(ram);
    cpu.initialise();
    cpu.setType(m68k::CpuType::M68000);
    cpu.pulseReset();

    const int sliceCycles = static_cast<int>(*slice);
    // Counts the cycles execute reports, so it can pass the request: if each call returns 30, a
    // budget of 100 ends at 120.
    long long run = 0;
    auto start = std::chrono::steady_clock::now();
    while (run < *cycles) run += cpu.execute(sliceCycles);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("core: %s\n", m68k::Cpu::name());
    std::printf("cycles: %lld in slices of %d\n", run, sliceCycles);
    std::printf("wall time: %.3f s\n", seconds);
    std::printf("emulated MHz: %.1f\n", seconds > 0 ? static_cast<double>(run) / seconds / 1e6 : 0.0);
    // The figures are already printed here, so a caller must check the exit status.
    if (cpu.stopped()) {
        // The workload never stops on its own: a stop means it took an exception, and the figure is void.
        std::fprintf(stderr, "m68k_bench: the program stopped; the figure above does not measure it\n");
        return 1;
    }
    return 0;
}
