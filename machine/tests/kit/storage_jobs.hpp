#pragma once
// Driving the storage stand-in IPL ROM (programs/storage_ipl.s): the disk jobs it runs, written into RAM before
// the first frame, and their results read back. Until the CRT controller ends frames, a scheduler event of the
// test's own ends one every 1/60 s.

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"

namespace x68k::test {

enum class JobKind : uint16_t {
    End = 0,
    FloppyRead = 1,
    FloppyWrite = 2,
    SasiRead = 3,
    SasiWrite = 4,
    ScsiRead = 5,
    ScsiWrite = 6,
    FloppyReadDisk = 7,
};

struct DiskJob {
    JobKind kind;
    uint16_t unit;    // drive, SASI target or SCSI ID
    uint32_t block;   // floppy: cylinder << 16 | head << 8 | first record
    uint16_t count;   // sectors or blocks
    uint32_t buffer;  // RAM address
};

inline constexpr uint32_t kJobsAddress = 0x500;
inline constexpr uint32_t kJobsDoneAddress = 0x4FE;
inline constexpr uint64_t kTestFramePs = 16'666'667'000;

uint32_t floppyBlock(int cylinder, int head, int record);
void writeJobs(Bus& bus, const std::vector<DiskJob>& jobs);
uint16_t jobResult(Bus& bus, std::size_t job);
bool jobsDone(Bus& bus);
// Ends a frame every kTestFramePs through a slot of its own; call after init.
void installFrameClock(Machine& machine);
// Runs frames until the done flag or maxFrames; the frames run.
int runJobs(Machine& machine, int maxFrames);

}  // namespace x68k::test
