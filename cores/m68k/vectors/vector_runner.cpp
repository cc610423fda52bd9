// m68k_vectors DIR [--verbose] [--filter TEXT]: runs every single-step vector file of DIR through the core, one
// instruction per case with address and bus errors enabled, and compares registers, SR, the prefetch queue,
// memory and the cycle count. Every case without an address error runs a second time with both options off,
// which selects the instruction bodies built without the checks: a case passes only when both runs match. A
// DIR without vector files ends the run with status 77, skipped.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cores/m68k/cpu.hpp"
#include "cores/m68k/vectors/vector_file.hpp"

namespace {

using m68k::vectors::MemoryWord;
using m68k::vectors::ProcessorState;
using m68k::vectors::VectorCase;

// 16 MiB of byte memory; the case's words are loaded before and cleared after each run.
class TestBus : public m68k::Bus {
public:
    TestBus() : memory_(1u << 24, 0) {}
    uint8_t read8(uint32_t address) override { return memory_[address & kMask]; }
    // Both byte addresses are masked, so a word at 0xFFFFFF takes its low byte from address 0, and
    // an odd address simply reads two neighbouring bytes.
    uint16_t read16(uint32_t address) override {
        return static_cast<uint16_t>(memory_[address & kMask] << 8 | memory_[(address + 1) & kMask]);
    }
    uint32_t read32(uint32_t address) override {
        return static_cast<uint32_t>(read16(address)) << 16 | read16(address + 2);
    }
    // The wider writes go through here as well, so touched_ lists each byte the core stores, with
    // repeats when it is written twice.
    void write8(uint32_t address, uint8_t value) override {
        memory_[address & kMask] = value;
        touched_.push_back(address & kMask);
    }
    void write16(uint32_t address, uint16_t value) override {
        write8(address, static_cast<uint8_t>(value >> 8));
        write8(address + 1, static_cast<uint8_t>(value));
    }
    void write32(uint32_t address, uint32_t value) override {
        write16(address, static_cast<uint16_t>(value >> 16));
        write16(address + 2, static_cast<uint16_t>(value));
    }
    uint32_t interruptAck(int) override { return m68k::kAutovector; }

