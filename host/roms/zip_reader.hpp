#pragma once
// The entries of a .zip archive held whole in memory, read from its central directory: stored and raw-deflated
// entries, each checked against its CRC-32. The archive is untrusted: every header length and offset is checked
// against the archive's bounds, and an entry's size is checked against the caller's cap before anything is
// allocated. Data descriptors, ZIP64, encryption and multi-disk archives are not read.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mac {

struct ExtractedRom {
    std::string name;  // the entry's file name without its folders
    std::vector<uint8_t> bytes;
};

// All entries in central-directory order, skipping folders, names beginning with '.' and "__MACOSX/" entries.
// False on any fault of the archive, on an entry above max_entry_size, or when no entry is left; out is then
// empty.
bool read_zip_entries(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ExtractedRom>& out);

}  // namespace mac
