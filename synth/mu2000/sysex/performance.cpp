// Performance edits and the translation of the performance in use into internal XG parameter changes.
#include "synth/mu2000/sysex/performance.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

namespace pb = performance_byte;
namespace ppb = performance_part_byte;

// Keeps the performance in use up to date and plays it out as XG parameter changes.
// performance_param_change splits edits into part and common ones, which write into the engine's
// current_performance record and mark it edited. A part edit sends the setting it touched, a
// volume or pan edit recomputes all four parts, a name edit sends nothing, and other common edits
// replay the record through apply_performance. Refused addresses and wrong data counts are
// reported as panel events. The table of address pairs serves both directions: sending a part, and
// finding the address for a changed byte.
struct part_pair {
    uint8_t address;
    uint8_t part_byte;
};

// XG multi-part addresses and the performance part bytes they take, in the order they are sent.
constexpr std::array<part_pair, 28> part_pairs = {{
    {0x08, 8},  {0x0C, 23}, {0x0D, 24}, {0x0E, 3},  {0x0F, 25}, {0x10, 26}, {0x11, 4},
    {0x12, 5},  {0x13, 6},  {0x14, 7},  {0x15, 14}, {0x16, 15}, {0x17, 16}, {0x18, 9},
    {0x19, 10}, {0x1A, 11}, {0x1B, 12}, {0x1C, 13}, {0x69, 19}, {0x6A, 20}, {0x6B, 21},
    {0x6C, 22}, {0x6D, 27}, {0x6E, 28}, {0x72, 29}, {0x73, 30}, {0x76, 31}, {0x77, 32},
}};

// The first bytes of the two-byte fields of the common area.
constexpr std::array<std::array<size_t, 2>, 5> two_byte_ranges = {{
    {168, 169}, {177, 178}, {187, 200}, {214, 227}, {229, 242}}};

constexpr uint8_t receive_channel_off = 127;
// Both ends are included: these are the parts of the first sixteen that a performance leaves
// unused.
constexpr int32_t first_unused_part = 4;
constexpr int32_t last_unused_part = 15;

void send(native_engine& e, uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
    e.send_xg_param(high, mid, low, std::span<const uint8_t>(data.begin(), data.size()));
}

// first and count are record offsets and are not checked, so callers must stay within the 244
// bytes.
void send_bytes(native_engine& e, uint8_t high, uint8_t mid, uint8_t low, const performance_record& r, size_t first,
                size_t count) {
    e.send_xg_param(high, mid, low, std::span<const uint8_t>(r.data() + first, count));
}

// Points into the live record, so writes through it are edits. The part must be 0-3, as the name
// begins right after the fourth part at 144.
uint8_t* part_record(native_engine& e, uint32_t part) {
    return e.current_performance.data() + performance_part_size * part;
}

// Adding 1 keeps two non-zero volumes from rounding down to silence and lets full volume pass the
// part through: 127 with 100 gives 99 + 1 = 100, while 100 with 64 gives 51.
uint8_t scaled_volume(uint8_t performance_volume, uint8_t part_volume) {
    if (performance_volume == 0 || part_volume == 0) return 0;
    return uint8_t(performance_volume * part_volume / 128 + 1);
}

uint8_t offset_pan(uint8_t part_pan, uint8_t offset) {
    if (part_pan == 0) return 0;  // random stays random
    // An offset of 64 is neutral: pan 64 gives 128 and then 64 again. The result is held to 1-127,
    // because 0 would mean random; pan 10 with offset 20 ends at 1.
    const int32_t g = part_pan + std::max<int32_t>(offset, 1);
    if (g < 65) return 1;
    return g < 192 ? uint8_t(g - 64) : 127;
}

