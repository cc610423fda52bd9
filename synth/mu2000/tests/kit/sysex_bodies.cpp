#include "synth/mu2000/tests/kit/sysex_bodies.hpp"

namespace smu2000::testing {
namespace {

// The seven-bit value that brings the sum of the bytes from first on to a multiple of 128.
uint8_t checksum(const std::vector<uint8_t>& bytes, size_t first) {
    uint32_t sum = 0;
    for (size_t i = first; i < bytes.size(); ++i) sum += bytes[i];
    return uint8_t((128 - sum % 128) % 128);
}

// Byte by byte: GCC 12 takes a range insert into a freshly listed vector for an overflow.
void append(std::vector<uint8_t>& body, std::span<const uint8_t> data) {
    body.reserve(body.size() + data.size() + 1);
    for (uint8_t b : data) body.push_back(b);
}

}  // namespace

std::vector<uint8_t> yamaha_bulk_dump(uint8_t device, uint8_t model, uint8_t high, uint8_t mid, uint8_t low,
                                      std::span<const uint8_t> data, uint8_t checksum_error) {
    std::vector<uint8_t> body = {0x43, uint8_t(device & 0x0F), model, uint8_t(data.size() >> 7 & 0x7F),
                                 uint8_t(data.size() & 0x7F), high, mid, low};
    append(body, data);
    body.push_back(uint8_t((checksum(body, 3) + checksum_error) & 0x7F));
    return body;
}

std::vector<uint8_t> yamaha_parameter_change(uint8_t device, uint8_t model, uint8_t high, uint8_t mid, uint8_t low,
                                             std::span<const uint8_t> data) {
    std::vector<uint8_t> body = {0x43, uint8_t(0x10 | (device & 0x0F)), model, high, mid, low};
    append(body, data);
    return body;
}

std::vector<uint8_t> gs_data_set(uint8_t high, uint8_t mid, uint8_t low, std::span<const uint8_t> data) {
    std::vector<uint8_t> body = {0x41, 0x10, 0x42, 0x12, high, mid, low};
    append(body, data);
    body.push_back(checksum(body, 4));
    return body;
}

}  // namespace smu2000::testing
