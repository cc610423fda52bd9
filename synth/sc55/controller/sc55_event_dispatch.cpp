/*
 * Carries out one due event and answers whether it was consumed, must wait at the head of the
 * ring, or is an error. Short messages go to the queued controllers first, then to program changes
 * and notes, and last to the general channel handler; SysEx pieces go through the assembler.
 * Handlers that queue voice commands gather them for all listening parts and check the room before
 * they change anything. That order matters because an event answered with Later is dispatched
 * again from the start.
 */
#include "synth/sc55/controller/sc55_event_dispatch.hpp"

#include <algorithm>
#include <vector>

#include "synth/sc55/controller/sc55_bulk_area.hpp"
#include "synth/sc55/controller/sc55_channel_messages.hpp"
#include "synth/sc55/controller/sc55_gs_parameters.hpp"
#include "synth/sc55/controller/sc55_part_command_queue.hpp"
#include "synth/sc55/controller/sc55_program_select.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"
#include "synth/sc55/voices/sc55_voice_part_values.hpp"

namespace {

constexpr uint8_t kNoteSwitch = 0x0200 >> 8;

using Commands = std::vector<Sc55PartCommand>;

uint32_t append(Sc55Controller& c, const Commands& commands) {
    // All or nothing: a partly queued list would be queued a second time when the event is
    // retried. An empty list always fits and counts as consumed.
    if (sc55_command_room(c.voice_control) < commands.size()) return kSc55DispatchLater;
    for (const Sc55PartCommand& command : commands) sc55_command_append(c.voice_control, command);
    return kSc55DispatchConsumed;
}

// Every bit in `switches` must be on for the part. With 0, as for controllers 120 to 127, the
// channel alone decides.
bool listens(const Sc55Controller& c, uint32_t p, uint8_t channel, uint16_t switches) {
    const Sc55PartRouting& r = c.part_routing[p];
    return r.rx_channel == channel && (r.rx_switches & switches) == switches;
}

bool quiet(const Sc55Controller& c) {
    const Sc55VoiceControl& v = c.voice_control;
    return v.pending_note.active == 0 && v.command_count == 0 && !sc55_voice_requests_pending(v) &&
           !sc55_voice_start_in_progress(v);
}

bool resetAllowed(const Sc55Controller& c) {
    return c.rx_gs_reset == 1 && c.system_image_valid == 1 && c.rhythm_bank_valid == 1 && c.melodic_presets_valid == 1;
}

std::span<const uint8_t> bodyOf(const Sc55SysexResult& r) {
    return {r.body, size_t(r.body_length)};
}

bool isGsDt1(const Sc55SysexResult& r) {
    return r.kind == kSc55SysexRoland && r.model == kSc55ModelGs && r.command == kSc55Dt1;
}

// Routes by the first two address bytes, so the order of the tests matters: 40 2x goes to the part
// controls, 40 00 and 40 01 to the system, 41 and 49 to the drums, and the rest to the system
// parser. Addresses 40 1x and 48 are handled earlier, in sysexEnd.
void gsWrite(Sc55Controller& c, std::span<const uint8_t> body) {
    if (body.size() >= 2 && body[0] == 0x40 && (body[1] & 0xF0) == 0x20) {
        sc55_gs_controls_write(c.part_controls, body);
    } else if (body.size() >= 3 && body[0] == 0x40 && (body[1] == 0x00 || body[1] == 0x01)) {
        sc55_gs_system_write(c, body);
    } else if (body.size() >= 3 && (body[0] == 0x41 || body[0] == 0x49)) {
        sc55_gs_drum_write(c, body);
    } else if (body.size() >= 3) {
        Sc55SystemParams& system = c.system;
        sc55_gs_system_parse(system, body);
    }
}

uint32_t completeMessage(Sc55Controller& c, const Sc55SysexResult& r) {
    if (r.kind == kSc55SysexGmOn) {
        // Only marks the reset as pending. When the conditions do not hold, the message is dropped
        // but still consumed, so it cannot block the ring.
        if (resetAllowed(c)) c.reset_pending = 1;
    } else if (isGsDt1(r)) {
        gsWrite(c, bodyOf(r));
        sc55_refresh_voices(c);
    } else if (r.kind == kSc55SysexRoland && r.model == kSc55ModelDisplay && r.command == kSc55Dt1) {
        sc55_display_write(c.display, c.display_log, bodyOf(r), c.clock);
    }
    return kSc55DispatchConsumed;
}

uint32_t assembleForReal(Sc55Controller& c, const Sc55Event& event) {
    return completeMessage(c, sc55_sysex_assemble(c.sysex, event, c.device_id, c.rx_exclusive, c.ignore_checksum));
}

uint32_t sysexEnd(Sc55Controller& c, const Sc55Event& event, uint8_t from_tick) {
    // Assembles on a copy first, because the answer may be Later. The real assembly then keeps its
    // state, and the same end event can be assembled again on the retry.
    Sc55SysexAssembly preview = c.sysex;
    const Sc55SysexResult r = sc55_sysex_assemble(preview, event, c.device_id, c.rx_exclusive, c.ignore_checksum);
    const std::span<const uint8_t> body = bodyOf(r);
    if (r.kind == kSc55SysexRoland && r.model == kSc55ModelGs && r.command == kSc55Rq1) {
        c.sysex = preview;  // requests are accepted and not answered
        return kSc55DispatchConsumed;
    }
    const bool bulk = isGsDt1(r) && body.size() >= 3 && body[0] == 0x48;
    const bool partWrite = isGsDt1(r) && body.size() >= 2 && body[0] == 0x40 && (body[1] & 0xF0) == 0x10;
    if (bulk || partWrite) {
        const uint32_t answer = bulk ? sc55_bulk_write(c, body) : sc55_gs_part_write(c, body);
        // Both writes can refuse for now. The copy becomes the real assembly only once the write
        // was accepted; otherwise the message stays complete for another try.
        if (answer == kSc55DispatchConsumed) {
            c.sysex = preview;
            sc55_refresh_voices(c);
        }
        return answer;
    }
    if (from_tick == 1 && quiet(c)) return assembleForReal(c, event);
    const bool gsReset = isGsDt1(r) && sc55_is_gs_reset(body);
    // A reset waits here until a call from the tick finds no pending note, queued command, voice
    // request or voice start. With reset reception off there is no wait, and the message goes
    // straight on.
    if (c.rx_gs_reset == 1 && (r.kind == kSc55SysexGmOn || gsReset)) return kSc55DispatchLater;
    return assembleForReal(c, event);
}

void resetControllersNow(Sc55Controller& c, const Commands& commands) {
    for (const Sc55PartCommand& command : commands) sc55_reset_controllers(c, command.sub & 0xFF);
}

}  // namespace

