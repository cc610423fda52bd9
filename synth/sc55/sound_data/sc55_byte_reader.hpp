#pragma once
// Checked big-endian reads over untrusted bytes: a read that would pass the end yields 0.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline uint8_t sc55_read_u8(std::span<const uint8_t> bytes, size_t offset) {
    return offset < bytes.size() ? bytes[offset] : uint8_t{0};
}

inline uint16_t sc55_read_be16(std::span<const uint8_t> bytes, size_t offset) {
    if (offset >= bytes.size() || bytes.size() - offset < 2) return 0;
    return uint16_t((bytes[offset] << 8) | bytes[offset + 1]);
}

inline void sc55_append_be16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}
