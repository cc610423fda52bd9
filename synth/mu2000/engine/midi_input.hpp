#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace smu2000 {

enum class event_kind : uint8_t {
    note_off = 0,
    note_on = 1,
    control_change = 2,
    program_change = 3,
    pitch_bend = 4,
    sysex = 5,
    channel_pressure = 6,
    poly_pressure = 7,
};

// One queued MIDI message, due when the engine's sample counter reaches time.
struct timed_event {
    uint64_t time = 0;
    event_kind kind = event_kind::note_off;
    uint8_t channel = 0;  // port x 16 + MIDI channel; the port alone for SysEx
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint32_t sysex_offset = 0;
    uint32_t sysex_length = 0;
};
static_assert(sizeof(timed_event) == 24);
static_assert(offsetof(timed_event, sysex_offset) == 12);

inline constexpr int32_t midi_port_count = 5;
inline constexpr uint32_t sysex_body_limit = 1024;
inline constexpr uint32_t event_ring_size = 4096;
inline constexpr uint32_t sysex_store_size = 131072;

// Wire time runs in 1/8000 sample; one ten-bit byte at 31,250 baud takes 320 us.
inline constexpr uint64_t wire_units_per_sample = 8000;
inline constexpr uint64_t wire_units_per_byte = 112896;

// Parser state of one input port.
struct midi_port {
    uint8_t running_status = 0;
    std::array<uint8_t, 2> data{};
    int32_t data_count = 0;
    uint8_t in_sysex = 0;
    uint32_t sysex_length = 0;
    std::array<uint8_t, sysex_body_limit> sysex{};
};

// Messages lost on the way in; kept for the tests and the host's log.
struct midi_drop_counts {
    uint64_t ring_full = 0;
    uint64_t store_full = 0;
    uint64_t sysex_too_long = 0;
};

// Whether a message on this channel reaches a drum part, which the module answers a little sooner.
class drum_channel_test {
public:
    virtual bool any_drum_part(uint8_t channel) const = 0;

protected:
    ~drum_channel_test() = default;
};

// The five MIDI input ports, their wire clocks, and the time-ordered ring of queued events with the store of their
// SysEx bodies. The ring and store are allocated once; parsing and queuing never allocate.
class midi_input {
public:
    midi_input();

    void receive_byte(uint8_t byte, int32_t port, uint64_t now, const drum_channel_test& drums);
    // Computes the due time of a channel message whose last byte arrived at wire_time and queues it.
    void queue_event(event_kind kind, uint8_t channel, uint8_t data1, uint8_t data2, uint64_t wire_time,
                     const drum_channel_test& drums);
    // Queues a SysEx body of a port whose F7 arrived at wire_time.
    void queue_sysex(int32_t port, std::span<const uint8_t> body, uint64_t wire_time);

    uint32_t count() const { return ring_count_; }
    const timed_event& front() const { return ring_->events[ring_head_]; }
    // Takes the oldest event out; its SysEx body stays readable until the next SysEx is queued.
    timed_event pop();
    std::span<const uint8_t> body(const timed_event& event) const;

    uint32_t sysex_used() const { return sysex_used_; }
    const midi_drop_counts& drops() const { return drops_; }
    const midi_port& port(int32_t p) const { return ports_[static_cast<size_t>(p)]; }
    uint64_t port_clock(int32_t p) const { return port_clock_[static_cast<size_t>(p)]; }

private:
    struct alignas(32) ring_storage {
        std::array<timed_event, event_ring_size> events;
        std::array<uint32_t, event_ring_size> order;  // scratch of the store compaction
    };
    struct alignas(32) store_storage {
        std::array<uint8_t, sysex_store_size> bytes;
    };

    void receive_data_byte(midi_port& port, uint8_t byte, int32_t port_number, const drum_channel_test& drums);
    void insert(timed_event event, std::span<const uint8_t> body);
    void compact_store();
    timed_event& at(uint32_t i) { return ring_->events[(ring_head_ + i) % event_ring_size]; }

    std::array<midi_port, midi_port_count> ports_{};
    std::array<uint64_t, midi_port_count> port_clock_{};
    std::unique_ptr<ring_storage> ring_;
    uint32_t ring_head_ = 0;
    uint32_t ring_count_ = 0;
    std::unique_ptr<store_storage> store_;
    uint32_t sysex_used_ = 0;
    midi_drop_counts drops_;
};

}  // namespace smu2000