// Parameters 11-13 of some effect types have no meaning in a performance and are sent as 0.
void send_zero_rule(native_engine& e, uint8_t high, uint8_t mid, uint8_t a1, uint8_t msb, uint8_t lsb) {
    // Entry k stands for the address a1 + k. Type 0x48 with LSB 8 zeroes only the second, which
    // for the variation is 0x71.
    std::array<bool, 3> zero{};
    if (msb >= 0x05 && msb <= 0x08) zero[1] = true;
    if (msb == 0x48) zero[lsb == 8 ? 1 : 2] = true;
    if (msb == 0x54) zero[0] = true;
    if (msb == 0x56) zero[2] = true;
    if (msb == 0x4D && lsb == 0) zero = {true, true, true};
    for (uint8_t k = 0; k < 3; ++k) {
        if (zero[k]) send(e, high, mid, uint8_t(a1 + k), {0});
    }
}

// The type goes out ahead of its parameters, an order the other effect senders keep too.
void send_reverb(native_engine& e, const performance_record& r) {
    send_bytes(e, 2, 1, 0x00, r, 168, 2);
    send_bytes(e, 2, 1, 0x02, r, 170, 5);
    send(e, 2, 1, 0x0B, {0});
    send_bytes(e, 2, 1, 0x0C, r, 175, 1);
    send_bytes(e, 2, 1, 0x0D, r, 176, 1);
}

void send_chorus(native_engine& e, const performance_record& r) {
    send_bytes(e, 2, 1, 0x20, r, 177, 2);
    send_bytes(e, 2, 1, 0x22, r, 179, 5);
    send(e, 2, 1, 0x2B, {0});
    for (uint8_t k = 0; k < 3; ++k) send_bytes(e, 2, 1, uint8_t(0x2C + k), r, 184 + k, 1);
}

void send_variation(native_engine& e, const performance_record& r) {
    send_bytes(e, 2, 1, 0x40, r, 187, 2);
    // Variation parameters are two bytes wide, so address and record offset both advance by two;
    // the last pair is bytes 197-198 at 0x4A.
    for (uint8_t k = 0; k < 5; ++k) send_bytes(e, 2, 1, uint8_t(0x42 + 2 * k), r, 189 + 2 * k, 2);
    send_bytes(e, 2, 1, 0x54, r, 199, 2);
    send_zero_rule(e, 2, 1, 0x70, r[187], r[188]);
    // Covers 0x56-0x59 from bytes 201-204. Byte 205 is not sent, and 0x5A continues with 206.
    send_bytes(e, 2, 1, 0x56, r, 201, 4);
    send_bytes(e, 2, 1, 0x5A, r, 206, 1);
    send_bytes(e, 2, 1, 0x5B, r, 207, 1);
}

// x is the start of a 15-byte block: type, six two-byte values and one single byte.
void send_insertion(native_engine& e, const performance_record& r, uint8_t block, size_t x) {
    send_bytes(e, 3, block, 0x00, r, x, 2);
    const effect_param_lookup found =
        find_effect_params(e.dump_values.variation_param_groups, uint32_t(r[x]) << 7 | r[x + 1]);
    // The record always holds two bytes per value, but only types in a two-byte group get both.
    // With x = 214 the second value is bytes 218-219: both go to 0x32, or just 219 to 0x03. A type
    // that is in no group counts as one-byte.
    if (found.group != nullptr && found.group->two_byte) {
        for (uint8_t k = 0; k < 5; ++k) send_bytes(e, 3, block, uint8_t(0x30 + 2 * k), r, x + 2 + 2 * k, 2);
        send_bytes(e, 3, block, 0x42, r, x + 12, 2);
    } else {
        for (uint8_t k = 0; k < 5; ++k) send_bytes(e, 3, block, uint8_t(0x02 + k), r, x + 3 + 2 * k, 1);
        send_bytes(e, 3, block, 0x0B, r, x + 13, 1);
    }
    send_bytes(e, 3, block, 0x0C, r, x + 14, 1);
    send_zero_rule(e, 3, block, 0x20, r[x], r[x + 1]);
}

