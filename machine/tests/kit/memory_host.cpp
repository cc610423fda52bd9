/*
 * Implements the host callback table over maps in memory. The static callbacks find their state
 * through the one live MemoryHost, and a file handle is the address of an OpenFile that the host
 * owns until close. A handle opened without create reads and writes the stored file directly; one
 * opened with create works on a private version that close moves into the file map. Where a path
 * has a sparse file, that one takes precedence over a plain file.
 */
#include "machine/tests/kit/memory_host.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace x68k::test {

namespace {

// Set by the constructor and cleared by the destructor; the callbacks dereference it, so they may
// run only while a host exists.
MemoryHost* current = nullptr;
constexpr uint64_t kSparseBlock = 4096;

}  // namespace

uint8_t SparseFile::byteAt(uint64_t offset) const {
    // Offset 5000 falls in block 1 at byte 904. The lookup uses find, so reading a hole does not
    // create a block.
    const auto it = blocks.find(offset / kSparseBlock);
    return it == blocks.end() ? 0 : it->second[offset % kSparseBlock];
}

void SparseFile::setByte(uint64_t offset, uint8_t value) {
    std::vector<uint8_t>& block = blocks[offset / kSparseBlock];
    if (block.empty()) block.resize(kSparseBlock, 0);
    block[offset % kSparseBlock] = value;
    // Size follows the highest byte written, not the blocks held: a single byte at offset 5000
    // makes it 5001.
    size = std::max(size, offset + 1);
}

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
    // The variants are copies, so the common entries must be filled in before this point.
    callbacksWithoutMidi_ = callbacks_;
    callbacksWithoutMidi_.midi_out = nullptr;
    callbacksWithAudio_ = callbacks_;
    callbacksWithAudio_.audio_out = &MemoryHost::audioOut;
}

MemoryHost::~MemoryHost() {
    current = nullptr;
}

MemoryHost& MemoryHost::active() {
    return *current;
}

void MemoryHost::setImageReady(int (*ready)(const char*, uint64_t, int32_t)) {
    callbacks_.image_ready = ready;
    callbacksWithoutMidi_.image_ready = ready;
}

int MemoryHost::writeCount(const std::string& path) const {
    const auto it = writes_.find(path);
    return it == writes_.end() ? 0 : it->second;
}

int MemoryHost::openCount(const std::string& path) const {
    const auto it = opens_.find(path);
    return it == opens_.end() ? 0 : it->second;
}

void* MemoryHost::open(const char* path, int create) {
    MemoryHost& host = active();
    // Counted before the checks, so failed opens are included.
    ++host.opens_[path];
    if (host.failingOpens.count(path)) return nullptr;
    const bool exists = host.files.count(path) || host.sparseFiles.count(path);
    if (!create && !exists) return nullptr;
    auto file = std::make_unique<OpenFile>();
    file->path = path;
    file->staged = create != 0;
    // Holding the file by pointer keeps the handle valid when the vector grows or other entries
    // are erased.
    host.open_.push_back(std::move(file));
    return host.open_.back().get();
}

int MemoryHost::close(void* handle) {
    MemoryHost& host = active();
    auto& open = host.open_;
    // The handle is looked up before it is used, so one that is unknown or already closed gives
    // -1.
    const auto it = std::find_if(open.begin(), open.end(), [&](const auto& f) { return f.get() == handle; });
    if (it == open.end()) return -1;
    OpenFile& file = **it;
    const bool fails = host.failingCloses.count(file.path) != 0;
    // Until this point other handles still see the old contents. A failed write or a failing close
    // drops the new version.
    if (file.staged && !file.failed && !fails) {
        // The sparse entry has to go, since sizeOf and read look there first and would hide the
        // new version.
        host.sparseFiles.erase(file.path);
        host.files[file.path] = std::move(file.version);
    }
    open.erase(it);
    return fails ? -1 : 0;
}

uint64_t MemoryHost::sizeOf(const OpenFile& file) {
    if (file.staged) return file.version.size();
    const auto sparse = sparseFiles.find(file.path);
    if (sparse != sparseFiles.end()) return sparse->second.size;
    return files[file.path].size();
}

int32_t MemoryHost::read(void* handle, void* buffer, int32_t length) {
    MemoryHost& host = active();
    auto* file = static_cast<OpenFile*>(handle);
    const uint64_t size = host.sizeOf(*file);
    // A position at or past the end reads as end of file; this check also keeps the subtraction
    // below from wrapping.
    if (length <= 0 || file->position >= size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), size - file->position);
    auto* out = static_cast<uint8_t*>(buffer);
    const auto sparse = host.sparseFiles.find(file->path);
    if (file->staged) {
        std::memcpy(out, file->version.data() + file->position, n);
    } else if (sparse != host.sparseFiles.end()) {
        for (uint64_t i = 0; i < n; ++i) out[i] = sparse->second.byteAt(file->position + i);
    } else {
        std::memcpy(out, host.files[file->path].data() + file->position, n);
    }
    file->position += n;
    return static_cast<int32_t>(n);
}

int32_t MemoryHost::write(void* handle, const void* buffer, int32_t length) {
    MemoryHost& host = active();
    auto* file = static_cast<OpenFile*>(handle);
    ++host.writes_[file->path];
    if (host.failingWrites.count(file->path) || length <= 0) {
        // Marks the version so that close will not commit it, even if later writes succeed. An
        // empty write counts as a failure too.
        file->failed = true;
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint64_t n = static_cast<uint64_t>(length);
    const auto sparse = host.sparseFiles.find(file->path);
    if (!file->staged && sparse != host.sparseFiles.end()) {
        for (uint64_t i = 0; i < n; ++i) sparse->second.setByte(file->position + i, in[i]);
    } else {
        std::vector<uint8_t>& data = file->staged ? file->version : host.files[file->path];
        // Writing past the end fills the gap with zeros: 4 bytes at position 10 of an empty file
        // make it 14 bytes long.
        if (data.size() < file->position + n) data.resize(file->position + n);
        std::memcpy(data.data() + file->position, in, n);
    }
    file->position += n;
    return length;
}

int64_t MemoryHost::seek(void* handle, int64_t offset, int32_t whence) {
    MemoryHost& host = active();
    auto* file = static_cast<OpenFile*>(handle);
    const int64_t size = static_cast<int64_t>(host.sizeOf(*file));
    // 0 counts from the start, 1 from the current position, and other values from the end: offset
    // -10 in a 100-byte file lands on 90.
    const int64_t base = whence == 0 ? 0 : (whence == 1 ? static_cast<int64_t>(file->position) : size);
    const int64_t target = base + offset;
    // A target before the start leaves the position as it was; one past the end is accepted.
    if (target < 0) return -1;
    file->position = static_cast<uint64_t>(target);
    return target;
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
    // A frame is a left and a right sample, hence twice as many values as frames.
    host.audio.insert(host.audio.end(), samples, samples + 2 * frames);
    host.audioCalls.push_back(frames);
}

}  // namespace x68k::test
