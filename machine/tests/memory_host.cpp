/*
 * Stands in for the host: files are byte vectors keyed by path, and log lines, MIDI and audio are
 * kept for tests to read. The static callbacks find their object through one file-wide pointer, so
 * a host must exist before any of them is called, and two may not exist together.
 */
#include "machine/tests/memory_host.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace x68k::test {

namespace {

MemoryHost* current = nullptr;

}  // namespace

// A second host throws before it touches current, so the first stays active.
MemoryHost::MemoryHost() {
    if (current) throw std::logic_error("one MemoryHost at a time");
    current = this;
    callbacks_.open = &MemoryHost::open;
    callbacks_.close = &MemoryHost::close;
    callbacks_.read = &MemoryHost::read;
    callbacks_.write = &MemoryHost::write;
    callbacks_.seek = &MemoryHost::seek;
    callbacks_.log = &MemoryHost::logLine;
    callbacks_.clock_us = &MemoryHost::clock;
    callbacks_.midi_out = &MemoryHost::midiOut;
    // Copied after the common callbacks are set, so each variant differs in one field.
    callbacksWithoutMidi_ = callbacks_;
    callbacksWithoutMidi_.midi_out = nullptr;
    callbacksWithAudio_ = callbacks_;
    callbacksWithAudio_.audio_out = &MemoryHost::audioOut;
}

MemoryHost::~MemoryHost() {
    // Lets the next test create its own host.
    current = nullptr;
}

MemoryHost& MemoryHost::active() {
    return *current;
}

int MemoryHost::writeCount(const std::string& path) const {
    const auto it = writes_.find(path);
    return it == writes_.end() ? 0 : it->second;
}

void* MemoryHost::open(const char* path, int create) {
    MemoryHost& host = active();
    // Opening for creation empties an existing file at once.
    if (create) {
        host.files[path].clear();
    } else if (!host.files.count(path)) {
        return nullptr;
    }
    // The entry's address is the handle; the unique_ptr keeps it valid while the vector grows.
    host.open_.push_back(std::make_unique<OpenFile>(OpenFile{path, 0}));
    return host.open_.back().get();
}

int MemoryHost::close(void* handle) {
    auto& open = active().open_;
    const auto it = std::find_if(open.begin(), open.end(), [&](const auto& f) { return f.get() == handle; });
    // An unknown or already closed handle gives -1.
    if (it == open.end()) return -1;
    open.erase(it);
    return 0;
}

int32_t MemoryHost::read(void* handle, void* buffer, int32_t length) {
    auto* file = static_cast<OpenFile*>(handle);
    const std::vector<uint8_t>& data = active().files[file->path];
    if (length <= 0 || file->position >= data.size()) return 0;
    // Reads stop at the end: 5 bytes asked for at position 8 of 10 give 2.
    const std::size_t n = std::min(static_cast<std::size_t>(length), data.size() - file->position);
    std::memcpy(buffer, data.data() + file->position, n);
    file->position += n;
    return static_cast<int32_t>(n);
}

int32_t MemoryHost::write(void* handle, const void* buffer, int32_t length) {
    MemoryHost& host = active();
    auto* file = static_cast<OpenFile*>(handle);
    // Counted before the failure check, so failed attempts show up too.
    ++host.writes_[file->path];
    if (host.failingWrites.count(file->path) || length <= 0) return 0;
    std::vector<uint8_t>& data = host.files[file->path];
    const std::size_t n = static_cast<std::size_t>(length);
    // After a seek past the end, the gap is filled with zeros.
    if (data.size() < file->position + n) data.resize(file->position + n);
    std::memcpy(data.data() + file->position, buffer, n);
    file->position += n;
    return length;
}

int32_t MemoryHost::seek(void* handle, int32_t offset, int32_t whence) {
    auto* file = static_cast<OpenFile*>(handle);
    const int64_t size = static_cast<int64_t>(active().files[file->path].size());
    const int64_t base = whence == 0 ? 0 : (whence == 1 ? static_cast<int64_t>(file->position) : size);
    const int64_t target = base + offset;
    // A target before the start fails and leaves the position alone.
    if (target < 0) return -1;
    file->position = static_cast<std::size_t>(target);
    return static_cast<int32_t>(target);
}

void MemoryHost::logLine(const char* text) {
    active().log.emplace_back(text);
}

uint64_t MemoryHost::clock() {
    return active().clockUs;
}

void MemoryHost::midiOut(const uint8_t* bytes, int32_t length) {
    active().midi.emplace_back(bytes, bytes + length);
}

void MemoryHost::audioOut(const int16_t* samples, int32_t frames) {
    MemoryHost& host = active();
    // Two samples per frame: 256 frames add 512 values.
    host.audio.insert(host.audio.end(), samples, samples + 2 * frames);
    host.audioCalls.push_back(frames);
}

}  // namespace x68k::test
