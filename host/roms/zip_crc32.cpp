/*
 * Computes the checksum through a 256-entry table built on the first non-empty call, one byte a
 * step and two steps a round.
 */
#include "host/roms/zip_crc32.hpp"

#include <array>

namespace mac {
namespace {

using CrcTable = std::array<uint32_t, 256>;

CrcTable make_table() {
    CrcTable table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t step(const CrcTable& table, uint32_t crc, uint8_t byte) {
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

uint32_t zip_crc32(uint32_t initial, const uint8_t* bytes, size_t length) {
    if (length == 0) return initial;
    static const CrcTable table = make_table();
    // Undoes the final inversion of the previous result, so feeding data in pieces gives the same
    // value as feeding it whole.
    uint32_t crc = ~initial;
    size_t i = 0;
    for (; i + 1 < length; i += 2) crc = step(table, step(table, crc, bytes[i]), bytes[i + 1]);
    if (i < length) crc = step(table, crc, bytes[i]);
    return ~crc;
}

}  // namespace mac
