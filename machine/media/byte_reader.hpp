#pragma once
// Checked little- and big-endian reads of untrusted file bytes: a read that would pass the end yields 0, so a
// parser never touches memory outside the span whatever the file claims.

#include <cstddef>
#include <cstdint>
#include <span>

namespace x68k {

inline uint8_t readU8(std::span<const uint8_t> bytes, std::size_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

inline uint16_t readLe16(std::span<const uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline uint32_t readLe32(std::span<const uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    return static_cast<uint32_t>(readLe16(bytes, offset)) | static_cast<uint32_t>(readLe16(bytes, offset + 2)) << 16;
}

// True when [offset, offset + length) lies inside the span.
inline bool fitsIn(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

}  // namespace x68k
