#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace smu2000 {

class native_engine;

// What the engine tells the front panel; the module has no MIDI output, so requests end here too.
enum class panel_event_kind : uint8_t {
    wrong_data_count = 0,      // an XG change whose data count does not fit its parameter
    refused_performance = 1,   // a performance change to no writable performance parameter
    checksum_error = 2,        // value byte 0: the checksum that would have been right
    bulk_received = 3,         // value byte 0: the model ID
    system_parameter = 4,      // value byte 0: address, byte 1: value
    dump_request = 5,          // value bytes 0-3: model ID, address high, mid, low
    parameter_request = 6,     // as a dump request
};

// One event: the kind and a 32-bit little-endian value.
struct panel_event {
    uint8_t kind = 0;
    std::array<uint8_t, 4> value{};

    uint32_t value_word() const {
        return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
    }
};
static_assert(sizeof(panel_event) == 5);

// The engine writes, the panel reads; one slot stays free, so 63 events can wait and a further one is dropped.
struct panel_event_ring {
    static constexpr uint64_t size = 64;

    std::array<panel_event, size> events{};
    uint64_t write = 0;
    uint64_t read = 0;

    bool full() const { return (write + 1) % size == read; }
    bool empty() const { return write == read; }
    void post(panel_event_kind kind, uint32_t value);
    // The oldest waiting event into out; false when none waits.
    bool take(panel_event& out);
};

// Looks once at a message from outside before the dispatcher does; true when the message is consumed here.
bool yamaha_prefilter(native_engine& engine, std::span<const uint8_t> body);

// Whether a bulk dump's checksum is right; a wrong one posts the checksum that would have been right.
bool check_bulk_sum(native_engine& engine, std::span<const uint8_t> body);

// The data size of the XG parameter at an address: 0 no size test, -1 not the first byte of a parameter.
int32_t xg_param_size(uint32_t high, uint32_t mid, uint32_t low);

// Carries out an XG bulk dump as a parameter change of its address and data.
void xg_bulk_to_param_change(native_engine& engine, std::span<const uint8_t> body);

// A native system bulk dump: its bytes become system-parameter events.
void system_param_bulk(native_engine& engine, uint32_t low, std::span<const uint8_t> data);

// A performance bulk dump: one section of a user performance.
void store_performance_bulk(native_engine& engine, uint32_t high, uint32_t mid, uint32_t low,
                            std::span<const uint8_t> data);

}  // namespace smu2000
