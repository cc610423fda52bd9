#pragma once
// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, inverted before and after the bytes).

#include <cstddef>
#include <cstdint>

namespace mac {

// initial is a previous result, 0 to start; the empty input gives initial back.
uint32_t zip_crc32(uint32_t initial, const uint8_t* bytes, size_t length);

}  // namespace mac
