// The top screen's VALUE keys: the selected part's program and bar-view parameter in multi mode, the performance
// parts' levels and the performance's number, bank and levels in performance mode.
#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/ad_presets.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {
namespace {

constexpr int32_t multi_part_count = 64;
constexpr uint8_t expression_controller = 11;
// Limits for values centred on 64: 24 steps down to 40 and 24 up to 88.
constexpr int32_t lowest_note_shift = 40;
constexpr int32_t highest_note_shift = 88;
constexpr uint8_t variation_off = 127;
// The three return bytes are offsets into the performance record, not message addresses;
// edit_performance pairs each with its own address low.
constexpr size_t reverb_return_byte = 175;
constexpr size_t chorus_return_byte = 184;
constexpr size_t variation_return_byte = 201;

// The XG multi-part (or A/D part) address low of bar views 1, 3, 4, 5, 6 and 7.
constexpr std::array<uint8_t, 8> bar_view_addresses = {0, 0x0B, 0, 0x0E, 0x13, 0x12, 0x14, 0x08};

// The span points into the caller's braced list, which lives only until the calling statement
// ends, so nothing may keep it after the call.
void send_xg(native_engine& engine, uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
    engine.send_xg_param(high, mid, low, std::span<const uint8_t>(data.begin(), data.size()));
}

// Takes a signed 32-bit value so that a byte plus a negative step can fall below 0 and be held
// there before it is narrowed again.
int32_t clamp_level(int32_t v) {
    return std::clamp(v, 0, 127);
}

}  // namespace

// Bar view 0 steps the voice or the A/D preset and the other views step one value. A/D parts are
// addressed under high 0x10 and count from 0 again in the mid byte, so p must not be sent there as
// it stands.
void native_panel::edit_top(native_engine& engine, int32_t step) {
    const int32_t p = selected_part;
    const bool ad = p >= first_ad_part;
    const uint8_t high = ad ? 0x10 : 0x08;
    const uint8_t mid = uint8_t(ad ? p - first_ad_part : p);
    if (bar_view == 0) {
        if (ad) {
            step_ad_preset(engine, p - first_ad_part, step);
        } else {
            step_voice(engine, step);
        }
        return;
    }
    const int32_t current = ad && bar_view == 7 ? 64 : bar_value(engine, p);
    switch (bar_view) {
        case 2:
            // An A/D part's expression lives in the engine and is changed in place, while a multi
            // part's goes through the MIDI input as a controller on the part's receive channel.
            if (ad) {
                engine.ad_expression[size_t(mid)] = uint8_t(clamp_level(engine.ad_expression[size_t(mid)] + step));
            } else {
                const uint8_t channel = engine.params.parts[size_t(p)].receive_channel();
                // Receive channels run from 0 to 63, sixteen to a port. A higher value names no
                // channel to send on, so the edit is dropped.
                if (channel >= multi_part_count) return;
                const uint8_t value = uint8_t(clamp_level(current + step));
                // The low four bits choose the channel and the rest the port: receive channel 18
                // sends 0xB2, 11 and the value to port 1.
                for (uint8_t b : {uint8_t(0xB0 | (channel & 0x0F)), expression_controller, value}) {
                    engine.receive_midi_byte(b, channel >> 4);
                }
            }
            return;
        case 6:
            // With the variation connected as a system effect (1) the part has a send level to
            // step. Otherwise the variation serves one part as an insertion, so a step up assigns
            // it to this part and a step down turns it off.
            if (engine.params.effect1[0x5A] == 1) {
                send_xg(engine, high, mid, 0x14, {uint8_t(clamp_level(current + step))});
            } else {
                send_xg(engine, 2, 1, 0x5B, {step > 0 ? uint8_t(p) : variation_off});
            }
            return;
        case 7:
            send_xg(engine, high, mid, 0x08, {uint8_t(std::clamp(current + step, lowest_note_shift, highest_note_shift))});
            return;
        default:
            // Views 1, 3, 4 and 5 end here, and the min keeps the index inside the table. In view
            // 3, a value of 100 and a step of 2 send 102 to low 0x0E.
            send_xg(engine, high, mid, bar_view_addresses[std::min<size_t>(bar_view, 7)],
                    {uint8_t(clamp_level(current + step))});
            return;
    }
}

