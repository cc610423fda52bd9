// The first look at a Yamaha message from outside: the device filter, requests, bulk dumps with their checksums,
// the data-size check of XG parameter changes, and the native system and performance messages.
#include "synth/mu2000/sysex/yamaha_prefilter.hpp"

#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/engine/midi_input.hpp"
#include "synth/mu2000/sysex/performance.hpp"

namespace smu2000 {
namespace {

// Sorts incoming Yamaha messages before the engine's normal handling. The return value of
// yamaha_prefilter steers the caller: true means the message ends here, false lets it go on. After
// the model and device tests, requests go to the panel, XG messages are checked for size or turned
// from dumps into parameter changes, and system and performance messages are carried out here.
// Rewritten XG messages go back into the engine through handle_sysex. What the panel should know
// is queued in panel_events, from which take removes the entries in order.
constexpr uint8_t yamaha = 0x43;
constexpr uint8_t xg_model = 0x4C;
constexpr uint8_t system_model = 0x49;
constexpr uint8_t performance_model = 0x59;
constexpr size_t bulk_overhead = 9;  // 43 0n mm, byte count, address, checksum
constexpr uint32_t last_system_parameter = 0x15;

bool is_known_model(uint8_t model) {
    return model == xg_model || model == system_model || model == performance_model;
}

// The first byte is the lowest; panel_event_ring::post splits the word in the same order.
uint32_t event_value(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0) {
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// The count is two seven-bit digits, high first: 01 02 means 130 data bytes and a body of 139. The
// minimum size is tested first so that both digits can be read.
bool length_matches_byte_count(std::span<const uint8_t> d) {
    return d.size() >= bulk_overhead && d.size() == size_t(d[3]) * 128 + d[4] + bulk_overhead;
}

bool is_bulk_dump(std::span<const uint8_t> d) {
    return d.size() >= bulk_overhead && d[1] <= 0x0F;
}

// Dump and parameter requests only reach the panel: the module answers nothing.
void handle_request(native_engine& engine, std::span<const uint8_t> d) {
    if (d.size() != 6) return;
    const bool parameter_request = (d[1] & 0xF0) == 0x30;
    // XG requests are dropped in performance mode and performance parameter requests outside it,
    // while performance dump requests are reported in both.
    if (d[2] == xg_model && engine.performance_mode) return;
    if (d[2] == performance_model && parameter_request && !engine.performance_mode) return;
    engine.panel_events.post(parameter_request ? panel_event_kind::parameter_request : panel_event_kind::dump_request,
                             event_value(d[2], d[3], d[4], d[5]));
}

// Surplus data bytes of a parameter change are dropped; too few and misplaced ones go on as they are.
bool check_xg_data_size(native_engine& engine, std::span<const uint8_t> d) {
    // A positive size is the expected count, -1 marks an address inside a longer value, and 0
    // means that nothing is checked.
    const int32_t s = xg_param_size(d[3], d[4], d[5]);
    const int32_t c = int32_t(d.size()) - 6;
    if (s == 0 || (s > 0 && c == s)) return false;
    engine.panel_events.post(panel_event_kind::wrong_data_count, 0);
    if (s > 0 && c > s) {
        // Three data bytes for a one-byte parameter are cut to a body of seven, which has the
        // right count if it is checked again. Returning true stops the untrimmed message.
        engine.handle_sysex(d.first(size_t(s) + 6));
        return true;
    }
    return false;
}

bool handle_xg(native_engine& engine, std::span<const uint8_t> d) {
    // In performance mode XG messages end here without effect.
    if (engine.performance_mode) return true;
    if (is_bulk_dump(d)) {
        // A dump whose length disagrees with its byte count is not one: nothing is reported or carried out.
        if (!length_matches_byte_count(d)) return true;
        // A wrong sum changes only the event posted; the dump is carried out either way.
        if (check_bulk_sum(engine, d)) engine.panel_events.post(panel_event_kind::bulk_received, xg_model);
        xg_bulk_to_param_change(engine, d);
        return true;
    }
    if (d.size() < 7 || (d[1] & 0xF0) != 0x10) return false;
    return check_xg_data_size(engine, d);
}

void handle_native_parameter(native_engine& engine, std::span<const uint8_t> d) {
    if (d.size() < 7 || (d[1] & 0xF0) != 0x10) return;
    if (d[2] == system_model) {
        // Only addresses 00 00 00 to 00 00 15 exist in the system model.
        if (d[3] != 0 || d[4] != 0 || d[5] > last_system_parameter) return;
        // Extra bytes are reported, but the first one still counts.
        if (d.size() > 7) engine.panel_events.post(panel_event_kind::wrong_data_count, 0);
        engine.panel_events.post(panel_event_kind::system_parameter, event_value(d[5], d[6]));
        return;
    }
    if (engine.performance_mode) performance_param_change(engine, d[3], d[4], d[5], d.subspan(6));
}

void handle_native_bulk(native_engine& engine, std::span<const uint8_t> d) {
    if (!length_matches_byte_count(d)) return;
    // The sum is tested before the data is used, but the success event is posted only after
    // storing.
    const bool ok = check_bulk_sum(engine, d);
    const std::span<const uint8_t> data = d.subspan(8, d.size() - bulk_overhead);
    if (d[2] == system_model) {
        system_param_bulk(engine, d[7], data);
    } else {
        store_performance_bulk(engine, d[5], d[6], d[7], data);
    }
    if (ok) engine.panel_events.post(panel_event_kind::bulk_received, d[2]);
}

// A piece of the performance record that arrives as one dump. Low byte and count must match
// exactly; together the pieces cover all 244 bytes. High 0x32 with low 0x00 starts at 2 * 36 = 72.
struct performance_section {
    uint8_t high_first;
    uint8_t high_last;
    uint8_t low;
    uint32_t count;
    uint32_t first_byte;
    uint32_t part_stride;  // the record offset grows by this per high byte above high_first
};

constexpr std::array<performance_section, 7> performance_sections = {{
    {0x30, 0x33, 0x00, 34, 0, 36},
    {0x30, 0x33, 0x30, 2, 34, 36},
    {0x40, 0x40, 0x00, 24, 144, 0},
    {0x40, 0x40, 0x20, 40, 168, 0},
    {0x40, 0x40, 0x70, 6, 208, 0},
    {0x50, 0x50, 0x00, 15, 214, 0},
    {0x51, 0x51, 0x00, 15, 229, 0},
}};

}  // namespace

void panel_event_ring::post(panel_event_kind kind, uint32_t value) {
    // When the ring is full the new event is dropped and the waiting ones are kept.
    if (full()) return;
    panel_event& e = events[write];
    e.kind = uint8_t(kind);
    e.value = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    write = (write + 1) % size;
}

bool panel_event_ring::take(panel_event& out) {
    // On an empty ring the output is left untouched.
    if (empty()) return false;
    out = events[read];
    read = (read + 1) % size;
    return true;
}

bool yamaha_prefilter(native_engine& engine, std::span<const uint8_t> d) {
    if (d.size() < 3 || d[0] != yamaha || !is_known_model(d[2])) return false;
    // A device number outside 0-15 accepts every device. A message for another device counts as
    // handled, so it goes no further.
    if (engine.device_number >= 0 && engine.device_number <= 15 && engine.device_number != (d[1] & 0x0F)) return true;
    // The mask lets both 0x2n and 0x3n through: dump and parameter requests.
    if ((d[1] & 0xE0) == 0x20) {
        handle_request(engine, d);
        return true;
    }
    if (d[2] == xg_model) return handle_xg(engine, d);
    if (d[1] > 0x0F) {
        handle_native_parameter(engine, d);
    } else if (d.size() >= bulk_overhead) {
        handle_native_bulk(engine, d);
    }
    return true;
}

// Adds up count, address, data and checksum; the low seven bits must be zero. Wrapping at 256 does
// no harm, as that is a multiple of 128.
bool check_bulk_sum(native_engine& engine, std::span<const uint8_t> d) {
    if (d.size() <= 3) return true;
    uint8_t s = 0;
    for (size_t i = 3; i < d.size(); ++i) s = uint8_t(s + d[i]);
    if ((s & 0x7F) == 0) return true;
    // Reports the checksum that would have fitted: if the other bytes sum to 0x35 and 0x40 was
    // received, this gives 0x4B.
    engine.panel_events.post(panel_event_kind::checksum_error, uint8_t(d.back() - s) & 0x7F);
    return false;
}

int32_t xg_param_size(uint32_t h, uint32_t m, uint32_t l) {
    switch (h) {
        case 0x00:
            if (l == 0) return 4;
            if (l <= 3) return -1;
            return l <= 5 ? 1 : 0;
        case 0x02:
            if (m != 1) return 1;
            if (l == 0x00 || l == 0x20 || l == 0x40) return 2;
            if (l == 0x01 || l == 0x21 || l == 0x41) return -1;
            // Two-byte values start at even addresses here, so an odd one is a second half.
            if (l >= 0x42 && l <= 0x55) return l % 2 == 0 ? 2 : -1;
            return 1;
        case 0x03:
            if (l == 0) return 2;
            if (l == 1) return -1;
            // The two-byte insertion area returns 0 and so passes without a size check.
            return l >= 0x30 && l <= 0x43 ? 0 : 1;
        case 0x08:
            if (m >= 64) return 0;
            if (l == 0x09) return 2;
            return l == 0x0A ? -1 : 1;
        case 0x0A:
        case 0x10:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33:
            return 1;
        default:
            return 0;
    }
}

// The dump becomes a parameter change of the same device number, which the device filter has already passed.
void xg_bulk_to_param_change(native_engine& engine, std::span<const uint8_t> d) {
    if (!length_matches_byte_count(d)) return;
    std::array<uint8_t, sysex_body_limit> body;
    // Drops the two count bytes and the checksum: a ten-byte dump becomes a seven-byte change.
    // Anything beyond the buffer is cut off.
    const size_t n = std::min(d.size() - 3, body.size());
    body[0] = yamaha;
    // With the 0x10 bit set the message is no longer recognised as a dump when it comes back in.
    body[1] = uint8_t(0x10 | (d[1] & 0x0F));
    body[2] = xg_model;
    std::copy_n(d.begin() + 5, n - 3, body.begin() + 3);
    engine.handle_sysex(std::span<const uint8_t>(body.data(), n));
}

void system_param_bulk(native_engine& engine, uint32_t low, std::span<const uint8_t> data) {
    const size_t count = data.size();
    // Just four combinations of start and length are accepted, and each byte then becomes its own
    // event: 0x14 with two bytes posts 0x14 and 0x15.
    const bool taken = (low == 0 && count == 10) || (count == 1 && (low == 0x10 || low == 0x12)) ||
                       (low == 0x14 && count == 2);
    if (!taken) return;
    for (size_t i = 0; i < count; ++i) {
        engine.panel_events.post(panel_event_kind::system_parameter, event_value(uint8_t(low + i), data[i]));
    }
}

void store_performance_bulk(native_engine& engine, uint32_t high, uint32_t mid, uint32_t low,
                            std::span<const uint8_t> data) {
    if (mid >= user_performance_count) return;
    // The storage must hold all 100 performances; together with the test above this keeps the copy
    // in bounds.
    if (engine.user_performances.size() < user_performance_count * performance_record_size) return;
    for (const performance_section& s : performance_sections) {
        if (high < s.high_first || high > s.high_last || low != s.low || data.size() != s.count) continue;
        // Performance 2, high 0x31, low 0x30 gives 2 * 244 + 34 + 36 = 558. Only this piece is
        // overwritten, so a full performance takes several dumps.
        const size_t at = mid * performance_record_size + s.first_byte + (high - s.high_first) * s.part_stride;
        std::copy(data.begin(), data.end(), engine.user_performances.begin() + ptrdiff_t(at));
        return;
    }
}

}  // namespace smu2000
