// Disk throughput of the machine as software sees it: the storage stand-in IPL ROM reads sectors by DMA through
// the SASI controller and through the SCSI board's SPC, each sector opening, seeking and closing the image file
// on the host's disk, and reads a whole 2HD floppy through the floppy controller and DMAC channel 0. Each run
// prints emulated and wall time and a checksum of the bytes that arrived in emulated RAM, which must equal the
// checksum of the image bytes it read.
//
// usage: storage_bench [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "machine/tests/kit/floppy_builders.hpp"
#include "machine/tests/kit/standin_roms.hpp"
#include "machine/tests/kit/storage_jobs.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using x68k::test::DiskJob;
using x68k::test::JobKind;

// Each job list reads to this one address in emulated RAM, so a run overwrites what the run before
// it left there.
constexpr uint32_t kBuffer = 0x10000;
constexpr uint16_t kSasiSectorsPerJob = 255;
constexpr uint16_t kScsiBlocksPerJob = 127;
// Enough jobs that the frame-long granularity of the emulated time stays small.
constexpr int kJobsPerRound = 24;

// The host's file callbacks over stdio, as a desktop host would give them.
void* openFile(const char* path, int create) {
    // "w+b" creates the file or empties an existing one, so it is used only when the caller asks
    // for creation.
    if (create) return std::fopen(path, "w+b");
    // Read and write access is tried first without truncating; an image that can't be opened for
    // writing still opens read-only.
    std::FILE* f = std::fopen(path, "r+b");
    return f ? f : std::fopen(path, "rb");
}
int closeFile(void* h) {
    return std::fclose(static_cast<std::FILE*>(h));
}
int32_t readFile(void* h, void* buffer, int32_t n) {
    // With an element size of 1, fread returns a byte count, so a read that meets the end of the
    // file reports the shorter length.
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(n), static_cast<std::FILE*>(h)));
}
int32_t writeFile(void* h, const void* buffer, int32_t n) {
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(n), static_cast<std::FILE*>(h)));
}
int64_t seekFile(void* h, int64_t offset, int32_t whence) {
    auto* f = static_cast<std::FILE*>(h);
    // fseeko and ftello take off_t offsets, which the 3 GiB SCSI image needs. Any whence other
    // than 0 or 1 seeks from the end, and success returns the new absolute position.
    if (fseeko(f, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END) != 0) return -1;
    return ftello(f);
}
void logLine(const char* text) {
    std::fprintf(stderr, "[x68k] %s\n", text);
}
// The steady clock never runs backwards, but its epoch is arbitrary, so only differences between
// two readings mean anything.
uint64_t clockUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// The entries are positional and must keep the member order of HostCallbacks; nullptr marks a
// callback that this host does not supply.
const x68k::HostCallbacks kHost{&openFile, &closeFile, &readFile, &writeFile, &seekFile, nullptr, nullptr,
                                nullptr,   &logLine,   &clockUs,  nullptr,    nullptr,   nullptr, nullptr};

void writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// The product alone repeats every 256 bytes, because only its low byte is kept. The shifted term
// changes every 2048 bytes: offset 0 gives 0, while offset 2048 gives 0 from the product and 1
// from the shift, so 1.
uint8_t diskByte(uint64_t offset) {
    return static_cast<uint8_t>(offset * 29 ^ offset >> 11);
}

// A sparse image of size bytes whose first data bytes follow diskByte.
void writeHardDisk(const std::string& path, uint64_t size, uint32_t dataBytes) {
    std::vector<uint8_t> data(dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i) data[i] = diskByte(i);
    writeWhole(path, data);
    // truncate extends the file past the written data without writing the rest, which then reads
    // as zeros.
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::perror(path.c_str());
}

uint64_t checksum(const uint8_t* bytes, std::size_t n) {
    uint64_t sum = 0xCBF29CE484222325ull;
    // FNV-1a: the xor comes before the multiplication, so the sum depends on the order of the
    // bytes as well as their values.
    for (std::size_t i = 0; i < n; ++i) sum = (sum ^ bytes[i]) * 0x100000001B3ull;
    return sum;
}

uint64_t ramChecksum(x68k::Bus& bus, uint32_t address, uint32_t n) {
    std::vector<uint8_t> bytes(n);
    // The bytes come through the emulated bus, after the run's timing has ended, so this copy does
    // not count in the wall time.
    for (uint32_t i = 0; i < n; ++i) bytes[i] = bus.read8(address + i);
    return checksum(bytes.data(), n);
}

struct Run {
    double wallSeconds;
    double emulatedSeconds;
};

