/*
 * Writes a list of disk jobs into RAM, runs frames until the done word reads 1 or the frame limit
 * is reached, and reads a job's result back from the last word of its 16-byte record. The frame
 * clock is a scheduler event that ends a frame and then schedules itself again.
 */
#include "machine/tests/kit/storage_jobs.hpp"

namespace x68k::test {

namespace {

constexpr uint32_t kJobBytes = 16;

void endFrame(void* context, int32_t, int32_t slot) {
    auto& machine = *static_cast<Machine*>(context);
    machine.endFrame();
    machine.scheduler().schedule(slot, machine.scheduler().currentTime() + kTestFramePs, 0);
}

}  // namespace

// Cylinder 2, head 1, record 3 gives 0x00020103.
uint32_t floppyBlock(int cylinder, int head, int record) {
    return static_cast<uint32_t>(cylinder << 16 | head << 8 | record);
}

void writeJobs(Bus& bus, const std::vector<DiskJob>& jobs) {
    uint32_t at = kJobsAddress;
    for (const DiskJob& job : jobs) {
        bus.write16(at, static_cast<uint16_t>(job.kind));
        bus.write16(at + 2, job.unit);
        bus.write32(at + 4, job.block);
        bus.write16(at + 8, job.count);
        bus.write32(at + 10, job.buffer);
        // Marks the result word, so that jobResult can tell a job that has not reported from one
        // that has.
        bus.write16(at + 14, 0xEEEE);
        at += kJobBytes;
    }
    // Closes the list; an empty vector leaves just this word.
    bus.write16(at, static_cast<uint16_t>(JobKind::End));
    bus.write16(kJobsDoneAddress, 0);
}

uint16_t jobResult(Bus& bus, std::size_t job) {
    return bus.read16(kJobsAddress + kJobBytes * static_cast<uint32_t>(job) + 14);
}

bool jobsDone(Bus& bus) {
    return bus.read16(kJobsDoneAddress) == 1;
}

void installFrameClock(Machine& machine) {
    const int32_t slot = machine.scheduler().addSlot(&endFrame, &machine);
    machine.scheduler().schedule(slot, machine.scheduler().currentTime() + kTestFramePs, 0);
}

int runJobs(Machine& machine, int maxFrames) {
    int frames = 0;
    while (frames < maxFrames && !jobsDone(machine.bus())) {
        FrameResult result{};
        machine.runFrame(result);
        ++frames;
    }
    return frames;
}

}  // namespace x68k::test
