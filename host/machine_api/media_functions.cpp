/*
 * Turns the host's flat disk calls into calls on the machine's media manager. Drive, unit and ID
 * numbers are checked here first, so an out-of-range one never reaches the manager; the wait mode
 * is passed on unchecked. SCSI images are set through the machine itself, while their paths are
 * read from the manager.
 */
#include <cstring>

#include "host/machine_api/machine_functions.hpp"

namespace {

constexpr uint32_t kDriveControl = 0xE94005;
constexpr uint8_t kEjectCommand = 0x20;
constexpr int32_t kMaxScsiId = 6;

x68k::MediaManager& media() {
    return x68k::Machine::instance().mediaManager();
}

bool valid_drive(int32_t drive) {
    return drive == 0 || drive == 1;
}

}  // namespace

int32_t x68k_insert_fd(int32_t drive, const char* path) {
    if (!valid_drive(drive)) return -1;
    return media().insertFloppy(drive, path);
}

void x68k_queue_fd(int32_t drive, const char* path) {
    if (valid_drive(drive)) media().queueFloppy(drive, path);
}

int32_t x68k_take_queued_fd(int32_t* drive, char* buffer, std::size_t length) {
    // The drive lands in a local first, so the caller may pass a null pointer and keeps its own
    // value when nothing is queued.
    int taken = 0;
    if (!media().takeQueuedFloppy(&taken, buffer, length)) return 0;
    if (drive) *drive = taken;
    return 1;
}

const char* x68k_fd_ejected_path(int32_t drive) {
    return valid_drive(drive) ? media().ejectedPath(drive).c_str() : "";
}

const char* x68k_fd_image_path(int32_t drive) {
    return valid_drive(drive) ? media().drivePath(drive).c_str() : nullptr;
}

const char* x68k_fd_path(int32_t drive) {
    return x68k_fd_image_path(drive);
}

int32_t x68k_fd_inserted(int32_t drive) {
    return valid_drive(drive) && media().hasDisk(drive) ? 1 : 0;
}

int32_t x68k_patch_boot_sector(int32_t drive, uint8_t byte) {
    return valid_drive(drive) && media().patchBootSector(drive, byte) ? 1 : 0;
}

void x68k_fd_eject_request(int32_t drive) {
    if (!valid_drive(drive)) return;
    x68k::Bus& bus = x68k::Machine::instance().bus();
    // The first write names the drive by a bit, 0x01 for drive 0 and 0x02 for drive 1; the eject
    // command 0x20 carries neither bit, so it has to come second.
    bus.write8(kDriveControl, static_cast<uint8_t>(1 << drive));
    bus.write8(kDriveControl, kEjectCommand);
}

void x68k_set_fd_wait(int32_t mode) {
    x68k::Machine::instance().fdc().setWaitMode(mode);
}

int32_t x68k_set_hd(int32_t unit, const char* path) {
    if (unit != 0 && unit != 1) return -1;
    return media().setHardDisk(unit, path);
}

const char* x68k_hd_path(int32_t unit) {
    return unit == 0 || unit == 1 ? media().hardDiskPath(unit).c_str() : nullptr;
}

int32_t x68k_set_scsi(int32_t id, const char* path) {
    if (id < 0 || id > kMaxScsiId) return -1;
    return x68k::Machine::instance().setScsiImage(id, path);
}

const char* x68k_scsi_path(int32_t id) {
    return id >= 0 && id <= kMaxScsiId ? media().scsiPath(id).c_str() : nullptr;
}
