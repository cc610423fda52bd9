// native_engine::handle_sysex, the one entry of every system-exclusive message: acceptance, the message shapes
// and their handlers, the internal messages the engine builds, and the part levels that follow volume changes.
#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"
#include "synth/mu2000/sysex/gs_mapping.hpp"
#include "synth/mu2000/sysex/yamaha_prefilter.hpp"

namespace smu2000 {
namespace {

constexpr uint8_t yamaha = 0x43;
constexpr uint8_t xg_model = 0x4C;
constexpr uint8_t default_kit = 36;
// The largest XG parameter change body the engine builds itself: 43 10 4C, the address, 58 data bytes.
constexpr uint32_t internal_xg_data_limit = 58;

// Tests only maker and model, leaving d[1] open, so bulk dumps and parameter changes both match
// and both undergo the device number check.
bool is_xg(std::span<const uint8_t> d) {
    return d.size() >= 3 && d[0] == yamaha && d[2] == xg_model;
}

// Reads four bytes without a length test; handle_sysex calls it only for bodies of at least 7. The
// low nibble of d[1], the device number, may be anything.
bool is_gs_dt1(std::span<const uint8_t> d) {
    return d[0] == 0x41 && (d[1] & 0xF0) == 0x10 && d[2] == 0x42 && d[3] == 0x12;
}

// Does not look at d[0], as the caller has already matched the maker. The high nibble of d[1]
// separates a dump (0n) from a parameter change (1n).
bool is_xg_bulk_dump(std::span<const uint8_t> d) {
    return d.size() >= 9 && d[1] <= 0x0F && d[2] == xg_model;
}

bool is_gm_on_off(std::span<const uint8_t> d) {
    return d.size() == 4 && d[0] == 0x7E && d[2] == 0x09 && d[3] >= 1 && d[3] <= 3;
}

}  // namespace

// The order of the tests matters: the prefilter sees the first message let through by
// receive_sysex even in performance mode, and it may consume that message.
bool native_engine::accepts_outside_sysex(std::span<const uint8_t> d) {
    if (!receive_sysex) return false;
    if (!prefilter_done) {
        prefilter_done = true;
        if (yamaha_prefilter(*this, d)) return false;
    }
    if (performance_mode) return false;
    // A device number of 0-15 must match the low nibble of d[1]; any other setting accepts all
    // devices. With device number 2, 43 12 4C passes and 43 10 4C is refused.
    if (is_xg(d) && device_number >= 0 && device_number <= 15 && device_number != (d[1] & 0x0F)) return false;
    // System-on messages obey their own receive switch: the 4-byte GM forms here and the XG one,
    // address 00 00 7E, below. Any other 4-byte body is refused.
    if (d.size() == 4) return d[0] == 0x7E && d[3] >= 1 && d[3] <= 3 ? receive_system_on : false;
    if (d.size() >= 6 && is_xg(d) && d[3] == 0 && d[4] == 0 && d[5] == 0x7E) return receive_system_on;
    return true;
}

void native_engine::handle_sysex(std::span<const uint8_t> d) {
    // Messages from the panel or the engine itself skip the receive switches and the device check.
    if (!sysex_from_panel && !accepts_outside_sysex(d)) return;
    if (d.size() == 4) {
        if (is_gm_on_off(d)) handle_gm_system(d[3]);
        return;
    }
    // Bodies under 7 bytes can only be the universal master volume, 7F, device, 04 01, LSB, MSB,
    // of which the MSB alone is kept. Past this point a parameter change has at least one data
    // byte, which the drum setup reset relies on when it reads data[0].
    if (d.size() < 7) {
        if (d.size() == 6 && d[0] == 0x7F && d[2] == 0x04 && d[3] == 0x01) {
            params.system.master_volume = d[5];
            update_all_part_levels();
        }
        return;
    }
    if (is_gs_dt1(d)) {
        handle_gs_dt1(*this, d);
        return;
    }
    if (d[0] != yamaha) return;
    // A dump is converted by xg_bulk_to_param_change instead of being stored here. One shorter
    // than 9 bytes fails this test and is dropped by the next, since its d[1] has no high nibble
    // 1.
    if (is_xg_bulk_dump(d)) {
        xg_bulk_to_param_change(*this, d);
        return;
    }
    if ((d[1] & 0xF0) != 0x10 || d[2] != xg_model) return;
    handle_xg_parameter_change(d[3], d[4], d[5], d.subspan(6));
}

void native_engine::handle_gm_system(uint8_t kind) {
    // The reset runs first, so the changes for kinds 1 and 3 are laid over the reset state. Kind 2
    // needs nothing more.
    system_reset(0);
    if (kind == 1) {
        for (part_params& part : params.parts) {
            part.bytes[part_byte::receive_nrpn] = 0;
            part.bytes[part_byte::bank_select_receive] = 0;
        }
    } else if (kind == 3) {
        const uint8_t reverb_type_change[] = {0x01, 0x07};
        // Travels as an ordinary parameter change to 02 01 00, so it takes the same path through
        // handle_system_effect_bytes as an outside message.
        send_xg_param(2, 1, 0, reverb_type_change);
    }
}

// The start address alone picks the handler for the whole data run. The variation ranges must be
// tested before the general 02 01 case, which would otherwise take them.
void native_engine::handle_xg_parameter_change(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    if (hh == 0 && mm == 0 && (ll == 0x7E || ll == 0x7F)) {
        system_reset(0);
    } else if (hh == 2 && mm == 1 && ((ll >= 0x40 && ll <= 0x5B) || (ll >= 0x70 && ll <= 0x75))) {
        store_data_bytes(hh, mm, ll, data);
        // Offsets count from 0x40, so address 0x70 reaches set_block_params as 0x30. The part
        // levels follow because effect_input_level depends on whether a part feeds an insertion.
        set_block_params(variation_params, false, ll - 0x40, data);
        update_part_levels();
        apply_dirty(130);
    } else if (hh == 3 && mm <= 3) {
        store_data_bytes(hh, mm, ll, data);
        // Insertion 1 has its own member, so mm 1-3 map to insertion_blocks[0] to [2].
        set_block_params(mm == 0 ? insertion1_params : insertion_blocks[mm - 1].params, true, ll, data);
        update_part_levels();
        apply_dirty(130);
    } else if (hh == 2 && (mm == 1 || mm == 0x40)) {
        handle_system_effect_bytes(mm, ll, data);
    } else if (hh == 0x10 && mm <= 1) {
        handle_ad_part_bytes(mm, ll, data);
    } else if (hh == 0 && mm == 0 && ll == 0x7D) {
        handle_drum_setup_reset(data[0]);
    } else if (hh >= 0x30 && hh <= 0x3F) {
        handle_drum_note_bytes(hh & 0x0F, mm, ll, data);
    } else {
        handle_general_bytes(hh, mm, ll, data);
    }
}

// Each data byte goes to the next low address; a run past 0x7F carries into the middle byte.
uint32_t native_engine::data_address(uint32_t hh, uint32_t mm, uint32_t ll, size_t k) {
    return xg_address(hh, mm, 0) | (ll + uint32_t(k));
}

void native_engine::store_data_bytes(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    for (size_t k = 0; k < data.size(); ++k) {
        // An address without a place in the image is skipped, and the rest of the run is still
        // stored.
        if (uint8_t* at = xg_param_address(params, data_address(hh, mm, ll, k))) *at = data[k];
    }
}

void native_engine::handle_system_effect_bytes(uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    // Types are compared around the whole run, not per byte, so an MSB and LSB sent together count
    // as one change.
    const std::array<uint8_t, 4> types_before = {reverb_type.msb, reverb_type.lsb, chorus_type.msb, chorus_type.lsb};
    for (size_t k = 0; k < data.size(); ++k) set_effect1_param(mm, ll + uint32_t(k), data[k]);
    const std::array<uint8_t, 4> types_after = {reverb_type.msb, reverb_type.lsb, chorus_type.msb, chorus_type.lsb};
    const bool chorus_changed = types_before[2] != types_after[2] || types_before[3] != types_after[3];
    // With the types unchanged, the first type address in the run decides. Rewriting the reverb
    // type ends without apply_dirty; rewriting the chorus type applies it once, as long as
    // chorus_reapplied is clear. Runs that touch no type address go on to the plain update below.
    if (types_before == types_after && mm == 1 && !data.empty()) {
        for (size_t k = 0; k < data.size(); ++k) {
            const uint32_t low = ll + uint32_t(k);
            if (low == 0x00 || low == 0x01) return;
            if (low == 0x20 || low == 0x21) {
                if (!chorus_reapplied) {
                    chorus_reapplied = 1;
                    apply_dirty(7464);
                }
                return;
            }
        }
    }
    if (chorus_changed) {
        chorus_reapplied = 1;
        apply_dirty(7464);
    } else {
        apply_dirty(130);
    }
}

void native_engine::handle_ad_part_bytes(uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    ad_part& part = ad_parts[mm];
    for (size_t k = 0; k < data.size(); ++k) {
        const uint8_t v = data[k] & 0x7F;
        switch (ll + uint32_t(k)) {
            case 0x0B:
                part.volume = v;
                break;
            case 0x0E:
                part.pan = v;
                break;
            case 0x11:
                part.dry_level = v;
                break;
            case 0x12:
                part.chorus_send = v;
                break;
            case 0x13:
                part.reverb_send = v;
                break;
            case 0x14:
                part.variation_send = v;
                break;
            default:
                // Continues the data loop, so an address without a field skips the gain update.
                // Four bytes from 0x0B set volume and pan and pass over 0x0C and 0x0D.
                continue;
        }
        update_ad_gains();
    }
}

void native_engine::handle_drum_setup_reset(uint8_t setup) {
    if (setup > 3) return;
    // Drum setup n belongs to part mode n + 2. The first part in that mode supplies the kit to
    // restore, and default_kit serves when no part uses the setup.
    const auto user = std::ranges::find_if(params.parts, [setup](const part_params& p) {
        return p.part_mode() == setup + 2;
    });
    reset_drum_setup(setup, user != params.parts.end() ? user->bytes[part_byte::drum_kit] : default_kit);
}

void native_engine::handle_drum_note_bytes(uint32_t setup, uint32_t note, uint32_t ll, std::span<const uint8_t> data) {
    // Notes 13-91 have records, so note 13 is entry 0. The check also keeps the subtraction below
    // from wrapping.
    if (setup > 3 || note < uint32_t(drum_setup_first_note) || note >= uint32_t(drum_setup_first_note + drum_setup_notes)) {
        return;
    }
    drum_note_record& record = drum_setups[setup][note - uint32_t(drum_setup_first_note)];
    for (size_t k = 0; k < data.size(); ++k) {
        const int32_t slot = drum_setup_slot(ll + uint32_t(k));
        if (slot >= 0) record[size_t(slot)] = data[k];
    }
}

void native_engine::handle_general_bytes(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data) {
    for (size_t k = 0; k < data.size(); ++k) {
        const uint32_t address = data_address(hh, mm, ll, k);
        uint8_t* at = xg_param_address(params, address);
        if (at == nullptr) continue;
        // The old value must be read before the store: part_param_written uses it to undo a lone
        // detune byte and to detect a change of part mode.
        const uint8_t old = *at;
        *at = data[k];
        // Splits the address into its 7-bit fields: 08 03 0B arrives as 8 * 16384 + 3 * 128 + 11 =
        // 131467.
        const uint32_t high = address >> 14, mid = (address >> 7) & 0x7F, low = address & 0x7F;
        if (high == 8 && mid < 64) part_param_written(int32_t(mid), low, old, data[k], k == 0, k + 1 == data.size());
        if (address == xg_address(0, 0, 4)) update_all_part_levels();
        if (address == xg_address(0, 0, 5)) apply_attenuator();
    }
}

// The running engine follows a multi-part parameter; a detune is taken only as the pair 09 0A in one message.
void native_engine::part_param_written(int32_t part, uint32_t low, uint8_t old, uint8_t value, bool first,
                                       bool last) {
    part_params& record = params.parts[size_t(part)];
    if (low == 0x09) {
        // As the last byte of a message, 09 has no 0A after it, so the stored byte goes back to
        // its old value. The test on 0A below covers the other half, a message that starts there.
        if (last) record.bytes[low] = old;
        core.part_param_changed(part, low, value);
        return;
    }
    if (low == 0x08) {
        // Keeps the stored byte within 40-88; a received 0x60 is stored as 0x58.
        record.bytes[low] = std::clamp<uint8_t>(record.bytes[low], 0x28, 0x58);
        core.part_param_changed(part, low, value);
        return;
    }
    if (low == 0x0A && first) record.bytes[low] = old;
    core.part_param_changed(part, low, value);
    switch (low) {
        case 0x01:
            // Bank bytes only wait in pending_program; the program byte selects the voice. A run
            // from 01 to 03 therefore arrives in the right order.
            pending_program[size_t(part)][0] = value;
            break;
        case 0x02:
            pending_program[size_t(part)][1] = value;
            break;
        case 0x03:
            pending_program[size_t(part)][2] = value;
            select_part_voice(part);
            break;
        case 0x05:
            // MIDI controllers 126 and 127 are mono and poly mode, so 0 means mono.
            core.controller(part, value == 0 ? 126 : 127, 0);
            break;
        case 0x07:
            // Controller 120, all sound off, is sent only on a real change of mode. Going back to
            // mode 0 also clears the bank MSB, both pending and stored, before the voice is
            // selected, so a drum bank does not carry over.
            if (value != old) core.controller(part, 120, 0);
            if (value == 0) {
                pending_program[size_t(part)][0] = 0;
                record.bytes[part_byte::bank_msb] = 0;
            }
            select_part_voice(part);
            break;
        case 0x0B:
            // The level is recomputed first, so the voice refresh runs with the new value already
            // in the record.
            update_part_level(part);
            core.refresh_part_voices(part);
            update_effect_routing();
            break;
        case 0x0E:
        case 0x12:
        case 0x13:
        case 0x14:
            core.refresh_part_voices(part);
            update_effect_routing();
            break;
        case 0x11:
            update_effect_routing();
            break;
        case 0x35:
            if (value == 0) core.controller(part, 120, 0);
            break;
        case 0x67:
            core.parts[size_t(part)].portamento_switch = value != 0;
            break;
        case 0x68:
            core.parts[size_t(part)].portamento_time = value;
            break;
        default:
            break;
    }
}

void native_engine::apply_attenuator() {
    // The gain is squared: attenuator 64 gives 63 / 127 = 0.496, and about 0.246 after squaring.
    // It starts from eq_output_gain rather than the current output_gain, so repeated calls do not
    // add up.
    const float g = float(127 - std::min<int32_t>(params.system.attenuator, 127)) / 127.0f;
    output_gain = {eq_output_gain[0] * g * g, eq_output_gain[1] * g * g};
}

void native_engine::update_part_level(int32_t p) {
    part_params& part = params.parts[size_t(p)];
    const int32_t v = part.bytes[part_byte::volume];
    const int32_t x = part.bytes[part_byte::expression];
    const int32_t m = params.system.master_volume;
    int32_t level = 0;
    // Any zero among volume, expression and master volume silences the part; otherwise the level
    // is at least 1. Volume 100, expression 64 and master 100 give (65 * 101) >> 7 = 51, then (51
    // * 101) >> 7 = 40. With all three at 127 the result is 128, which still fits the byte.
    if (v != 0 && x != 0 && m != 0) {
        const int32_t t = std::max(((x + 1) * (v + 1)) >> 7, 1);
        level = std::max((t * (m + 1)) >> 7, 1);
    }
    part.bytes[part_byte::part_level] = uint8_t(level);
    // A part that feeds an insertion gets the full 128 here, whatever its own level.
    part.bytes[part_byte::effect_input_level] = feeds_insertion(p) ? 128 : uint8_t(level);
}

bool native_engine::feeds_insertion(int32_t p) const {
    return core.part_feeds_insertion(p);
}

void native_engine::update_part_levels() {
    for (int32_t p = 0; p < part_count; ++p) update_part_level(p);
}

// Unlike update_part_levels, this also refreshes the voices assigned to each part, after that
// part's level has been written.
void native_engine::update_all_part_levels() {
    for (int32_t p = 0; p < part_count; ++p) {
        update_part_level(p);
        const bool insertion = feeds_insertion(p);
        for (int32_t v = 0; v < voice_count; ++v) {
            if (core.voices[size_t(v)].part == p) core.refresh_voice(v, insertion);
        }
    }
}

void native_engine::send_xg_param(uint8_t high, uint8_t mid, uint8_t low, std::span<const uint8_t> data) {
    std::array<uint8_t, 6 + internal_xg_data_limit> body = {yamaha, 0x10, xg_model, high, mid, low};
    // Data beyond 58 bytes is cut off, which keeps the body within its 64-byte array.
    const size_t n = std::min<size_t>(data.size(), internal_xg_data_limit);
    std::copy_n(data.begin(), n, body.begin() + 6);
    send_internal_sysex(std::span<const uint8_t>(body.data(), 6 + n));
}

void native_engine::send_internal_sysex(std::span<const uint8_t> body) {
    // The previous flag is restored rather than cleared, because internal messages can nest: a GM
    // reset from the panel sends one, and the outer message must keep its bypass afterwards.
    const uint8_t was = sysex_from_panel;
    if (internal_sysex_probe != nullptr) internal_sysex_probe->internal_sysex(body);
    sysex_from_panel = 1;
    handle_sysex(body);
    sysex_from_panel = was;
}

}  // namespace smu2000
