/*
 * Moves floppy images between host files and two in-memory stores, and records the paths that go
 * into the config file. setup comes first, because loading, saving and ejecting work through the
 * pointers it takes. A sector write moves a store's change counter; writeBack notices this, waits
 * for an idle period and saves the image. insertFloppy and ejectedBySoftware save before the disk
 * leaves and keep it when that fails. Per drive, drivePath_ is the inserted image, savedDrivePath_
 * the path the config record last took in, ejectedPath_ one the software put out, and
 * rememberedPath_ one that failed to load.
 */
#include "machine/media/media_manager.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "machine/host_face/host_functions.hpp"

namespace x68k {

// path must not be null. 299 characters pass, 300 do not.
bool MediaManager::storable(const char* path) {
    return std::strlen(path) <= kMaxPath && fitsOnAConfigLine(path);
}

// Changes still in the stores are dropped, not saved. The MIDI volume access survives.
void MediaManager::setup(const HostCallbacks* host, DataFolder* dataFolder, Fdc* fdc) {
    host_ = host;
    dataFolder_ = dataFolder;
    fdc_ = fdc;
    for (int d = 0; d < kDrives; ++d) {
        const std::size_t i = index(d);
        stores_[i].clear();
        drivePath_[i].clear();
        savedDrivePath_[i].clear();
        ejectedPath_[i].clear();
        rememberedPath_[i].clear();
        keptDisk_[i] = false;
        queuedPath_[i].clear();
        queueSeq_[i] = 0;
        // clear does not reset the counter, so its present value, not zero, stands for "nothing
        // new written".
        seenWrites_[i] = stores_[i].changeCounter();
        fdc_->setDrive(d, nullptr);
    }
    queueCounter_ = 0;
    configChanged_ = false;
    startDir_.clear();
    for (std::string& path : hardDiskPath_) path.clear();
    for (std::string& path : scsiPath_) path.clear();
}

void MediaManager::log(const std::string& line) const {
    if (host_ && host_->log) host_->log(line.c_str());
}

bool& MediaManager::driveDirty(int drive) {
    return drive == 0 ? dataFolder_->drive0Dirty : dataFolder_->drive1Dirty;
}

uint64_t& MediaManager::driveTime(int drive) {
    return drive == 0 ? dataFolder_->drive0Time : dataFolder_->drive1Time;
}

// The whole image goes back through one create-write-close, which the host commits only when it completes.
bool MediaManager::writeBackDrive(int drive) {
    FloppyImage& image = stores_[index(drive)];
    const std::string& path = drivePath_[index(drive)];
    // Nothing to save counts as success, so an empty or unchanged disk may leave its drive.
    if (image.empty() || !image.changed() || path.empty()) return true;
    void* handle = host_->open(path.c_str(), 1);
    bool ok = false;
    if (handle) {
        const auto size = static_cast<int32_t>(image.size());
        ok = host_->write(handle, image.data(), size) == size;
        // close stands left of && so that it runs after a short write too; otherwise the handle
        // would stay open.
        ok = host_->close(handle) == 0 && ok;
    }
    if (ok) {
        image.clearChanged();
        driveDirty(drive) = false;
    } else {
        log("cannot write back fd" + std::to_string(drive) + " image " + path);
    }
    return ok;
}

// Before the image leaves the drive: when its changes cannot be written, it stays in, still dirty, so that the
// idle write-back tries again, and the host hears of the kept disk once.
bool MediaManager::writeBackBeforeLeaving(int drive) {
    if (writeBackDrive(drive)) return true;
    const std::size_t i = index(drive);
    log("fd" + std::to_string(drive) + " stays in its drive: its changes cannot be written to " + drivePath_[i]);
    driveDirty(drive) = true;
    keptDisk_[i] = true;
    return false;
}

// Drops the disk without saving, so callers write back first. The controller lets go before the
// store is cleared.
void MediaManager::emptyDrive(int drive) {
    fdc_->setDrive(drive, nullptr);
    stores_[index(drive)].clear();
    drivePath_[index(drive)].clear();
}

int MediaManager::insertFloppy(int drive, const char* path) {
    if (drive < 0 || drive >= kDrives) return -1;
    const std::size_t i = index(drive);
    if (!writeBackBeforeLeaving(drive)) return -1;
    // Any later request for the drive, even one that fails below, replaces the software-ejected
    // disk, so a reset will not bring that one back.
    if (!ejectedPath_[i].empty()) {
        ejectedPath_[i].clear();
        configChanged_ = true;
    }
    if (!path) {
        emptyDrive(drive);
        forgetRemembered(drive);
        return 0;
    }
    // A path that cannot be stored leaves the present disk in the drive, unlike a failed load,
    // which empties it.
    if (!storable(path)) return -1;
    // The controller must not hold the store while loadImage rewrites it.
    fdc_->setDrive(drive, nullptr);
    if (!loadImage(drive, path)) {
        // When the file could not be opened, the store still holds the old disk; it can be dropped
        // because it was written back above.
        emptyDrive(drive);
        // The config file's own image, missing at start (an unplugged drive, say), is still the user's choice.
        if (savedDrivePath_[i] == path) rememberedPath_[i] = path;
        return -1;
    }
    // An image the user may not change is a write-protected disk: a write-back could not replace it.
    if (!image_writable(path)) stores_[i].setWriteProtected(true);
    drivePath_[i] = path;
    forgetRemembered(drive);
    fdc_->setDrive(drive, &stores_[i]);
    return 0;
}

void MediaManager::forgetRemembered(int drive) {
    std::string& remembered = rememberedPath_[index(drive)];
    // The flag is needed because writeBack's path comparison can miss this: after a failed insert,
    // drivePath_ and savedDrivePath_ may both be empty already, and ejecting then changes neither.
    if (remembered.empty()) return;
    remembered.clear();
    configChanged_ = true;
}

// Hands out one drive per call, drive 0 first; call until false to get both.
bool MediaManager::takeKeptDisk(int* drive, std::string* path) {
    for (int d = 0; d < kDrives; ++d) {
        const std::size_t i = index(d);
        if (!keptDisk_[i]) continue;
        keptDisk_[i] = false;
        if (drive) *drive = d;
        if (path) *path = drivePath_[i];
        return true;
    }
    return false;
}

// The same three conditions under which writeBackDrive really writes, so a disk without a path
// does not count.
bool MediaManager::hasUnsavedChanges(int drive) const {
    const std::size_t i = index(drive);
    return !stores_[i].empty() && stores_[i].changed() && !drivePath_[i].empty();
}

bool MediaManager::loadImage(int drive, const char* path) {
    void* handle = host_->open(path, 0);
    if (!handle) return false;
    // The position after seeking to the end serves as the file size. It is bounded before the read
    // because loadBuffer_ holds kMaxBytes.
    const int64_t size = host_->seek(handle, 0, 2);
    bool ok = size >= 1 && size <= FloppyImage::kMaxBytes && host_->seek(handle, 0, 0) == 0 &&
              host_->read(handle, loadBuffer_.data(), static_cast<int32_t>(size)) == size;
    host_->close(handle);
    FloppyImage& image = stores_[index(drive)];
    ok = ok && image.load(std::span<const uint8_t>(loadBuffer_.data(), static_cast<std::size_t>(size)), path);
    // The counter runs on across loads. If the old disk left it at 5 while writeBack had last seen
    // 4, the new disk would look written without this.
    seenWrites_[index(drive)] = image.changeCounter();
    return ok;
}

void MediaManager::queueFloppy(int drive, const char* path) {
    if (drive < 0 || drive >= kDrives || !path || std::strlen(path) > kMaxPath) return;
    // One slot per drive: a second path replaces the first and gets a new number, which puts it
    // behind the other drive's.
    queuedPath_[index(drive)] = path;
    queueSeq_[index(drive)] = ++queueCounter_;
}

bool MediaManager::takeQueuedFloppy(int* drive, char* buffer, std::size_t length) {
    int taken = -1;
    for (int d = 0; d < kDrives; ++d) {
        const int32_t seq = queueSeq_[index(d)];
        // 0 means nothing queued. With drive 0 at 3 and drive 1 at 2, drive 1 is taken.
        if (seq != 0 && (taken < 0 || seq < queueSeq_[index(taken)])) taken = d;
    }
    if (taken < 0) return false;
    if (drive) *drive = taken;
    if (buffer && length > 0) {
        const std::string& path = queuedPath_[index(taken)];
        // A longer path is cut to fit with its terminator; 300 bytes hold the longest one that
        // queueFloppy accepts.
        const std::size_t n = std::min(path.size(), length - 1);
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
    }
    // The entry is used up even when buffer is null or the path was cut.
    queueSeq_[index(taken)] = 0;
    return true;
}

void MediaManager::ejectedBySoftware(int drive) {
    if (drive < 0 || drive >= kDrives || drivePath_[index(drive)].empty()) return;
    log("fd" + std::to_string(drive) + " ejected by the X68000 software");
    const std::size_t i = index(drive);
    if (!writeBackBeforeLeaving(drive)) {
        // The eject is undone: the controller gets the store back, with the changes still in it.
        fdc_->setDrive(drive, &stores_[i]);
        return;
    }
    ejectedPath_[i] = drivePath_[i];
    drivePath_[i].clear();
    // Cleared together with drivePath_ so that writeBack sees no path change from the eject;
    // saveConfig would write the ejected path on this drive's line anyway.
    savedDrivePath_[i].clear();
    stores_[i].clear();
}

void MediaManager::reinsertEjected() {
    for (int d = 0; d < kDrives; ++d) {
        const std::size_t i = index(d);
        if (ejectedPath_[i].empty()) continue;
        // A copy, because the member is cleared before insertFloppy reads the path. Clearing it
        // first also keeps insertFloppy from setting configChanged_.
        const std::string path = ejectedPath_[i];
        ejectedPath_[i].clear();
        // A drive that has another disk by now keeps it, and the ejected path is forgotten.
        if (fdc_->hasMedia(d) || !drivePath_[i].empty()) continue;
        if (insertFloppy(d, path.c_str()) == 0) {
            // Equal to drivePath_ again, so putting the disk back does not cause a config write.
            savedDrivePath_[i] = path;
        } else {
            // Left for the host to pick up through takeQueuedFloppy.
            queueFloppy(d, path.c_str());
        }
    }
}

bool MediaManager::patchBootSector(int drive, uint8_t value) {
    if (drive < 0 || drive >= kDrives || !hasDisk(drive)) return false;
    FloppyImage& image = stores_[index(drive)];
    if (image.sectorCount(0) == 0) return false;
    // The size code comes from the track's first entry, so the lookup works for any sector size;
    // that entry itself need not be record 1.
    const SectorEntry* e = image.findSector(0, 0, 0, 1, image.sector(0, 0).n);
    if (!e || e->size == 0) return false;
    image.data()[e->offset] = value;
    // Moves the change counter, so the patched byte reaches the file through writeBack.
    image.markChanged();
    return true;
}

int MediaManager::setHardDisk(int unit, const char* path) {
    if (unit < 0 || unit >= MachineConfig::kHardDiskUnits || (path && !storable(path))) return -1;
    // The path is just recorded, without opening the file; null becomes an empty string, meaning
    // none.
    hardDiskPath_[static_cast<std::size_t>(unit)] = path ? path : "";
    configChanged_ = true;
    return 0;
}

int MediaManager::setScsiPath(int id, const char* path) {
    if (id < 0 || id >= MachineConfig::kScsiIds || (path && !storable(path))) return -1;
    scsiPath_[static_cast<std::size_t>(id)] = path ? path : "";
    configChanged_ = true;
    return 0;
}

void MediaManager::writeBack(uint64_t nowUs) {
    const bool force = dataFolder_->force;
    for (int d = 0; d < kDrives; ++d) {
        const std::size_t i = index(d);
        const FloppyImage& image = stores_[i];
        // Compares counters rather than changed(), which stays set from the first write on. Each
        // new write thus restarts the wait: with two seconds of idle time, writes seen at 0 s and
        // 1.5 s are saved at 3.5 s.
        if (!image.empty() && image.changeCounter() != seenWrites_[i]) {
            seenWrites_[i] = image.changeCounter();
            driveDirty(d) = true;
            driveTime(d) = nowUs;
        }
        if (driveDirty(d) && (force || nowUs - driveTime(d) >= DataFolder::kIdleWriteBackUs)) {
            // A failure keeps the changes: they are tried again after another idle period, or at shutdown.
            if (!writeBackDrive(d)) driveTime(d) = nowUs;
        }
    }
    // The path comparison catches inserts and ejects; configChanged_ covers what it cannot see,
    // such as hard disk and SCSI paths.
    if (configChanged_ || drivePath_ != savedDrivePath_) {
        configChanged_ = false;
        // Updated before the file is written: from here configDirty alone carries the pending
        // save.
        savedDrivePath_ = drivePath_;
        dataFolder_->configDirty = true;
        dataFolder_->configTime = nowUs;
    }
    if (dataFolder_->configDirty && (force || nowUs - dataFolder_->configTime >= DataFolder::kIdleWriteBackUs)) {
        if (saveConfig()) {
            dataFolder_->configDirty = false;
        } else {
            // Waiting another idle period keeps an unforced retry, and its log line, from coming
            // on every call.
            dataFolder_->configTime = nowUs;
            log("cannot write the config file; it will be tried again");
        }
    }
}

bool MediaManager::saveConfig() {
    MachineConfig config;
    config.startDir = startDir_.empty() ? std::string(dataFolder_->path()) + "/" : startDir_;
    for (int d = 0; d < kDrives; ++d) {
        const std::size_t i = index(d);
        // A remembered image that could not be inserted at start keeps its line until the drive gets another.
        if (!ejectedPath_[i].empty()) {
            config.floppy[i] = ejectedPath_[i];
        } else {
            config.floppy[i] = drivePath_[i].empty() ? rememberedPath_[i] : drivePath_[i];
        }
    }
    std::copy(hardDiskPath_.begin(), hardDiskPath_.end(), config.hardDisk.begin());
    std::copy(scsiPath_.begin(), scsiPath_.end(), config.scsi.begin());
    config.midiVolumeDb = midiVolume_.get ? midiVolume_.get() : 0;
    const std::string text = formatMachineConfig(config);
    // loadConfig reads at most kMaxBytes, so longer text would come back cut. 26 paths of 299
    // characters make 7,774, and the rest adds at most 205, so it takes a long data folder path to
    // pass 8,011.
    if (text.size() > MachineConfig::kMaxBytes) return false;
    return dataFolder_->writeFile(kMachineConfigFileName, text.data(), static_cast<int32_t>(text.size()));
}

void MediaManager::loadConfig() {
    std::vector<char> text(MachineConfig::kMaxBytes);
    const int32_t n = dataFolder_->readFile(kMachineConfigFileName, text.data(), static_cast<int32_t>(text.size()));
    if (n <= 0) return;
    MachineConfig config;
    // config starts fresh, so a hard disk or SCSI key missing from the file clears that path.
    parseMachineConfig(std::string_view(text.data(), static_cast<std::size_t>(n)), config);
    // Values too long to store are dropped, not cut: a cut path names some other file.
    if (storable(config.startDir.c_str())) startDir_ = config.startDir;
    for (int u = 0; u < MachineConfig::kHardDiskUnits; ++u) {
        const std::string& path = config.hardDisk[static_cast<std::size_t>(u)];
        if (storable(path.c_str())) hardDiskPath_[static_cast<std::size_t>(u)] = path;
    }
    for (int id = 0; id < MachineConfig::kScsiIds; ++id) {
        const std::string& path = config.scsi[static_cast<std::size_t>(id)];
        if (storable(path.c_str())) scsiPath_[static_cast<std::size_t>(id)] = path;
    }
    if (config.hasMidiVolume && midiVolume_.set) midiVolume_.set(config.midiVolumeDb);
    for (int d = 0; d < kDrives; ++d) {
        const std::string& remembered = config.floppy[index(d)];
        if (remembered.empty()) continue;
        // Set before the insert, which compares against it to decide whether a failed path is
        // remembered. After a good insert both paths match and no save follows; with inserting off
        // they differ, so the next writeBack records the drives as they are.
        savedDrivePath_[index(d)] = remembered;
        if (configFloppiesInserted_) insertFloppy(d, remembered.c_str());
    }
}

}  // namespace x68k