void send_eq(native_engine& e, const performance_record& r) {
    // An out-of-range type uses the last preset, so the read stays inside the table.
    const size_t preset = std::min<size_t>(r[pb::eq_type], eq_type_count - 1);
    e.send_xg_param(2, 0x40, 0x01, std::span<const uint8_t>(e.eq_type_presets.data() + eq_preset_size * preset,
                                                              eq_preset_size));
    // Must follow the preset, which also writes these addresses: the performance's own five bytes
    // replace every fourth preset byte, at 0x01, 0x05, 0x09, 0x0D and 0x11.
    for (uint8_t band = 0; band < 5; ++band) send_bytes(e, 2, 0x40, uint8_t(0x01 + 4 * band), r, 209 + band, 1);
}

void send_part(native_engine& e, const performance_record& r, uint8_t i) {
    const uint8_t* q = r.data() + performance_part_size * i;
    part_params& part = e.params.parts[i];
    // All four parts listen to the same channel and so sound together.
    send(e, 8, i, 0x04, {uint8_t(e.performance_channel)});
    // The bank is stored in both places before the program is sent, so the program change finds
    // the new bank.
    e.pending_program[i][0] = q[ppb::bank_msb];
    e.pending_program[i][1] = q[ppb::bank_lsb];
    part.bytes[part_byte::bank_msb] = q[ppb::bank_msb];
    part.bytes[part_byte::bank_lsb] = q[ppb::bank_lsb];
    send(e, 8, i, 0x03, {q[ppb::program]});
    for (const part_pair& pair : part_pairs) send(e, 8, i, pair.address, {q[pair.part_byte]});
    // One byte carries three settings: 0x63 means mono on, part switch on and a detune high nibble
    // of 3.
    const uint8_t flags = q[ppb::detune_mono_on];
    send(e, 8, i, 0x05, {uint8_t(flags >> 5 & 1)});
    send(e, 8, i, 0x09, {uint8_t(flags & 0x0F), q[ppb::detune_low]});
    send(e, 8, i, 0x35, {uint8_t(flags >> 6 & 1)});
    send(e, 8, i, 0x0B, {scaled_volume(r[pb::volume], q[ppb::volume])});
    send(e, 0x0A, i, 0x20, {q[ppb::high_pass_offset]});
    send(e, 8, i, 0x20, {r[pb::modulation_pitch_depth]});
    send(e, 8, i, 0x21, {r[pb::modulation_filter_depth]});
    send(e, 8, i, 0x23, {r[pb::bend_pitch_control]});
    const uint8_t controller = r[pb::assignable_controller];
    // The assignable filter depth belongs to either channel pressure or the controller. The one
    // not chosen gets the neutral 64, so a previous performance's depth does not linger.
    const bool pressure = controller == 96;
    send(e, 8, i, 0x59, {std::min<uint8_t>(controller, 95)});
    send(e, 8, i, 0x4E, {pressure ? r[pb::assignable_filter_depth] : uint8_t(64)});
    send(e, 8, i, 0x5B, {pressure ? uint8_t(64) : r[pb::assignable_filter_depth]});
    send(e, 8, i, 0x4F, {64});
    send(e, 8, i, 0x5C, {r[pb::assignable_amplitude_depth]});
    send(e, 8, i, 0x51, {r[pb::pressure_filter_depth]});
    send(e, 8, i, 0x5E, {0});
    part.bytes[part_byte::bank_select_receive] = 0;
    send(e, 8, i, 0x67, {r[pb::portamento_switch]});
    send(e, 8, i, 0x68, {r[pb::portamento_time]});
}

// Part byte g of a model-0x09 address low byte (bytes 9, 19, 24 and 36 and up have other handling).
size_t part_byte_of(uint32_t ll) {
    // Addresses 9 and 24 have no byte of their own, so later ones shift down by one and then two:
    // 10 gives 9, 25 gives 23 and 35 gives 33.
    if (ll <= 8) return ll;
    return ll <= 23 ? ll - 1 : ll - 2;
}