// A/D part 1 chooses among all categories and presets, A/D part 2 among the first four and five of them; a new
// category starts at its first preset.
void native_panel::step_ad_preset(native_engine& engine, int32_t k, int32_t step) {
    // Holds the part to 0 or 1 because it indexes ad_category and ad_preset below.
    const size_t part = size_t(std::clamp(k, 0, 1));
    if (top_cursor != 0) {
        const int32_t last = part == 0 ? int32_t(ad_category_sizes.size()) - 1 : ad_part2_last_category;
        const int32_t c = std::clamp(ad_category[part] + step, 0, last);
        // A step against the end of the range changes nothing, so it returns before the preset is
        // applied again.
        if (c == ad_category[part]) return;
        ad_category[part] = c;
        ad_preset[part] = 0;
    } else {
        // The stored category is held to the table before it is used as an index into the sizes.
        // Only part 1 uses the size found; part 2 has the same last preset in all its categories.
        const int32_t category = std::clamp(ad_category[part], 0, int32_t(ad_category_sizes.size()) - 1);
        const int32_t last = part == 0 ? ad_category_sizes[size_t(category)] - 1 : ad_part2_last_preset;
        const int32_t next = std::clamp(ad_preset[part] + step, 0, last);
        if (next == ad_preset[part]) return;
        ad_preset[part] = next;
    }
    apply_ad_preset(engine, int32_t(part));
}

// Keeps the performance buffer and the sounding part in step: an edit is written to the part's
// record in current_performance, sent to the engine, and marked by performance_edited.
void native_panel::edit_perf_part(native_engine& engine, int32_t step) {
    const int32_t p = std::clamp(selected_part, 0, performance_part_count - 1);
    if (bar_view == 0) {
        // The voice has to be stepped first: the record is then filled from the live part, and
        // copying earlier would keep the old program and bank.
        step_voice(engine, step);
        uint8_t* record = engine.current_performance.data() + size_t(p) * performance_part_size;
        const part_params& part = engine.params.parts[size_t(p)];
        record[performance_part_byte::program] = part.bytes[part_byte::program];
        record[performance_part_byte::bank_msb] = part.bytes[part_byte::bank_msb];
        record[performance_part_byte::bank_lsb] = part.bytes[part_byte::bank_lsb];
        engine.performance_edited = 1;
        return;
    }
    const size_t view = std::min<size_t>(bar_view, 6);
    uint8_t& byte = engine.current_performance[size_t(p) * performance_part_size + performance_view_bytes[view]];
    // View 6 is a note shift with its narrower range; the other views are plain 0-127 levels.
    byte = uint8_t(view == 6 ? std::clamp(byte + step, lowest_note_shift, highest_note_shift) : clamp_level(byte + step));
    engine.performance_edited = 1;
    constexpr std::array<uint8_t, 7> addresses = {0, 0, 0, 0x13, 0x12, 0x14, 0x08};
    // A part's volume and pan are sent together with the performance's common volume and pan
    // offset, so these views pass that unchanged common value on. Their entries in the address
    // table are therefore unused zeros.
    if (view == 1) {
        send_performance_volumes(engine, engine.current_performance[performance_byte::volume]);
    } else if (view == 2) {
        send_performance_pans(engine, engine.current_performance[performance_byte::pan_offset]);
    } else {
        send_xg(engine, 8, uint8_t(p), addresses[view], {byte});
    }
}

void native_panel::edit_performance(native_engine& engine, int32_t step) {
    performance_record& r = engine.current_performance;
    // Steps one effect return in the record and sends the result: at is the offset in the record,
    // low the address under 2/1. The two must name the same return, or the buffer and the sound
    // drift apart.
    const auto edit_return = [&](size_t at, uint8_t low) {
        r[at] = uint8_t(clamp_level(r[at] + step));
        engine.performance_edited = 1;
        send_xg(engine, 2, 1, low, {r[at]});
    };
    switch (bar_view) {
        case 0: {
            int32_t bank = engine.performance_bank;
            int32_t number = engine.performance_number;
            if (top_cursor == 1) {
                // There are two banks and the step only picks a side: bank 1 with +1 gives 2 and
                // stays 1, while bank 1 with -1 gives 0.
                bank = bank + step > 0 ? 1 : 0;
            } else {
                number = std::clamp(number + step, 0, 99);
            }
            // Recalling replaces the edit buffer, so a step against the end of the range must not
            // recall the same performance and throw its edits away.
            if (bank != engine.performance_bank || number != engine.performance_number) {
                engine.recall_performance(bank, number);
            }
            return;
        }
        case 1:
            send_performance_volumes(engine, uint8_t(clamp_level(r[performance_byte::volume] + step)));
            engine.performance_edited = 1;
            return;
        case 2:
            send_performance_pans(engine, uint8_t(clamp_level(r[performance_byte::pan_offset] + step)));
            engine.performance_edited = 1;
            return;
        case 3:
            edit_return(reverb_return_byte, 0x0C);
            return;
        case 4:
            edit_return(chorus_return_byte, 0x2C);
            return;
        case 5:
            edit_return(variation_return_byte, 0x56);
            return;
        default:
            // The transpose is read from the system parameters, not from the performance record,
            // so performance_edited stays as it was.
            send_xg(engine, 0, 0, 0x06,
                    {uint8_t(std::clamp(engine.params.system.transpose + step, lowest_note_shift, highest_note_shift))});
            return;
    }
}

}  // namespace smu2000