    // These bytes are not entered in touched_; clear() has to be given the same words to remove
    // them.
    void load(const std::vector<MemoryWord>& words) {
        for (const MemoryWord& w : words) {
            memory_[w.address & kMask] = static_cast<uint8_t>(w.value >> 8);
            memory_[(w.address + 1) & kMask] = static_cast<uint8_t>(w.value);
        }
    }
    uint16_t word(uint32_t address) const {
        return static_cast<uint16_t>(memory_[address & kMask] << 8 | memory_[(address + 1) & kMask]);
    }
    // Zeroes the listed words and the bytes the core wrote, which returns memory to its initial
    // state with a few stores instead of a 16 MiB fill.
    void clear(const std::vector<MemoryWord>& words) {
        for (const MemoryWord& w : words) {
            memory_[w.address & kMask] = 0;
            memory_[(w.address + 1) & kMask] = 0;
        }
        for (uint32_t a : touched_) memory_[a] = 0;
        touched_.clear();
    }

private:
    static constexpr uint32_t kMask = 0xFFFFFF;
    std::vector<uint8_t> memory_;
    std::vector<uint32_t> touched_;
};

struct Differences {
    std::string text;
    void check(const char* what, uint32_t expected, uint32_t actual) {
        if (expected == actual) return;
        char line[96];
        std::snprintf(line, sizeof line, " %s=%08X(want %08X)", what, actual, expected);
        text += line;
    }
};

// Runs one instruction from the case's initial state and returns the differences as text, empty
// for a match. The bus must be all zero on entry and is so again on return, since the next run
// shares it.
std::string runCase(TestBus& bus, const VectorCase& v, bool checked) {
    const ProcessorState& in = v.initial;
    bus.load(in.memory);
    m68k::Cpu cpu(bus);
    cpu.initialise();
    cpu.setType(m68k::CpuType::M68000);
    cpu.setOptions({.addressErrors = checked, .busErrors = checked});
    m68k::Registers r;
    for (int i = 0; i < 8; ++i) r.d[static_cast<size_t>(i)] = in.d[i];
    for (int i = 0; i < 7; ++i) r.a[static_cast<size_t>(i)] = in.a[i];
    r.usp = in.usp;
    r.ssp = in.ssp;
    // A7 is whichever stack pointer the S bit, 0x2000, selects; the case stores both pointers but
    // no A7.
    r.a[7] = (in.sr & 0x2000) ? in.ssp : in.usp;
    r.sr = static_cast<uint16_t>(in.sr);
    // The recorded pc is the address of the next prefetch, two words past the opcode already
    // queued: 0xC00 there means the instruction sits at 0xBFC.
    r.pc = in.pc - 4;
    cpu.setRegisters(r);
    cpu.setPipeline({in.pc, static_cast<uint16_t>(in.prefetch[0]), static_cast<uint16_t>(in.prefetch[1])});
    // One cycle of budget is enough for one instruction: the slice finishes what it started and
    // then finds its budget spent. The return value is that instruction's full cycle count.
    int cycles = cpu.execute(1);

    const ProcessorState& out = v.final;
    m68k::Registers got = cpu.registers();
    m68k::Cpu::Pipeline pipe = cpu.pipeline();
    Differences diff;
    static const char* const kDNames[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"};
    static const char* const kANames[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (int i = 0; i < 8; ++i) diff.check(kDNames[i], out.d[i], got.d[static_cast<size_t>(i)]);
    for (int i = 0; i < 7; ++i) diff.check(kANames[i], out.a[i], got.a[static_cast<size_t>(i)]);
    diff.check("usp", out.usp, got.usp);
    diff.check("ssp", out.ssp, got.ssp);
    diff.check("sr", out.sr, got.sr);
    // Compared with the fetch address and not with the pc register, because the case records pc
    // ahead of the queue.
    diff.check("pc", out.pc, pipe.fetchAddress);
    diff.check("ir", out.prefetch[0], pipe.ir);
    diff.check("irc", out.prefetch[1], pipe.irc);
    diff.check("cycles", v.cycles, static_cast<uint32_t>(cycles));
    for (const MemoryWord& w : out.memory) {
        char what[32];
        std::snprintf(what, sizeof what, "[%06X]", w.address & 0xFFFFFF);
        diff.check(what, w.value, bus.word(w.address));
    }
    // Clearing has to wait until the comparison above has read the bus.
    bus.clear(in.memory);
    bus.clear(out.memory);
    return diff.text;
}

// The exit status of a run that found nothing to check.
constexpr int kSkipped = 77;

}  // namespace

// Returns 0 when nothing failed, 1 when a case or file did, 2 for a missing directory argument and
// kSkipped when the directory yields no vector files.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: m68k_vectors DIR [--verbose] [--filter TEXT]\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    bool verbose = false;
    std::string filter;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--verbose")
            verbose = true;
        else if (arg == "--filter" && i + 1 < argc)
            filter = argv[++i];
    }

    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty range and sets ec,
    // where the plain constructor would throw.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".bin") files.push_back(entry.path());
    if (ec || files.empty()) {
        // A checkout away from the shared test data has nothing to run: ctest reports the case as skipped.
        std::printf("m68k_vectors: no vector files in %s\n", dir.c_str());
        return kSkipped;
    }
    // Directory order is unspecified; sorting keeps the report in the same order from run to run.
    std::sort(files.begin(), files.end());

    TestBus bus;
    long passed = 0, failed = 0;

    for (const auto& path : files) {
        std::string file = path.filename().string();
        if (!filter.empty() && file.find(filter) == std::string::npos) continue;
        m68k::vectors::VectorFile vf = m68k::vectors::readVectorFile(path.string());
        if (!vf.error.empty()) {
            std::printf("%s: unreadable (%s)\n", file.c_str(), vf.error.c_str());
            // An unreadable file counts as one failure, so the exit status becomes 1 even if the
            // cases of the other files pass.
            ++failed;
            continue;
        }
        long filePassed = 0, fileFailed = 0;
        for (const VectorCase& v : vf.cases) {
            std::string diff = runCase(bus, v, true);
            // The second run starts only after a matching first one, so a failing case reports one
            // set of differences. Address-error cases are left out because the bodies without
            // checks do not raise that exception.
            if (diff.empty() && !v.addressError) {
                diff = runCase(bus, v, false);
                if (!diff.empty()) diff = " without checks:" + diff;
            }
            if (diff.empty()) {
                ++filePassed;
                continue;
            }
            ++fileFailed;
            if (verbose) std::printf("  FAIL %s:%s\n", v.name.c_str(), diff.c_str());
        }
        std::printf("%s: %ld passed, %ld failed\n", file.c_str(), filePassed, fileFailed);
        passed += filePassed;
        failed += fileFailed;
    }
    std::printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
