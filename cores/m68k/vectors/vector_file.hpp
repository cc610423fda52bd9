#pragma once
// Reader of the single-step vector files: each case is a processor state and memory before one instruction, the
// state and memory after it, and the cycle count. All fields are checked against the file's bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace m68k::vectors {

struct MemoryWord {
    uint32_t address = 0;
    uint16_t value = 0;  // high byte at address, low byte at address | 1
};

struct ProcessorState {
    uint32_t d[8] = {};
    uint32_t a[7] = {};
    uint32_t usp = 0;
    uint32_t ssp = 0;
    uint32_t sr = 0;
    uint32_t pc = 0;  // address of the next prefetch
    uint32_t prefetch[2] = {};
    std::vector<MemoryWord> memory;
};

struct VectorCase {
    std::string name;
    ProcessorState initial;
    ProcessorState final;
    uint32_t cycles = 0;
    bool addressError = false;  // the recorded bus activity includes an access that faults
};

// All cases of one file, or nothing with a reason when the file is malformed.
struct VectorFile {
    std::vector<VectorCase> cases;
    std::string error;
};

VectorFile readVectorFile(const std::string& path);

}  // namespace m68k::vectors
