/*
 * Applies MIDI control changes to a part's parameter bytes and times how pitch bends reach
 * sounding voices. A controller either stores its value directly, through a table, or works on the
 * parameter number last selected by controllers 98 to 101, which data entry and data step then
 * read. The core is told after the bytes are stored, and effect routing is updated last, once,
 * when the change calls for it. Pitch bend stores its value at once but normally leaves the pitch
 * registers to a later call that writes whatever has come due.
 */
#include "synth/mu2000/controllers/control_change.hpp"

#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/notes/drum_notes.hpp"

namespace smu2000 {
namespace {

// Part bytes by XG address.
constexpr size_t part_pan = 0x0E;
constexpr size_t chorus_send = 0x12;
constexpr size_t reverb_send = 0x13;
constexpr size_t variation_send = 0x14;
constexpr size_t vibrato_rate = 0x15;
constexpr size_t vibrato_depth = 0x16;
constexpr size_t vibrato_delay = 0x17;
constexpr size_t cutoff = 0x18;
constexpr size_t resonance = 0x19;
constexpr size_t eg_attack = 0x1A;
constexpr size_t eg_decay = 0x1B;
constexpr size_t eg_release = 0x1C;
// Held as 0x40 plus the bend range; data entry and data step below write 0x40 to 0x58, a range of
// 0 to 24.
constexpr size_t bend_pitch_control = 0x23;
constexpr size_t bend_filter_control = 0x24;
constexpr size_t bend_amplitude_control = 0x25;
constexpr size_t bend_lfo_depths = 0x26;  // 0x26-0x28
constexpr size_t receive_control_change = 0x33;
constexpr size_t receive_rpn = 0x36;
constexpr size_t receive_nrpn = 0x37;

// The receive switch of a controller number, by number; 0 for none of its own.
struct receive_switch {
    uint8_t controller;
    uint8_t part_byte;
};
// The closing pair of zeros names no switch: the lookup passes over entries whose part byte is 0.
constexpr std::array<receive_switch, 9> receive_switches = {{
    {1, 0x38},
    {7, 0x39},
    {10, 0x3A},
    {11, 0x3B},
    {64, 0x3C},
    {65, 0x3D},
    {66, 0x3E},
    {67, 0x3F},
    {0, 0},
}};

// The XG part parameter a controller number stores its value in.
struct stored_controller {
    uint8_t controller;
    uint8_t part_byte;
    bool routing;  // the effect routing follows
};
// Numbers are unique here, so at most one entry matches a controller. Only the three effect sends
// ask for a routing update.
constexpr std::array<stored_controller, 11> stored_controllers = {{
    {71, resonance, false},
    {72, eg_release, false},
    {73, eg_attack, false},
    {74, cutoff, false},
    {75, eg_decay, false},
    {76, vibrato_rate, false},
    {77, vibrato_depth, false},
    {78, vibrato_delay, false},
    {91, reverb_send, true},
    {93, chorus_send, true},
    {94, variation_send, true},
}};

// The XG part parameters NRPN MSB 1 reaches, by LSB.
struct nrpn_part_param {
    uint8_t lsb;
    uint8_t part_byte;
};
constexpr std::array<nrpn_part_param, 8> nrpn_part_params = {{
    {8, vibrato_rate},
    {9, vibrato_depth},
    {10, vibrato_delay},
    {32, cutoff},
    {33, resonance},
    {99, eg_attack},
    {100, eg_decay},
    {102, eg_release},
}};

// The drum-setup slots NRPN MSBs 20-31 set (27 sets none; 23, the decay, sets both decays).
constexpr std::array<std::array<int8_t, 2>, 12> nrpn_drum_slots = {{
    {11, -1},
    {12, -1},
    {13, -1},
    {14, 15},
    {0, -1},
    {1, -1},
    {2, -1},
    {-1, -1},
    {4, -1},
    {5, -1},
    {6, -1},
    {7, -1},
}};

constexpr uint8_t rpn_bend_range = 0;
constexpr uint8_t rpn_fine_tune = 1;
constexpr uint8_t rpn_coarse_tune = 2;

}  // namespace

bool native_engine::controller_receivable(int32_t p, uint8_t controller) const {
    const part_params& part = params.parts[size_t(p)];
    // Tested ahead of the part's general switch, so the channel mode messages from 120 up pass
    // even with control changes turned off. Bank select has its own receive test in
    // control_change.
    if (controller >= 120 || controller == 0 || controller == 32) return true;
    if (part.bytes[receive_control_change] == 0) return false;
    // Data entry, increment and decrement carry no target of their own, so the kind of parameter
    // number selected last decides which switch applies.
    if (controller == 6 || controller == 38 || controller == 96 || controller == 97) {
        const bool nrpn = param_select[size_t(p)][param_select_byte::nrpn] != 0;
        return part.bytes[nrpn ? receive_nrpn : receive_rpn] != 0;
    }
    // Controllers without an entry, among them the selecting numbers 98 to 101, depend on the
    // general switch alone.
    for (const receive_switch& s : receive_switches) {
        if (s.controller == controller && s.part_byte != 0) return part.bytes[s.part_byte] != 0;
    }
    return true;
}

// Stores a signed value, centred on 0, as two bytes with the high one first: 2048 becomes 0x08,
// 0x00 and -1 becomes 0xFF, 0xFF.
void native_engine::set_fine_tune(int32_t p, int32_t value) {
    part_params& part = params.parts[size_t(p)];
    const auto word = uint16_t(int16_t(value));
    part.bytes[part_byte::fine_tune] = uint8_t(word >> 8);
    part.bytes[part_byte::fine_tune + 1] = uint8_t(word);
}

void native_engine::control_change(int32_t p, uint8_t controller, uint8_t value) {
    part_params& part = params.parts[size_t(p)];
    std::array<uint8_t, 4>& select = param_select[size_t(p)];
    const bool bank_receive = part.bytes[part_byte::bank_select_receive] != 0 && receive_bank_select;
    bool routing = false;
    switch (controller) {
        case 0:
            // Bank numbers are only parked in pending_program; nothing in this function changes
            // the part's current program.
            if (bank_receive) pending_program[size_t(p)][0] = value;
            break;
        case 1:
            part.bytes[part_byte::modulation_wheel] = value;
            break;
        case 6:
            data_entry(p, value);
            break;
        case 7:
            part.bytes[part_byte::volume] = value;
            update_part_level(p);
            routing = true;
            break;
        case 10:
            part.bytes[part_pan] = std::max<uint8_t>(value, 1);  // 0 would mean random pan
            routing = true;
            break;
        case 11:
            part.bytes[part_byte::expression] = value;
            update_part_level(p);
            routing = true;
            break;
        case 32:
            // The LSB is checked against the pending MSB, so the MSB has to arrive first; a pair
            // that fails the check leaves the earlier LSB in place.
            if (bank_receive && bank_lsb_valid(pending_program[size_t(p)][0], value))
                pending_program[size_t(p)][1] = value;
            break;
        case 38:
            // Fine tuning is the one parameter that takes a data entry LSB. It is joined to the
            // MSB remembered from controller 6: MSB 65 and LSB 10 give 65 x 128 + 10 - 8192 = 138.
            if (select[param_select_byte::nrpn] == 0 && select[param_select_byte::msb] == 0 &&
                select[param_select_byte::lsb] == rpn_fine_tune) {
                set_fine_tune(p, (select[param_select_byte::fine_tune_msb] & 0x7F) * 128 + (value & 0x7F) - 8192);
            }
            break;
        case 96:
        case 97:
            data_step(p, controller == 96);
            break;
        case 98:
        case 99:
            // Only one half of the number changes and the other half stays as last sent, even when
            // the flag below switches between NRPN and RPN. Both kinds share the same two bytes.
            select[controller == 99 ? param_select_byte::msb : param_select_byte::lsb] = value;
            select[param_select_byte::nrpn] = 1;
            break;
        case 100:
        case 101:
            select[controller == 101 ? param_select_byte::msb : param_select_byte::lsb] = value;
            select[param_select_byte::nrpn] = 0;
            break;
        // Of the part bytes, only these three are reset; volume, pan, the sends and the tuning
        // keep their values, and so does the parameter selection.
        case 121:
            part.bytes[part_byte::modulation_wheel] = 0;
            part.bytes[part_byte::expression] = 127;
            part.bytes[part_byte::half_bend] = 32;
            update_part_level(p);
            routing = true;
            break;
        default:
            for (const stored_controller& s : stored_controllers) {
                if (s.controller != controller) continue;
                part.bytes[s.part_byte] = value;
                routing = s.routing;
                // The vibrato rate is also announced as a part parameter; the other stored
                // controllers reach the core only through the controller call below.
                if (s.part_byte == vibrato_rate) core.part_param_changed(p, vibrato_rate, value);
            }
            break;
    }
    // Runs for every number, including those that stored nothing above, and after the part bytes
    // already hold the new value.
    core.controller(p, controller, value);
    if (routing) update_effect_routing();
}

void native_engine::data_entry(int32_t p, uint8_t value) {
    part_params& part = params.parts[size_t(p)];
    std::array<uint8_t, 4>& select = param_select[size_t(p)];
    const uint8_t msb = select[param_select_byte::msb];
    const uint8_t lsb = select[param_select_byte::lsb];
    if (select[param_select_byte::nrpn] != 0) {
        // MSB 1 reaches the same part bytes as controllers 71 to 78, but here each change is
        // announced to the core. An LSB outside the table does nothing.
        if (msb == 1) {
            for (const nrpn_part_param& n : nrpn_part_params) {
                if (n.lsb != lsb) continue;
                part.bytes[n.part_byte] = value;
                core.part_param_changed(p, n.part_byte, value);
            }
            return;
        }
        const uint8_t mode = part.part_mode();
        // These tests also bound the indices below: msb - 20 stays within the 12 slot pairs, and
        // part modes 2 to 5 select drum setups 0 to 3.
        if (msb < 20 || msb > 31 || mode < 2 || mode > 5 || !is_drum_key(lsb)) return;
        // A drum instrument's own parameter in the part's drum setup; it acts from the key's next note.
        drum_note_record& entry = drum_setups[size_t(mode - 2)][size_t(lsb - first_drum_key)];
        // MSB 23 writes the value to slots 14 and 15, most others write one slot, and MSB 27
        // writes none because both of its entries are -1.
        for (int8_t slot : nrpn_drum_slots[size_t(msb - 20)]) {
            if (slot >= 0) entry[size_t(slot)] = value;
        }
        return;
    }
    // Only RPNs with MSB 0 are handled, so the MIDI null number 127/127 makes data entry do
    // nothing.
    if (msb != 0) return;
    switch (lsb) {
        case rpn_bend_range:
            // Ranges above 24 are held at 24: a value of 12 stores 0x4C, and 24 or more stores
            // 0x58.
            part.bytes[bend_pitch_control] = value <= 23 ? uint8_t(0x40 + value) : 0x58;
            break;
        case rpn_fine_tune:
            // Remembered for a later LSB on controller 38 and for data_step, which counts from
            // this value. Until an LSB comes, the tuning is set as if it were 0, so 64 means no
            // detuning.
            select[param_select_byte::fine_tune_msb] = value;
            set_fine_tune(p, (value & 0x7F) * 128 - 8192);
            break;
        case rpn_coarse_tune:
            // 64 is the centre and the result is limited to 24 either way: 70 gives 6, 88 and
            // above give 24, 40 and below give -24.
            part.bytes[part_byte::coarse_tune] = uint8_t(int8_t(value >= 89 ? 24 : value < 40 ? -24 : value - 64));
            break;
        default:
            break;
    }
}

// Data increment and decrement move the three tuning RPNs by one step within their ranges.
void native_engine::data_step(int32_t p, bool up) {
    part_params& part = params.parts[size_t(p)];
    const std::array<uint8_t, 4>& select = param_select[size_t(p)];
    if (select[param_select_byte::nrpn] != 0 || select[param_select_byte::msb] != 0) return;
    switch (select[param_select_byte::lsb]) {
        case rpn_bend_range: {
            const int32_t v = part.bytes[bend_pitch_control];
            // A step always ends within 64 to 88. Inside that range it moves by one; a stored byte
            // outside it is brought to the nearer end, so 100 stepped down gives 88 and 50 stepped
            // up gives 64.
            const int32_t moved = up ? (v < 64 ? 64 : v >= 88 ? 88 : v + 1) : (v < 66 ? 64 : v >= 90 ? 88 : v - 1);
            part.bytes[bend_pitch_control] = uint8_t(moved);
            break;
        }
        case rpn_fine_tune: {
            const uint8_t last = select[param_select_byte::fine_tune_msb];
            if (up) {
                // Steps the MSB and goes through data_entry, which remembers the new MSB and drops
                // any LSB: from MSB 64, LSB 10 a step up gives exactly 128. At 127 the MSB stays
                // at 127.
                data_entry(p, uint8_t(std::min<int32_t>(last, 126) + 1));
            } else if (last != 0) {
                data_entry(p, uint8_t(last - 1));
            }
            break;
        }
        case rpn_coarse_tune: {
            const int32_t v = int8_t(part.bytes[part_byte::coarse_tune]);
            // Clamping before the step keeps the result within -24 to 24: 24 stepped up is cut to
            // 23 and comes back to 24. The byte is read as signed, so 0xE8 counts as -24.
            const int32_t moved = up ? std::clamp(v, -25, 23) + 1 : std::clamp(v, -23, 25) - 1;
            part.bytes[part_byte::coarse_tune] = uint8_t(int8_t(moved));
            break;
        }
        default:
            break;
    }
}

void engine_core::pitch_bend(int32_t part, int32_t value, uint64_t now) {
    parts[size_t(part)].pitch_bend = value;
    const part_params& p = params->parts[size_t(part)];
    // True when the part has bend act on something besides pitch. 0x40 is the neutral setting of
    // the filter and amplitude bytes, 0 that of the three LFO depths.
    const bool moves_more = p.bytes[bend_filter_control] != 0x40 || p.bytes[bend_amplitude_control] != 0x40 ||
                            p.bytes[bend_lfo_depths] != 0 || p.bytes[bend_lfo_depths + 1] != 0 ||
                            p.bytes[bend_lfo_depths + 2] != 0;
    if (moves_more) {
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_filter_lfo_depth(v); });
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_level(v); });
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_amp_lfo_depth(v); });
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_lfo_register(v); });
    }
    // With no valid tick grid there is no point to wait for, so the pitches are refreshed at once.
    if (!tick_grid_valid) {
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_pitch(v); });
        return;
    }
    // Bends reach the voices on the next point of the 441-sample tick grid.
    uint64_t due = now / voice_tick_period * voice_tick_period + tick_offset;
    // Picks the first grid point not before now. With a period of 441 and an offset of 100, now =
    // 900 gives 982, while now = 1000 first gives 982 and then moves on to 1423.
    if (due < now) due += voice_tick_period;
    // Bends that arrive before the same grid point share one due time, so the voices' pitch is
    // written once for all of them.
    pitch_refresh_due[size_t(part)] = due;
    // The earliest due time over all parts, which lets refresh_due_pitches return after one
    // comparison while nothing is due.
    pitch_refresh_min = std::min(pitch_refresh_min, due);
}

void engine_core::refresh_due_pitches(uint64_t now) {
    if (now < pitch_refresh_min) return;
    // The minimum is rebuilt from the parts still waiting. With parts due at 982 and 1423, a call
    // at 1000 serves the first and leaves 1423; with none waiting it becomes no_time.
    uint64_t next = no_time;
    for (int32_t part = 0; part < part_count; ++part) {
        uint64_t& due = pitch_refresh_due[size_t(part)];
        // A due time of 0 marks a part with no bend waiting, and serving a part sets it back to 0.
        if (due == 0) continue;
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        due = 0;
        for (int32_t i = 0; i < voice_count; ++i) {
            const voice_slot& v = voices[size_t(i)];
            // Slots of other parts and slots without an element or key zone are passed over before
            // a pitch is computed for them.
            if (v.part != part || v.element == nullptr || v.key_zone == nullptr) continue;
            if (v.state == 1 || alive_released(i)) tg.write_voice_register(i, pitch_reg, voice_pitch_value(i));
        }
    }
    pitch_refresh_min = next;
}

}  // namespace smu2000
