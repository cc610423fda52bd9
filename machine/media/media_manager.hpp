#pragma once
// The drives' floppy image stores and the record of which image files the machine uses: it loads floppy images,
// writes changed ones back once the disk has been idle for two seconds, handles disks that the emulated software
// ejects, queues paths for the host, and keeps the machine's "config" file.

#include <array>
#include <cstdint>
#include <string>

#include "machine/host_face/data_folder.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/media/floppy_image.hpp"
#include "machine/media/machine_config.hpp"
#include "machine/storage/fdc.hpp"

namespace x68k {

// The host's MIDI volume in dB, which the config file keeps for it; either may be null.
struct MidiVolumeAccess {
    int32_t (*get)() = nullptr;
    void (*set)(int32_t db) = nullptr;
};

class MediaManager {
public:
    static constexpr int kDrives = MachineConfig::kFloppyDrives;
    static constexpr std::size_t kMaxPath = 299;

    // Every path and queue cleared, both stores emptied, both drives reported empty to the controller.
    void setup(const HostCallbacks* host, DataFolder* dataFolder, Fdc* fdc);
    void setMidiVolumeAccess(const MidiVolumeAccess& access) { midiVolume_ = access; }

    // Loads path into the drive (null ejects); 0, or -1 for a bad drive, path or image, or when the disk in the
    // drive has changes that cannot be written (it then stays in, see takeKeptDisk).
    int insertFloppy(int drive, const char* path);
    // A drive whose disk stayed in at an eject because its changes could not be written, with that disk's path;
    // each such eject is reported once. False when there is none.
    bool takeKeptDisk(int* drive, std::string* path);
    // The disk holds changes that have not reached its file.
    bool hasUnsavedChanges(int drive) const;
    void queueFloppy(int drive, const char* path);
    // The older queued path and its drive; false when none is queued.
    bool takeQueuedFloppy(int* drive, char* buffer, std::size_t length);
    // The controller's eject command.
    void ejectedBySoftware(int drive);
    // From the reset button: disks the software ejected go back in.
    void reinsertEjected();
    // Writes value into the first data byte of cylinder 0, head 0, record 1.
    bool patchBootSector(int drive, uint8_t value);

    int setHardDisk(int unit, const char* path);
    int setScsiPath(int id, const char* path);

    // The persistence step at host time nowUs.
    void writeBack(uint64_t nowUs);
    void loadConfig();
    // Off: loadConfig only records the config file's floppy paths, for a host whose own stored slots fill the
    // drives at start; the file then follows the drives as they are. On by default; setup keeps it.
    void setConfigFloppiesInserted(bool on) { configFloppiesInserted_ = on; }
    bool saveConfig();

    const std::string& drivePath(int drive) const { return drivePath_[index(drive)]; }
    const std::string& ejectedPath(int drive) const { return ejectedPath_[index(drive)]; }
    const std::string& hardDiskPath(int unit) const { return hardDiskPath_[static_cast<std::size_t>(unit & 15)]; }
    const std::string& scsiPath(int id) const { return scsiPath_[static_cast<std::size_t>(id % 7)]; }
    const std::string& startDir() const { return startDir_; }
    FloppyImage& store(int drive) { return stores_[index(drive)]; }
    bool hasDisk(int drive) const { return !stores_[index(drive)].empty(); }

private:
    static std::size_t index(int drive) { return static_cast<std::size_t>(drive & 1); }
    static bool storable(const char* path);
    bool writeBackDrive(int drive);
    bool writeBackBeforeLeaving(int drive);
    void forgetRemembered(int drive);
    bool loadImage(int drive, const char* path);
    void emptyDrive(int drive);
    bool& driveDirty(int drive);
    uint64_t& driveTime(int drive);
    void log(const std::string& line) const;

    const HostCallbacks* host_ = nullptr;
    DataFolder* dataFolder_ = nullptr;
    Fdc* fdc_ = nullptr;
    MidiVolumeAccess midiVolume_;
    std::array<FloppyImage, kDrives> stores_{};
    std::array<std::string, kDrives> drivePath_;
    std::array<std::string, kDrives> savedDrivePath_;
    bool configFloppiesInserted_ = true;
    std::array<std::string, kDrives> ejectedPath_;
    // The config file's image for a drive whose insert of it failed, until the drive takes another or is emptied.
    std::array<std::string, kDrives> rememberedPath_;
    std::array<bool, kDrives> keptDisk_{};
    bool configChanged_ = false;
    std::array<uint32_t, kDrives> seenWrites_{};
    std::array<std::string, kDrives> queuedPath_;
    std::array<int32_t, kDrives> queueSeq_{};
    int32_t queueCounter_ = 0;
    std::string startDir_;
    std::array<std::string, MachineConfig::kHardDiskUnits> hardDiskPath_;
    std::array<std::string, MachineConfig::kScsiIds> scsiPath_;
    std::array<uint8_t, FloppyImage::kMaxBytes> loadBuffer_{};
};

}  // namespace x68k