// Bends velocity `v` with depth `d` and offset `o`, both centred on 64, or returns -1 when either
// is above 127. With d = 64 and o = 64, v = 100 stays 100; with d = 32 it becomes 825600 >> 14 =
// 50.
int32_t sc55_velocity_curve(uint8_t d, uint8_t o, uint8_t v) {
    if (d > 127 || o > 127) return -1;
    const int32_t base = d == 0 ? 1 : d == 64 ? v : ((int32_t(d) * 256 + o) * v) >> 14;
    const int32_t w = base + 2 * o - 128;
    if (o < 64) return std::clamp(w, 1, 127);
    // There is no lower limit of 1 here: d = 1, o = 64 and v = 1 give 0, and sc55_queue_notes then
    // leaves the note out.
    return std::min(w, 127);
}

Sc55QueueResult sc55_queue_controller(Sc55Controller& c, const Sc55Event& event) {
    if (event.kind != kSc55ShortMessage || (event.status & 0xF0) != 0xB0) return {0, 0};
    const uint8_t n = event.status & 0x0F;
    const uint8_t cc = event.data1;
    const uint8_t v = event.data2;
    uint8_t kind = 0;
    uint32_t sub = 0;
    uint16_t switches = 0;
    // These controllers keep their own meaning even if the portamento control number is set to one
    // of them. Any other number, including 120 to 127, gives way to that setting because it is
    // tested first.
    const bool plain = cc == 0 || cc == 1 || cc == 5 || cc == 7 || cc == 10 || cc == 11 || (cc >= 64 && cc <= 67);
    if (!plain && cc == c.system.portamento_control_cc) {
        kind = 2;
        sub = uint32_t(v) << 8;
        switches = kSc55RxControlChange;
    } else if (cc == 64 || cc == 65 || cc == 66) {
        kind = 1;
        sub = cc == 64 ? 0 : cc == 65 ? 2 : 1;
        switches = uint16_t(kSc55RxControlChange | (cc == 64 ? 0x0020 : cc == 65 ? 0x0040 : 0x0080));
    } else if (cc == 120 || cc == 121 || (cc >= 123 && cc <= 125)) {
        // A wrong value is reported as handled, so the message is swallowed here and does not
        // reach the general channel handler.
        if (v != 0) return {kSc55DispatchConsumed, 1};
        kind = cc == 121 ? 4 : 3;
        sub = cc == 120 ? 1 : 0;
    } else if (cc == 126 || cc == 127) {
        if ((cc == 126 && v > 16) || (cc == 127 && v != 0)) return {kSc55DispatchConsumed, 1};
        kind = 6;
        sub = cc == 127 ? 0x100 : 0;
    } else {
        return {0, 0};
    }
    Commands commands;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!listens(c, p, n, switches)) continue;
        // For these kinds the part number fills the low byte of `sub`: portamento value 5 on part
        // 3 gives 0x0503. Kind 1 puts the pedal state in data1 instead, on from 64.
        const bool partInSub = kind == 2 || kind == 4 || kind == 6;
        const uint8_t data1 = kind == 1 ? uint8_t(v >= 64) : 0;
        commands.push_back({partInSub ? (sub | p) : sub, uint8_t(p), data1, 0, 0, kind});
    }
    if (sc55_command_room(c.voice_control) < commands.size()) return {kSc55DispatchLater, 1};
    for (const Sc55PartCommand& command : commands) sc55_command_append(c.voice_control, command);
    // The reset is queued for the voices and also applied to the part values at once, so the next
    // event already sees them reset.
    if (kind == 4) {
        resetControllersNow(c, commands);
        sc55_refresh_voices(c);
    }
    if (kind == 6) {
        for (const Sc55PartCommand& command : commands) {
            Sc55PartRouting& r = c.part_routing[command.part];
            // Controller 127 sets the top bit of the mode and 126 clears it; the other mode bits
            // are kept.
            r.mode = uint8_t((r.mode & 0x7F) | ((sub & 0x100) ? 0x80 : 0));
        }
    }
    return {kSc55DispatchConsumed, 1};
}

