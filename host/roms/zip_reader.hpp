#pragma once
// The entries of a .zip archive held whole in memory, read from its central directory: stored and raw-deflated
// entries, each checked against its CRC-32. The archive is untrusted: every header length and offset is checked
// against the archive's bounds, no two entries may share bytes with each other or with the directory (one
// stream named by many entries would multiply a small archive without bound), and an entry's size is checked
// against the caller's cap before anything is read. An entry's bytes are handed out in bounded chunks, never
// held whole. Data descriptors, ZIP64, encryption and multi-disk archives are not read.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mac {

// One entry that the reader takes, as the central directory describes it.
struct ZipMember {
    std::string name;  // the entry's file name without its folders
    uint16_t method;   // 0 stored, 8 deflated
    uint32_t crc;
    uint32_t size;
    uint64_t data_offset;
    uint32_t compressed_size;
};

// All entries in central-directory order, skipping folders, names beginning with '.', names holding a NUL and
// "__MACOSX/" entries. False on any fault of the directory, on overlapping entries, on an entry above
// max_entry_size, or when no entry is left; out is then empty. The entries' data is not read here.
bool read_zip_directory(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ZipMember>& out);

// Receives the next chunk of an entry's bytes; false stops the extraction.
using ZipChunkSink = std::function<bool(std::span<const uint8_t>)>;

// Hands the member's bytes to sink in chunks of at most 64 KiB; true when exactly its size came out and the
// CRC-32 matches. A false result may follow chunks already handed out.
bool extract_zip_member(std::span<const uint8_t> archive, const ZipMember& member, const ZipChunkSink& sink);

}  // namespace mac
