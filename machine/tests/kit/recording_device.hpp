#pragma once
// A bus device for tests that remembers every access and answers reads with a word derived from the index.

#include <cstdint>
#include <vector>

#include "machine/io_device.hpp"

namespace x68k::test {

class RecordingDevice final : public IoDevice {
public:
    struct Access {
        bool write;
        uint32_t index;
        uint16_t value;
        uint16_t mask;
        bool operator==(const Access&) const = default;
    };

    static uint16_t answer(uint32_t index) { return static_cast<uint16_t>(0xA000 | (index & 0x0FFF)); }

    uint16_t read(uint32_t index, uint16_t mask) override {
        accesses.push_back({false, index, 0, mask});
        return answer(index);
    }
    void write(uint32_t index, uint16_t value, uint16_t mask) override {
        accesses.push_back({true, index, value, mask});
    }

    std::vector<Access> accesses;
};

}  // namespace x68k::test
