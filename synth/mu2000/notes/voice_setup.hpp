#pragma once
// What a voice needs before its key-on: the register image of an element voice built from the element record, its
// key zone and the part (engine_core::build_element_registers, filter_cutoff_register, write_register_image).

#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t element_record_size = 84;
inline constexpr int32_t key_zone_record_size = 16;

// The 30 voice registers and the mask of those to write, in ascending register order.
struct register_image {
    std::array<uint16_t, 30> reg{};
    uint32_t mask = 0;

    void set(int32_t r, uint16_t value) {
        reg[size_t(r)] = value;
        mask |= uint32_t{1} << r;
    }
};

}  // namespace smu2000
