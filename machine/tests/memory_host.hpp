#pragma once
// An in-memory host for tests: files live in a map keyed by path, log lines and MIDI messages are collected,
// and the microsecond clock is whatever the test sets. One instance is active at a time, since the callback
// table holds plain functions.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/host_callbacks.hpp"

namespace x68k::test {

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
    std::vector<std::string> log;
    std::vector<std::vector<uint8_t>> midi;
    std::vector<int16_t> audio;       // interleaved stereo at 48000 Hz
    std::vector<int32_t> audioCalls;  // frames per call
    uint64_t clockUs = 0;
    // Writes to these paths fail (write returns 0).
    std::set<std::string> failingWrites;
    int openHandles() const { return static_cast<int>(open_.size()); }
    int writeCount(const std::string& path) const;

private:
    struct OpenFile {
        std::string path;
        std::size_t position = 0;
    };

    static MemoryHost& active();
    static void* open(const char* path, int create);
    static int close(void* handle);
    static int32_t read(void* handle, void* buffer, int32_t length);
    static int32_t write(void* handle, const void* buffer, int32_t length);
    static int32_t seek(void* handle, int32_t offset, int32_t whence);
    static void logLine(const char* text);
    static uint64_t clock();
    static void midiOut(const uint8_t* bytes, int32_t length);
    static void audioOut(const int16_t* samples, int32_t frames);

    HostCallbacks callbacks_{};
    HostCallbacks callbacksWithoutMidi_{};
    HostCallbacks callbacksWithAudio_{};
    std::vector<std::unique_ptr<OpenFile>> open_;
    std::map<std::string, int> writes_;
};

}  // namespace x68k::test