// Expects the value to be in the record already, since program, volume and pan are sent from
// there.
void send_part_byte(native_engine& e, uint32_t part, size_t g, uint8_t value) {
    uint8_t* q = part_record(e, part);
    const uint8_t p = uint8_t(part);
    switch (g) {
        case ppb::program:
            e.pending_program[part][0] = q[ppb::bank_msb];
            e.pending_program[part][1] = q[ppb::bank_lsb];
            send_performance_program(e, int32_t(part), q[ppb::bank_msb], q[ppb::bank_lsb], q[ppb::program]);
            return;
        case ppb::volume:
            // The volume heard is a product with the common volume, so it is worked out again
            // instead of sending the raw byte.
            send_performance_volumes(e, e.current_performance[pb::volume]);
            return;
        case ppb::pan:
            send_performance_pans(e, e.current_performance[pb::pan_offset]);
            return;
        case ppb::high_pass_offset:
            send(e, 0x0A, p, 0x20, {value});
            return;
        default:
            break;
    }
    // Searches the address table backwards: byte 14 is found at address 0x15. A byte without an
    // address, such as 1, changes the record but sends nothing.
    for (uint8_t a = 0; a < 128; ++a) {
        if (perf_part_index(8, a) == int32_t(g)) {
            send(e, 8, p, a, {value});
            return;
        }
    }
}

void part_param_change(native_engine& e, uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    if (ll == 9 || ll > 37) return;
    // These are the second halves of the two-byte fields at 18 and 36 and cannot be written alone.
    if (ll == 19 || ll == 37) {
        e.panel_events.post(panel_event_kind::refused_performance, 0);
        return;
    }
    const size_t expected = ll == 18 || ll == 36 ? 2 : 1;
    if (data.size() != expected) {
        e.panel_events.post(panel_event_kind::wrong_data_count, 0);
        // After the report a one-byte field still takes the first of several bytes; the detune
        // pair needs both and is dropped.
        if (ll == 18 || data.empty()) return;
    }
    // For this address only the data count is checked; nothing is stored.
    if (ll == 36) return;
    e.performance_edited = 1;
    uint8_t* q = part_record(e, mm);
    const uint8_t p = uint8_t(mm);
    if (ll == 18) {
        // The upper nibble holds the mono and part-on bits and must survive a detune edit.
        q[ppb::detune_mono_on] = uint8_t((q[ppb::detune_mono_on] & 0xF0) | (data[0] & 0x0F));
        q[ppb::detune_low] = data[1] & 0x0F;
        send(e, 8, p, 0x09, {uint8_t(data[0] & 0x0F), uint8_t(data[1] & 0x0F)});
        return;
    }
    if (ll == 24) {
        const uint8_t mono = data[0] != 0 ? 1 : 0;
        // Replaces bit 5 alone, leaving detune and part-on as they were.
        q[ppb::detune_mono_on] = uint8_t((q[ppb::detune_mono_on] & ~0x20) | mono << 5);
        send(e, 8, p, 0x05, {mono});
        return;
    }
    const size_t g = part_byte_of(ll);
    // Store first, then send: send_part_byte reads the record.
    q[g] = data[0];
    send_part_byte(e, mm, g, data[0]);
}

bool is_two_byte_field(size_t f) {
    return std::ranges::any_of(two_byte_ranges, [f](const auto& range) { return f >= range[0] && f <= range[1]; });
}

// An odd distance from the start of a range marks a second byte: 188 is one, 187 is not.
bool is_second_of_pair(size_t f) {
    return std::ranges::any_of(two_byte_ranges,
                               [f](const auto& range) { return f >= range[0] && f <= range[1] && (f - range[0]) % 2; });
}

