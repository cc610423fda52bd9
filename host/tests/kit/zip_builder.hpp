#pragma once
// Builds small .zip archives for the import tests: stored or raw-deflated entries in the published layout, with
// knobs to damage them the ways the reader must refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mac::test {

struct ZipEntry {
    ZipEntry(std::string entry_name, std::vector<uint8_t> entry_bytes, uint16_t entry_method = 8,
             std::optional<uint32_t> false_crc = std::nullopt, std::optional<uint32_t> false_size = std::nullopt,
             std::optional<uint32_t> false_compressed_size = std::nullopt)
        : name(std::move(entry_name)),
          bytes(std::move(entry_bytes)),
          method(entry_method),
          crc(false_crc),
          size(false_size),
          compressed_size(false_compressed_size) {}

    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t method;               // 0 stored, 8 deflated; any other is written as stored data under that method
    std::optional<uint32_t> crc;   // in place of the real CRC-32
    std::optional<uint32_t> size;  // in place of the real uncompressed size
    std::optional<uint32_t> compressed_size;
};

std::vector<uint8_t> build_zip(const std::vector<ZipEntry>& entries, uint32_t comment_length = 0);

// One deflated stream of bytes behind a single local header, named by every entry of the central directory: a
// small archive that claims names.size() times the bytes.
std::vector<uint8_t> build_shared_stream_zip(const std::vector<std::string>& names, const std::vector<uint8_t>& bytes);

}  // namespace mac::test
