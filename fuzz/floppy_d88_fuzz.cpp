// Fuzz target of the D88 floppy image reader.

#include "fuzz/floppy_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return x68k::fuzz::loadAndReadEverySector(data, size, "fuzz.d88");
}
