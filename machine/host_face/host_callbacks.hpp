#pragma once
// The host functions through which the machine reaches files, the log, the clock and its two sinks. The host
// fills the table and keeps it alive for the whole run; the machine holds only a pointer to it.

#include <cstddef>
#include <cstdint>

namespace x68k {

// One entry of a directory listing (the machine itself never lists directories).
struct DirEntry {
    char name[256];
    uint8_t isDirectory;
};

struct HostCallbacks {
    // create != 0 opens an empty file for writing that replaces the old one when the close succeeds; without
    // create a missing file gives null.
    void* (*open)(const char* path, int create);
    int (*close)(void* handle);
    int32_t (*read)(void* handle, void* buffer, int32_t length);
    int32_t (*write)(void* handle, const void* buffer, int32_t length);
    // whence 0 from the start, 1 from the current position, 2 from the end; returns the new position.
    int64_t (*seek)(void* handle, int64_t offset, int32_t whence);
    void* (*open_dir)(const char* path);
    int (*read_dir)(void* listing, DirEntry* entry);
    void (*close_dir)(void* listing);
    void (*log)(const char* text);
    uint64_t (*clock_us)();
    // Complete MIDI messages from the machine; may be null.
    void (*midi_out)(const uint8_t* bytes, int32_t length);
    // Interleaved stereo 16-bit samples at 48000 Hz; may be null, the audio then stays in the frame result.
    void (*audio_out)(const int16_t* samples, int32_t frames);
    // Time-stamped OPM register-write records; null keeps them in the machine's own queue.
    void (*opm_write)(uint64_t record);
    // Non-zero when a hard-disk or CD-ROM image can be accessed now; null means always.
    int (*image_ready)(const char* path, uint64_t offset, int32_t length);
};

static_assert(sizeof(HostCallbacks) == 14 * sizeof(void*), "14 function slots");
static_assert(offsetof(HostCallbacks, log) == 8 * sizeof(void*));
static_assert(offsetof(HostCallbacks, clock_us) == 9 * sizeof(void*));
static_assert(offsetof(HostCallbacks, midi_out) == 10 * sizeof(void*));
static_assert(offsetof(HostCallbacks, image_ready) == 13 * sizeof(void*));

}  // namespace x68k
