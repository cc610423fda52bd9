#pragma once
// What every floppy-format fuzz target does with an input: load it under a name that selects the format, then
// look up every indexed sector and read all of its data, so that an index pointing outside the image shows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "machine/media/floppy_image.hpp"

namespace x68k::fuzz {

inline int loadAndReadEverySector(const uint8_t* data, std::size_t size, const char* name) {
    static const auto image = std::make_unique<FloppyImage>();
    if (!image->load(std::span<const uint8_t>(data, size), name)) return 0;
    volatile uint32_t sum = 0;
    for (int track = 0; track < FloppyImage::kTracks; ++track) {
        for (int i = 0; i < image->sectorCount(track); ++i) {
            const SectorEntry& e = image->sector(track, i);
            const SectorEntry* found = image->findSector(track, e.c, e.h, e.r, e.n);
            if (!found) __builtin_trap();
            for (uint32_t b = 0; b < found->size; ++b) sum = sum + image->bytes()[found->offset + b];
        }
    }
    return 0;
}

}  // namespace x68k::fuzz
