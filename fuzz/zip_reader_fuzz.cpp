// Fuzz target of the ROM import's .zip reader.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/roms/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<mac::ExtractedRom> entries;
    // The largest module ROM, so that claimed sizes up to it are really allocated and filled.
    mac::read_zip_entries(std::span<const uint8_t>(data, size), 0x800000, entries);
    return 0;
}
