#pragma once
// The machine's access to the data folder: file names joined to the folder path, whole files read and written
// through the host's callbacks, and the dirty flags and change times of what the machine writes back once it
// has stopped changing.

#include <cstddef>
#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"

namespace x68k {

class DataFolder {
public:
    static constexpr std::size_t kMaxPath = 299;
    static constexpr std::size_t kMaxFilePath = 400;

    // Host clock in microseconds after which an unchanged dirty item is written back.
    static constexpr uint64_t kIdleWriteBackUs = 2'000'000;

    // A folder longer than kMaxPath makes every later file operation fail.
    void setup(const HostCallbacks* host, const char* folder);

    // buffer = folder + "/" + name; false when it would not fit.
    bool join(const char* name, char* buffer, std::size_t bufferSize) const;
    // Writes the whole file through the host, which replaces the old one only at a close that committed every
    // byte; true only when all of them were written and the close succeeded.
    bool writeFile(const char* name, const void* data, int32_t size) const;
    // The bytes read (at most size), or -1 when the path is too long or the file cannot be opened.
    int32_t readFile(const char* name, void* buffer, int32_t size) const;

    const HostCallbacks* host() const { return host_; }
    const char* path() const { return path_; }

    bool sramDirty = false;
    bool configDirty = false;
    bool drive0Dirty = false;
    bool drive1Dirty = false;
    uint64_t sramTime = 0;
    uint64_t configTime = 0;
    uint64_t drive0Time = 0;
    uint64_t drive1Time = 0;
    // Write everything dirty now, regardless of the idle time (shutdown).
    bool force = false;

private:
    const HostCallbacks* host_ = nullptr;
    bool usable_ = false;
    char path_[kMaxPath + 1] = {};
};

}  // namespace x68k