void common_param_change(native_engine& e, uint32_t ll, std::span<const uint8_t> data) {
    if (ll >= 24 && ll < 32) return;
    // Addresses 0-23 are record bytes 144-167, and the gap at 24-31 is closed so that 32 is byte
    // 168. Address 12 is thus the volume at 156.
    const size_t f = ll < 24 ? ll + 144 : ll + 136;
    if (f >= performance_record_size || data.empty()) return;
    if (f < pb::name + pb::name_length) {
        // A name edit may start anywhere in the name and is cut at its end: ten bytes from offset
        // 150 store six.
        const size_t n = std::min(data.size(), pb::name + pb::name_length - f);
        std::copy_n(data.begin(), n, e.current_performance.begin() + ptrdiff_t(f));
        e.performance_edited = 1;
        return;
    }
    if (is_second_of_pair(f)) {
        e.panel_events.post(panel_event_kind::refused_performance, 0);
        return;
    }
    const bool two_byte = is_two_byte_field(f);
    const size_t expected = two_byte ? 2 : 1;
    if (data.size() != expected) {
        e.panel_events.post(panel_event_kind::wrong_data_count, 0);
        // Half of a two-byte value is never stored, whereas a one-byte field takes the first byte
        // of a longer message.
        if (two_byte) return;
    }
    std::copy_n(data.begin(), expected, e.current_performance.begin() + ptrdiff_t(f));
    e.performance_edited = 1;
    if (f == pb::volume) {
        send_performance_volumes(e, data[0]);
    } else if (f == pb::pan_offset) {
        send_performance_pans(e, data[0]);
    } else {
        // Other fields can affect several parameters or all parts, so everything is sent again.
        apply_performance(e);
    }
}

}  // namespace

// Apart from the high-pass case, the high byte is not examined and the low byte alone decides.
int32_t perf_part_index(uint32_t high, uint32_t low) {
    if (high == 0x0A && low == 0x20) return int32_t(ppb::high_pass_offset);
    for (const part_pair& pair : part_pairs) {
        if (pair.address == low) return pair.part_byte;
    }
    return -1;
}

void performance_param_change(native_engine& engine, uint32_t hh, uint32_t mm, uint32_t ll,
                              std::span<const uint8_t> data) {
    if (hh == 0x09 && mm < uint32_t(performance_part_count)) {
        part_param_change(engine, mm, ll, data);
    } else if (hh == 0x0B && mm == 0) {
        common_param_change(engine, ll, data);
    }
}

// Stores the new volume as well, so the record and the four parts stay in step.
void send_performance_volumes(native_engine& engine, uint8_t volume) {
    engine.current_performance[pb::volume] = volume;
    for (uint8_t p = 0; p < performance_part_count; ++p) {
        send(engine, 8, p, 0x0B, {scaled_volume(volume, part_record(engine, p)[ppb::volume])});
    }
}

void send_performance_pans(native_engine& engine, uint8_t offset) {
    engine.current_performance[pb::pan_offset] = offset;
    for (uint8_t p = 0; p < performance_part_count; ++p) {
        send(engine, 8, p, 0x0E, {offset_pan(part_record(engine, p)[ppb::pan], offset)});
    }
}

void send_performance_program(native_engine& engine, int32_t part, uint8_t bank_msb, uint8_t bank_lsb,
                              uint8_t program) {
    // One change starting at 0x01 covers bank MSB, bank LSB and program, so they arrive together.
    send(engine, 8, uint8_t(part), 0x01, {bank_msb, bank_lsb, program});
}

void apply_performance(native_engine& engine) {
    // A reference to the engine's own record, not a copy.
    const performance_record& r = engine.current_performance;
    send_reverb(engine, r);
    send_chorus(engine, r);
    send_variation(engine, r);
    send_insertion(engine, r, 0, pb::insertion1);
    send_insertion(engine, r, 1, pb::insertion2);
    send_eq(engine, r);
    for (uint8_t i = 0; i < performance_part_count; ++i) send_part(engine, r, i);
    for (int32_t p = first_unused_part; p <= last_unused_part; ++p) send(engine, 8, uint8_t(p), 0x04, {receive_channel_off});
}

}  // namespace smu2000
