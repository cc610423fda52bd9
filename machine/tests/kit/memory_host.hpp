#pragma once
// An in-memory host for tests: files live in a map keyed by path, log lines and MIDI messages are collected,
// and the microsecond clock is whatever the test sets. One instance is active at a time, since the callback
// table holds plain functions.
//
// Like the real host, opening with create writes a new version of the file that replaces the old one only when
// the handle is closed with every write complete; a failed write leaves the old file as it was. Sparse files
// stand for hard-disk images too large to hold: only the blocks written exist, the rest read as zeros.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/host_face/host_callbacks.hpp"

namespace x68k::test {

struct SparseFile {
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> blocks;  // 4096-byte blocks by index
    uint8_t byteAt(uint64_t offset) const;
    void setByte(uint64_t offset, uint8_t value);
};

class MemoryHost {
public:
    MemoryHost();
    ~MemoryHost();
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    const HostCallbacks* callbacks() const { return &callbacks_; }
    // The same table without a MIDI-out sink.
    const HostCallbacks* callbacksWithoutMidi() const { return &callbacksWithoutMidi_; }
    // The same table with an audio-out sink that collects into `audio`, counting its calls.
    const HostCallbacks* callbacksWithAudio() const { return &callbacksWithAudio_; }

    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, SparseFile> sparseFiles;
    std::vector<std::string> log;
    std::vector<std::vector<uint8_t>> midi;
    std::vector<int16_t> audio;       // interleaved stereo at 48000 Hz
    std::vector<int32_t> audioCalls;  // frames per call
    uint64_t clockUs = 0;
    // Writes to these paths fail (write returns 0).
    std::set<std::string> failingWrites;
    // Opens of these paths fail.
    std::set<std::string> failingOpens;
    // Closes of these paths fail; a new version is then not committed, as when the host cannot move it in place.
    std::set<std::string> failingCloses;
    int openHandles() const { return static_cast<int>(open_.size()); }
    int writeCount(const std::string& path) const;
    int openCount(const std::string& path) const;
    // The table's image-readiness slot answers with this function when set.
    void setImageReady(int (*ready)(const char*, uint64_t, int32_t));

private:
    struct OpenFile {
        std::string path;
        uint64_t position = 0;
        bool staged = false;  // opened with create: writes go to a new version
        bool failed = false;  // a write of the new version failed
        std::vector<uint8_t> version;
    };

    static MemoryHost& active();
    static void* open(const char* path, int create);
    static int close(void* handle);
    static int32_t read(void* handle, void* buffer, int32_t length);
    static int32_t write(void* handle, const void* buffer, int32_t length);
    static int64_t seek(void* handle, int64_t offset, int32_t whence);
    static void logLine(const char* text);
    static uint64_t clock();
    static void midiOut(const uint8_t* bytes, int32_t length);
    static void audioOut(const int16_t* samples, int32_t frames);
    uint64_t sizeOf(const OpenFile& file);

    HostCallbacks callbacks_{};
    HostCallbacks callbacksWithoutMidi_{};
    HostCallbacks callbacksWithAudio_{};
    std::vector<std::unique_ptr<OpenFile>> open_;
    std::map<std::string, int> writes_;
    std::map<std::string, int> opens_;
};

}  // namespace x68k::test
