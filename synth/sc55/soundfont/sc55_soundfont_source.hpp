#pragma once
// The SoundFont file as the host hands it to the module: its open file and a positioned read. The module only
// reads through it, never closes it and keeps it no longer than one build.

#include <cstdint>

struct SoundFontSource {
    void* user;
    // True only when exactly `length` bytes were read at `offset`. A cancelled load, a failed seek, an offset
    // the file cannot reach and a short read all answer false, so a cancelled load looks like a short file.
    bool (*read)(void* user, uint64_t offset, void* destination, uint64_t length);
};
