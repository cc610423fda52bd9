// Fuzz target of the machine's "config" file reader: whatever the file holds, what was read must come back
// unchanged after writing it out and reading it again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/media/machine_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::size_t length = size < x68k::MachineConfig::kMaxBytes ? size : x68k::MachineConfig::kMaxBytes;
    x68k::MachineConfig read;
    x68k::parseMachineConfig(std::string_view(reinterpret_cast<const char*>(data), length), read);
    read.hasMidiVolume = true;  // the writer always writes the volume
    x68k::MachineConfig again;
    x68k::parseMachineConfig(x68k::formatMachineConfig(read), again);
    if (!(again == read)) __builtin_trap();
    return 0;
}