Run runJobs(x68k::Machine& machine, const std::vector<DiskJob>& jobs) {
    // The job list goes into emulated memory before either clock is read, which keeps its cost out
    // of both figures.
    x68k::test::writeJobs(machine.bus(), jobs);
    const uint64_t startPs = machine.scheduler().now();
    const auto start = Clock::now();
    x68k::test::runJobs(machine, 100'000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!x68k::test::jobsDone(machine.bus())) {
        std::fprintf(stderr, "the disk jobs did not finish\n");
        std::exit(1);
    }
    // The scheduler counts picoseconds and keeps running from one run to the next, hence the
    // difference and the division by 1e12.
    return {wall, static_cast<double>(machine.scheduler().now() - startPs) / 1e12};
}

void report(const char* what, uint32_t units, const Run& r, uint64_t got, uint64_t expected) {
    std::printf(
        "%-6s %6u sectors  wall %7.3f s %10.0f sectors/s  emulated %7.3f s %9.0f sectors/s  checksum %016llx %s\n",
        what, units, r.wallSeconds, units / r.wallSeconds, r.emulatedSeconds, units / r.emulatedSeconds,
        static_cast<unsigned long long>(got), got == expected ? "ok" : "WRONG");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max raises that to one round; without an
    // argument there are three.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/tavro_storage_bench_XXXXXX";
    const char* folderPath = mkdtemp(folderTemplate);
    if (!folderPath) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderPath;
    writeWhole(folder + "/iplrom.dat", x68k::test::storageIplRom());
    writeWhole(folder + "/cgrom.dat", x68k::test::characterRomImage());
    writeWhole(folder + "/scsiexrom.dat", std::vector<uint8_t>(8192, 0));
    const std::vector<uint8_t> floppy = x68k::test::raw2hdImage();
    writeWhole(folder + "/disk.xdf", floppy);
    // 255 sectors of 256 bytes make 65280 bytes; the SCSI job's 127 blocks of 512 make 65024.
    const uint32_t sasiBytes = kSasiSectorsPerJob * 256u;
    const uint32_t scsiBytes = kScsiBlocksPerJob * 512u;
    writeHardDisk(folder + "/sasi.hdf", 40ull << 20, sasiBytes);
    writeHardDisk(folder + "/scsi.hds", 3ull << 30, scsiBytes);  // past 2 GiB
    // Both hard disk images start with the same pattern, so one buffer of the larger size serves
    // both, each checksum taking its own length.
    std::vector<uint8_t> expected(std::max(sasiBytes, scsiBytes));
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = diskByte(i);

    x68k::Machine& machine = x68k::Machine::instance();
    machine.setCpuMhz(10);
    if (!machine.init(&kHost, folder.c_str(), nullptr)) {
        std::fprintf(stderr, "machine set-up failed\n");
        return 1;
    }
    x68k::test::installFrameClock(machine);
    machine.mediaManager().insertFloppy(0, (folder + "/disk.xdf").c_str());
    machine.mediaManager().setHardDisk(0, (folder + "/sasi.hdf").c_str());
    machine.setScsiImage(1, (folder + "/scsi.hds").c_str());

    // The parentheses matter: they make kJobsPerRound copies of one job. Every copy reads the same
    // sectors to the same buffer, so the buffer holds one job's data at the end, not 24.
    const std::vector<DiskJob> sasi(kJobsPerRound, {JobKind::SasiRead, 0, 0, kSasiSectorsPerJob, kBuffer});
    const std::vector<DiskJob> scsi(kJobsPerRound, {JobKind::ScsiRead, 1, 0, kScsiBlocksPerJob, kBuffer});
    const std::vector<DiskJob> disk{{JobKind::FloppyReadDisk, 0, 0, 0, kBuffer}};
    const auto floppyBytes = static_cast<uint32_t>(floppy.size());
    for (int round = 0; round < rounds; ++round) {
        const Run sasiRun = runJobs(machine, sasi);
        // The checksum has to be taken before the next run, which reuses the buffer. The sector
        // count covers all jobs, 24 * 255 = 6120, while the checksum covers the bytes of one.
        report("SASI", kJobsPerRound * kSasiSectorsPerJob, sasiRun, ramChecksum(machine.bus(), kBuffer, sasiBytes),
               checksum(expected.data(), sasiBytes));
        const Run scsiRun = runJobs(machine, scsi);
        report("SCSI", kJobsPerRound * kScsiBlocksPerJob, scsiRun, ramChecksum(machine.bus(), kBuffer, scsiBytes),
               checksum(expected.data(), scsiBytes));
        const Run diskRun = runJobs(machine, disk);
        report("2HD", 1232, diskRun, ramChecksum(machine.bus(), kBuffer, floppyBytes),
               checksum(floppy.data(), floppy.size()));
    }
    // rmdir removes only an empty folder, so the files go first. The list also names sram.dat and
    // config, which main does not write itself; the result of remove is ignored, so an absent file
    // does not stop the clean-up.
    for (const char* name :
         {"iplrom.dat", "cgrom.dat", "scsiexrom.dat", "disk.xdf", "sasi.hdf", "scsi.hds", "sram.dat", "config"}) {
        std::remove((folder + "/" + name).c_str());
    }
    rmdir(folder.c_str());
    return 0;
}
