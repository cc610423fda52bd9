#pragma once
// Loads a ROM file of an exact size from a folder through the host's file callbacks into a bus store.

#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"

namespace x68k {

// Reads folder/name, which must hold exactly size bytes (a multiple of 4096), into destination, each big-endian
// 16-bit word of the file becoming one host-order word. False on any failure; the file is always closed.
bool loadRom(const HostCallbacks* host, const char* folder, const char* name, uint16_t* destination, uint32_t size);

}  // namespace x68k
