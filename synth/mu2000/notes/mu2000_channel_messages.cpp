/*
 * Applies one channel message to one part. Most kinds first pass a receive switch of the part,
 * then update its parameter bytes or the core's controller state and have the core act on the new
 * value. A note-on must also pass the mute mask, the limits and, on a drum part, the key's own
 * switch before it takes the drum or the melodic path.
 */
#include "synth/mu2000/notes/mu2000_channel_messages.hpp"

#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

constexpr int64_t bank_types = 0x283950;
constexpr size_t receive_note_on_slot = 10;
constexpr uint64_t note_on_lead = 24;  // the note-on's work sees the clock this far ahead

}  // namespace

bool within_limits(int32_t low, int32_t high, int32_t value) {
    if (low <= high) return value >= low && value <= high;
    // With low 100 and high 20, a value of 50 is rejected, while 20, 100 and 110 pass.
    return !(value > high && value < low);
}

void native_engine::channel_event(const timed_event& event, int32_t p) {
    part_params& part = params.parts[size_t(p)];
    switch (event.kind) {
        case event_kind::note_off:
            // No receive switch, mute or limit is tested here, so a note that is already sounding
            // can still end after those settings change.
            core.note_off(p, event.data1);
            return;
        case event_kind::note_on:
            if (!note_receivable(p, event.data1, event.data2)) return;
            core.note_on_offset = note_on_lead;
            // The clock and the core's offset move together and are both put back afterwards;
            // otherwise each note would leave later events 24 samples further ahead. Rejected
            // notes return before the shift.
            now += note_on_lead;
            start_note(p, event.data1, event.data2);
            now -= note_on_lead;
            core.note_on_offset = 0;
            return;
        case event_kind::control_change:
            if (controller_receivable(p, event.data1)) control_change(p, event.data1 & 0x7F, event.data2 & 0x7F);
            return;
        case event_kind::program_change:
            if (part.bytes[part_byte::receive_program_change] == 0) return;
            pending_program[size_t(p)][2] = event.data1;
            // The pending bank bytes reach the part only here, so a bank select takes effect with
            // the next program change. All three bytes are in place before the voice is selected.
            part.bytes[part_byte::bank_msb] = pending_program[size_t(p)][0];
            part.bytes[part_byte::bank_lsb] = pending_program[size_t(p)][1];
            part.bytes[part_byte::program] = event.data1;
            select_part_voice(p);
            return;
        case event_kind::pitch_bend:
            if (part.bytes[part_byte::receive_pitch_bend] == 0) return;
            part.bytes[part_byte::half_bend] = uint8_t(event.data2 >> 1);
            // Joins two 7-bit halves into 0 to 16383: data2 64 and data1 0 give 8192, the reset
            // value of the part's bend.
            core.pitch_bend(p, (event.data2 & 0x7F) * 128 + (event.data1 & 0x7F), now);
            return;
        case event_kind::channel_pressure:
            if (part.bytes[part_byte::receive_channel_pressure] == 0) return;
            core.parts[size_t(p)].channel_pressure = event.data1 & 0x7F;
            core.refresh_part_modulation(p);
            return;
        case event_kind::poly_pressure:
            // The key indexes a row of 128 entries, so one with bit 7 set is dropped, not masked
            // onto another key.
            if (part.bytes[part_byte::receive_poly_pressure] == 0 || (event.data1 & 0x80) != 0) return;
            core.poly_pressure[size_t(p)][event.data1] = event.data2 & 0x7F;
            core.refresh_part_modulation(p);
            return;
        default:
            return;
    }
}

bool native_engine::note_receivable(int32_t p, uint8_t note, uint8_t velocity) const {
    const part_params& part = params.parts[size_t(p)];
    if (part.bytes[part_byte::receive_note] == 0 || ((muted_parts >> p) & 1) != 0) return false;
    if (!within_limits(part.bytes[part_byte::note_limit_low], part.bytes[part_byte::note_limit_high], note))
        return false;
    if (!within_limits(part.bytes[part_byte::velocity_limit_low], part.bytes[part_byte::velocity_limit_high],
                       velocity)) {
        return false;
    }
    return part.part_mode() == 0 || drum_note_receivable(p, note);
}

void native_engine::start_note(int32_t p, int32_t key, int32_t velocity) {
    if (params.parts[size_t(p)].part_mode() != 0) {
        core.drum_note_on(p, key, velocity, now);
        return;
    }
    const uint32_t offset = params.parts[size_t(p)].voice_rom_offset();
    // An invalid record offset falls back to offset 0, so the note still starts; -1 says it is no
    // drum instrument voice.
    note_on(p, key, velocity, voice_record_offset_valid(offset) ? offset : 0, -1);
}

uint32_t native_engine::note_on(int32_t p, int32_t key, int32_t velocity, uint32_t voice_offset, int32_t drum_key) {
    return core.note_on(p, key, velocity, voice_offset, drum_key, now);
}

bool native_engine::drum_note_receivable(int32_t p, int32_t note) const {
    // Keys outside the drum setup's range have no entry to look up and count as receivable.
    if (note < drum_setup_first_note || note >= drum_setup_first_note + drum_setup_notes) return true;
    return core.drum_note_byte(p, note, receive_note_on_slot) != 0;
}

bool native_engine::bank_lsb_valid(uint8_t msb, uint8_t lsb) const {
    lsb &= 0x7F;
    // LSB 0 has to return early, because the final test would compare its entry with itself and
    // reject it.
    if (params.system.xg_mode != 1 || !view.rom_variant() || lsb == 0) return true;
    const native_fx::program_rom rom = rom_bytes();
    const bool map_switch = params.system.xg_flag != 0;
    int64_t table = 0;
    switch (rom.u8(bank_types + (msb & 0x7F))) {
        case 0x00:
            table = map_switch ? 0x283A50 : 0x2839D0;
            break;
        case 0x4D:
            table = 0x283AD0;
            break;
        case 0xC9:
            table = map_switch ? 0x2926C0 : 0x292640;
            break;
        default:
            return true;
    }
    // Entry 0 serves as the reference: an LSB whose entry equals it has no bank of its own. If
    // entries 0 and 3 both held 5, LSB 3 would be refused.
    return rom.u8(table + lsb) != rom.u8(table);
}

}  // namespace smu2000