uint32_t sc55_program_change(Sc55Controller& c, const Sc55Event& event) {
    if (c.rx_program_change == 0) return kSc55DispatchConsumed;
    const uint8_t n = event.status & 0x0F;
    const uint8_t g = event.data1;
    // `parts` and `words` run in step, one pair per listening part. They hold the lookups until
    // the queue has accepted the commands, and only then are bank, program and instrument changed.
    std::vector<uint32_t> parts;
    std::vector<uint32_t> words;
    Commands commands;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!listens(c, p, n, kSc55RxProgramChange)) continue;
        parts.push_back(p);
        uint32_t word = 0;
        if ((c.part_routing[p].mode & 0x10) == 0) {
            word = sc55_lookup_instrument(c, c.parts[p].pending_bank, g);
            const uint32_t current = c.part_instrument[p];
            const bool valid = (word & kSc55InstrumentValid) != 0;
            // A command is queued only for a valid instrument that differs from the current one in
            // its low 16 bits, or when the current one is invalid. Instrument 0x0123 on part 2 is
            // sent as 0x01230002.
            if (valid && ((current & kSc55InstrumentValid) == 0 || (current & 0xFFFF) != (word & 0xFFFF))) {
                commands.push_back({p | (word & 0xFFFF) << 16, uint8_t(p), 0, 0, 0, 5});
            }
        }
        words.push_back(word);
    }
    if (append(c, commands) == kSc55DispatchLater) return kSc55DispatchLater;
    for (size_t i = 0; i < parts.size(); ++i) {
        const uint32_t p = parts[i];
        if ((c.part_routing[p].mode & 0x10) != 0) {
            sc55_select_program(c, p, g, c.parts[p].pending_bank);
        } else {
            c.parts[p].bank = c.parts[p].pending_bank;
            c.parts[p].program = g;
            // An invalid word is stored too, which makes sc55_queue_notes skip note-ons for this
            // part until a valid program is chosen.
            c.part_instrument[p] = words[i];
        }
    }
    sc55_refresh_voices(c);
    return kSc55DispatchConsumed;
}

uint32_t sc55_queue_notes(Sc55Controller& c, const Sc55Event& event) {
    const uint8_t n = event.status & 0x0F;
    const uint8_t k = event.data1;
    const uint8_t v = event.data2;
    // A note-on with velocity 0 counts as a note-off.
    const bool on = (event.status & 0xF0) == 0x90 && v > 0;
    Commands commands;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!listens(c, p, n, kSc55RxNotes)) continue;
        const Sc55PartParams& part = c.parts[p];
        const uint8_t mode = c.part_routing[p].mode;
        const bool rhythm = (mode & 0x10) != 0;
        const uint32_t word = rhythm ? (c.part_instrument[p] & ~kSc55InstrumentValid) : c.part_instrument[p];
        // Note-offs skip the mute, key range and instrument checks below, so a note begun before
        // such a setting changed can still be released.
        if (!on) {
            commands.push_back({1, uint8_t(p), k, 0, word, 0});
            continue;
        }
        if (rhythm) {
            if (c.rhythm_bank_valid != 1 || part.bank != 0 || c.rhythm_part_muted[p] != 0) continue;
            if (k < 128 && (c.rhythm_key_tables[sc55_rhythm_map(mode)].flags[k] & 0x10) == 0) continue;
        } else if ((c.part_instrument[p] & kSc55InstrumentValid) == 0) {
            continue;
        }
        // Fails the whole event, and since commands are appended only at the end, no part has
        // queued anything yet.
        if (k >= 128 || v >= 128) return kSc55DispatchError;
        const int32_t w = sc55_velocity_curve(part.velocity_depth, part.velocity_offset, v);
        if (w < 0) return kSc55DispatchError;
        if (w == 0 || k < part.key_low || k > part.key_high) continue;
        commands.push_back({0, uint8_t(p), k, uint8_t(w), word, 0});
    }
    return append(c, commands);
}

uint32_t sc55_controller_dispatch(Sc55Controller& c, const Sc55Event& event, uint8_t from_tick) {
    switch (event.kind) {
        case kSc55ShortMessage: {
            // Has to come first: sc55_channel_message gets only what this function reports as not
            // handled.
            const Sc55QueueResult queued = sc55_queue_controller(c, event);
            if (queued.handled) return queued.code;
            if ((event.status & 0xF0) == 0xC0 && event.length == 1) return sc55_program_change(c, event);
            // The mask 0xE0 matches both 0x8n and 0x9n, so note-offs and note-ons share one path.
            if ((event.status & 0xE0) == 0x80) return sc55_queue_notes(c, event);
            return sc55_channel_message(c, event);
        }
        case kSc55SensingTimeout:
            // Outside the tick the timeout stays at the head of the ring, so the flag is set only
            // from within a tick.
            if (from_tick == 0) return kSc55DispatchLater;
            c.sensing_timeout_seen = 1;
            return kSc55DispatchConsumed;
        case kSc55SysexEnd:
            return sysexEnd(c, event, from_tick);
        case kSc55SysexStart:
        case kSc55SysexData:
        case kSc55SysexAbort:
            return assembleForReal(c, event);
        default:
            return kSc55DispatchConsumed;
    }
}
