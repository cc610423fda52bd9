/*
 * Turns the input ring into changes of part state, one byte per cm32p_parse_byte call: bytes
 * gather under the running status until a message is complete, and the message is then applied to
 * each part that listens on its channel. Handlers charge their cost through cm32p_spend, which can
 * service input, timer and voice events, so the ring and the voices may change during a message.
 * Notes that end are only marked here, as held by the pedal or as pending release, and for both
 * the per-voice flag and the bit mask must stay in step.
 */
#include "synth/cm64/cm32p/controller/cm32p_midi_parser.hpp"

#include <algorithm>
#include <bit>

#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

namespace {

constexpr uint8_t kSysexOpen = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;
constexpr uint8_t kFullExpression = 100;
constexpr uint16_t kBendCentre = 8192;
constexpr uint8_t kNoParameter = 0xFF;
constexpr int kProgramBytes = 19;
constexpr int kCardDefaultBytes = 17;
constexpr uint8_t kFirstCardProgram = 64;
constexpr uint8_t kSystemAreaAddress = 0x52;
constexpr int kSysexHeaderBytes = 6;  // F0 41 10 16 12 aa

// Leaves the running status alone, so the next data byte starts another message of the same kind.
void clear_message(Cm32pPartState& s) {
    s.data1 = s.data2 = kCm32pNotReceived;
    s.sysex_count = 0;
}

// With the status at 0, data bytes are dropped until a new status arrives.
void reset_parser(Cm32pPartState& s) {
    s.running_status = 0;
    clear_message(s);
}

// Relies on the order of the voice states: everything numbered up to sustain counts, including
// states before attack, which attack_to_sustain leaves out.
bool sounding(uint8_t state) {
    return state <= kCm32pVoiceSustain;
}

// Note-offs read this copy, not the records, so it has to be refreshed before they search for a
// voice.
void refresh_assign(Cm32pPartState& s) {
    for (int p = 0; p < kCm32pParts; ++p) s.part_assign[size_t(p)] = s.part_records[size_t(p)][kCm32pRecordAssign];
}

// Outside the range of a countdown byte, so it can mean that the stored countdown stays as it is.
constexpr int kKeepCountdown = -1;

bool attack_to_sustain(uint8_t state) {
    return state >= kCm32pVoiceAttack && state <= kCm32pVoiceSustain;
}

void mark_release_pending(Cm32pPartState& s, int v, int countdown) {
    s.release_pending[size_t(v)] = 1;
    s.release_mask |= uint64_t(1) << v;
    if (countdown != kKeepCountdown) s.release_countdown[size_t(v)] = uint8_t(countdown);
}

// A voice the player let go: held while the pedal is down, else released after `countdown` more idle passes.
void let_go(Cm32pPartState& s, int p, int v, int countdown) {
    if (s.part_hold[size_t(p)]) {
        s.voice_held[size_t(v)] = 1;
        s.held_mask |= uint64_t(1) << v;
    } else {
        mark_release_pending(s, v, countdown);
    }
}

// Pedal up: the part's held voices release at the next idle pass.
void release_held(Cm32pPartState& s, int p) {
    if (s.part_silent[size_t(p)]) return;
    // Walks a copy of the mask from the lowest set bit up, so clearing bits in held_mask inside
    // the loop is harmless. A mask of binary 1010 visits voices 1 and 3.
    for (uint64_t m = s.held_mask; m != 0; m &= m - 1) {
        const int v = std::countr_zero(m);
        // Skipped voices keep both their flag and their mask bit, as they may belong to another
        // part whose pedal is still down.
        if (s.voice_part[size_t(v)] != p || !s.voice_held[size_t(v)] || !attack_to_sustain(s.voice_state[size_t(v)])) {
            continue;
        }
        s.held_mask &= ~(uint64_t(1) << v);
        s.voice_held[size_t(v)] = 0;
        mark_release_pending(s, v, 0);
    }
}

void all_notes_off(Cm32pPartState& s, int p) {
    if (s.part_silent[size_t(p)]) return;
    for (int k = 0; k < s.part_voice_count[size_t(p)]; ++k) {
        const int v = s.part_voices[size_t(p)][size_t(k)];
        if (s.release_pending[size_t(v)] || s.voice_held[size_t(v)] || !attack_to_sustain(s.voice_state[size_t(v)])) {
            continue;
        }
        // The pedal still counts: with it down, the voices become held and do not start their
        // release.
        let_go(s, p, v, kKeepCountdown);
    }
}

// Lifts the pedal but does not release the voices it held; callers must do that themselves.
// Expression is set to 100 directly, without the curve that set_expression applies.
void reset_controllers(Cm32pPartState& s, int p) {
    s.bend[size_t(p)] = kBendCentre;
    s.modulation[size_t(p)] = 0;
    s.part_hold[size_t(p)] = 0;
    s.expression[size_t(p)] = kFullExpression;
}

uint8_t volume_curve(const Cm32pPartState& s, uint8_t value) {
    return cm32p_program_byte(s, int64_t(cm32p_table::kVolumeCurve) + value);
}

using ControllerEffect = void (*)(Cm32pPartState&, int, uint8_t);

void set_modulation(Cm32pPartState& s, int p, uint8_t value) {
    s.modulation[size_t(p)] = value;
}

// Data entry sets only registered parameter 0, the bend range.
void data_entry(Cm32pPartState& s, int p, uint8_t value) {
    const size_t i = size_t(p);
    // After cm32p_release_all all three selectors are 0xFF, so data entry does nothing until both
    // halves of parameter 0 have been selected. Ranges above 12 are cut to 12.
    if (s.rpn_lsb[i] == 0 && s.rpn_msb[i] == 0 && s.nrpn_selected[i] == 0) {
        s.part_records[i][4] = std::min<uint8_t>(value, 12);
    }
}

void set_volume(Cm32pPartState& s, int p, uint8_t value) {
    s.part_records[size_t(p)][20] = volume_curve(s, value);
}

void set_pan(Cm32pPartState& s, int p, uint8_t value) {
    s.part_records[size_t(p)][19] = value;
}

void set_expression(Cm32pPartState& s, int p, uint8_t value) {
    s.expression[size_t(p)] = volume_curve(s, value);
}

void set_hold(Cm32pPartState& s, int p, uint8_t value) {
    s.part_hold[size_t(p)] = value >= 64 ? 1 : 0;
    if (value < 64) release_held(s, p);
}

void select_nrpn(Cm32pPartState& s, int p, uint8_t) {
    // The number is not kept: any non-registered selection just blocks data entry until a
    // registered one is made.
    s.nrpn_selected[size_t(p)] = kNoParameter;
}

void select_rpn_lsb(Cm32pPartState& s, int p, uint8_t value) {
    s.nrpn_selected[size_t(p)] = 0;
    s.rpn_lsb[size_t(p)] = value;
}

void select_rpn_msb(Cm32pPartState& s, int p, uint8_t value) {
    s.nrpn_selected[size_t(p)] = 0;
    s.rpn_msb[size_t(p)] = value;
}

void reset_all_controllers(Cm32pPartState& s, int p, uint8_t) {
    reset_controllers(s, p);
    // The pedal now counts as up, so the voices it held must go as well, or they would wait for
    // another pedal release.
    release_held(s, p);
}

void notes_off(Cm32pPartState& s, int p, uint8_t) {
    refresh_assign(s);
    all_notes_off(s, p);
}

// What each control change does to a part; the others do nothing.
constexpr std::array<ControllerEffect, 128> kControllerEffects = [] {
    std::array<ControllerEffect, 128> t{};
    t[1] = set_modulation;
    t[6] = data_entry;
    t[7] = set_volume;
    t[10] = set_pan;
    t[11] = set_expression;
    t[64] = set_hold;
    t[98] = t[99] = select_nrpn;
    t[100] = select_rpn_lsb;
    t[101] = select_rpn_msb;
    t[121] = reset_all_controllers;
    for (int c = 123; c < 128; ++c) t[size_t(c)] = notes_off;
    return t;
}();

// These controllers change what a part's levels are computed from, so they have their own cost and
// are followed by cm32p_part_levels. 121 belongs here because it resets expression.
bool level_controller(uint8_t controller) {
    return controller == 7 || controller == 10 || controller == 11 || controller == 121;
}

// A later program change for the same channel already waits in the input: this one is dropped. A pending data
// set to the system area, which may move the channels, lets it through.
bool superseded(const Cm32pPartState& s) {
    // The scan starts under the current status, so with 0xC2 running a waiting 05 is already a
    // newer program, and so is C2 05. A waiting C2 without its number does not count.
    const uint8_t own = s.running_status;
    uint8_t scan = own;
    uint16_t at = s.input_read;
    while (at != s.input_write) {
        const uint8_t b = s.input_buffer[at];
        if (b < 0x80) {
            if (scan == own) return true;
            at = uint16_t(at + 1);
            continue;
        }
        if (b != kSysexOpen) {
            scan = b;
            at = uint16_t(at + 1);
            continue;
        }
        // Unsigned 16-bit subtraction stays right when the indices wrap: write 3 and read 65534
        // leave 5 bytes. With less than a whole header the address is still unknown, so the
        // program change goes ahead.
        const uint16_t remaining = uint16_t(s.input_write - at);
        if (remaining < kSysexHeaderBytes) return false;
        if (s.input_buffer[uint16_t(at + 5)] == kSystemAreaAddress) return false;
        // Keeps the data bytes of the exclusive message from being taken for program numbers.
        scan = kSysexOpen;
        at = uint16_t(at + kSysexHeaderBytes);
    }
    return false;
}

void complete_channel_message(Cm32pPartState& s, Cm32pClock& clock, uint8_t b) {
    s.data2 = b;
    const uint8_t status = s.running_status;
    const uint8_t channel = status & 15;
    switch (status & 0xF0) {
        case 0x80:
            cm32p_note_off(s, clock, channel, s.data1);
            break;
        case 0x90:
            // A note-on with velocity 0 is a note-off.
            if (b != 0) {
                cm32p_note_message(s, clock, channel, s.data1, b);
            } else {
                cm32p_note_off(s, clock, channel, s.data1);
            }
            break;
        case 0xB0:
            cm32p_control_change(s, clock, channel, s.data1, b);
            break;
        case 0xE0:
            for (int p = 0; p < kCm32pParts; ++p) {
                // The first byte is the low seven bits: 0 and 64 give 8192, the centre.
                if (cm32p_part_on_channel(s, p, channel)) s.bend[size_t(p)] = uint16_t(s.data1 + 128 * b);
            }
            cm32p_spend(clock, cm32p_cost::kControllerOther, kCm32pAllSources);
            break;
        // Statuses 0xA0 and 0xD0 end here: they cost time and change no part.
        default:
            cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
            break;
    }
    // The status stays, so further pairs of data bytes repeat the message type.
    s.data1 = s.data2 = kCm32pNotReceived;
}

void parse_below_system(Cm32pPartState& s, Cm32pClock& clock, uint8_t b) {
    if (s.running_status == kSysexOpen) {
        // Inside system exclusive every byte below 0xF0 is data, a channel status included.
        s.sysex_buffer[size_t(1 + s.sysex_count)] = b;
        // Index 0 holds the opening F0. The byte that exceeds the maximum is still stored before
        // the message is dropped, so the buffer needs two bytes more than kCm32pSysexMaxData, the
        // same room a longest message needs for F0 and F7.
        if (++s.sysex_count >= kCm32pSysexMaxData + 1) reset_parser(s);
        cm32p_spend(clock, cm32p_cost::kSysexData, kCm32pAllSources);
        return;
    }
    if (b >= 0x80) {
        s.running_status = b;
        clear_message(s);
        cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        return;
    }
    if (s.running_status == 0) {
        clear_message(s);
        cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        return;
    }
    if (s.data1 == kCm32pNotReceived) {
        s.data1 = b;
        // A program change is complete after one data byte; the other channel messages wait for a
        // second.
        if ((s.running_status & 0xF0) == 0xC0) {
            cm32p_program_change(s, clock);
        } else {
            cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        }
        return;
    }
    complete_channel_message(s, clock, b);
}

}  // namespace

bool cm32p_part_on_channel(const Cm32pPartState& s, int part, uint8_t channel) {
    // Callers pass 0 to 15, so a part whose stored channel is higher receives nothing.
    return s.system_area[size_t(10 + part)] == channel;
}

void cm32p_parse_byte(Cm32pPartState& s, Cm32pClock& clock) {
    // Lost bytes make the stream unreliable, so sounding voices are released, unread input is
    // discarded and the parser starts afresh. The time is spent first, so bytes that arrive
    // meanwhile are discarded too.
    if (s.input_overflow) {
        cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        cm32p_release_all(s);
        s.input_read = s.input_write;
        s.input_overflow = s.sensing_enabled = s.sensing_timeout = 0;
        reset_parser(s);
        return;
    }
    // There is no check for an empty ring: the caller must know that a byte waits. The read index
    // moves on before the byte is handled, so superseded sees only later input.
    const uint8_t b = s.input_buffer[s.input_read];
    s.input_read = uint16_t(s.input_read + 1);
    if (b < 0xF0) {
        parse_below_system(s, clock, b);
        return;
    }
    if (b == kSysexEnd && s.running_status == kSysexOpen) {
        s.sysex_buffer[size_t(1 + s.sysex_count)] = kSysexEnd;
        // The span covers F0, the data and F7: ten data bytes make twelve.
        cm32p_sysex(s, clock, std::span<const uint8_t>(s.sysex_buffer.data(), size_t(s.sysex_count + 2)));
        reset_parser(s);
        return;
    }
    if (b == kSysexOpen) {
        s.running_status = kSysexOpen;
        clear_message(s);
        s.sysex_buffer[0] = kSysexOpen;
        cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        return;
    }
    // What remains from 0xF0 up, including an F7 with no exclusive message open, abandons the
    // message in progress and the running status.
    cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
    reset_parser(s);
}

void cm32p_note_off(Cm32pPartState& s, Cm32pClock& clock, uint8_t channel, uint8_t key) {
    cm32p_spend(clock, cm32p_cost::kNoteOffMessage, kCm32pAllSources);
    refresh_assign(s);
    for (int p = 0; p < kCm32pParts; ++p) {
        if (cm32p_part_on_channel(s, p, channel)) cm32p_part_note_off(s, p, key);
    }
}

void cm32p_part_note_off(Cm32pPartState& s, int p, uint8_t key) {
    const size_t i = size_t(p);
    const int count = s.part_voice_count[i];
    if (s.part_silent[i] || count == 0) return;
    // Bit 0 of the assign byte picks the end of the voice list to search from; with three voices
    // the reversed search starts at index 2.
    const bool newest_first = s.part_assign[i] & 1;
    for (int k = 0; k < count; ++k) {
        const int v = s.part_voices[i][size_t(newest_first ? count - 1 - k : k)];
        // Voices already let go are passed over, so when a key was struck twice, each note-off
        // ends another of its notes.
        if (s.voice_key[size_t(v)] != key || s.release_pending[size_t(v)] || s.voice_held[size_t(v)] ||
            !sounding(s.voice_state[size_t(v)])) {
            continue;
        }
        let_go(s, p, v, 2);
        // A value of kCm32pAllVoices or more means no partner. A paired voice is let go together
        // with its partner, with the same countdown, and the search ends there.
        const uint8_t partner = s.voice_partner[size_t(v)];
        if (partner < kCm32pAllVoices) let_go(s, p, partner, 2);
        return;
    }
}

void cm32p_note_message(Cm32pPartState& s, Cm32pClock& clock, uint8_t channel, uint8_t key, uint8_t velocity) {
    cm32p_spend(clock, cm32p_cost::kNoteMessage, kCm32pAllSources);
    for (int p = 0; p < kCm32pParts; ++p) {
        const auto& rec = s.part_records[size_t(p)];
        // Both ends of the key range are included. Parts that share a channel and a key range each
        // start their own note.
        if (rec[5] <= key && key <= rec[6] && cm32p_part_on_channel(s, p, channel)) {
            cm32p_note_on(s, clock, p, key, velocity);
        }
    }
}

void cm32p_control_change(Cm32pPartState& s, Cm32pClock& clock, uint8_t channel, uint8_t controller, uint8_t value) {
    const bool level = level_controller(controller);
    cm32p_spend(clock, level ? cm32p_cost::kControllerLevel : cm32p_cost::kControllerOther, kCm32pAllSources);
    for (int p = 0; p < kCm32pParts; ++p) {
        if (!cm32p_part_on_channel(s, p, channel)) continue;
        if (const ControllerEffect effect = kControllerEffects[controller & 127]) effect(s, p, value);
        // Runs after the effect, so the levels are computed from the new value.
        if (level) cm32p_part_levels(s, clock, p);
    }
}

void cm32p_load_program(Cm32pPartState& s, int part, uint8_t program) {
    auto& rec = s.part_records[size_t(part)];
    // Either branch fills record bytes 0 to 18, so pan at 19 and volume at 20 survive a program
    // change while the bend range at 4 is replaced. Program 2 starts 38 bytes into the table;
    // program 70 stores 1 and 6.
    if (program < kFirstCardProgram) {
        for (int k = 0; k < kProgramBytes; ++k) {
            rec[size_t(k)] = cm32p_program_byte(s, int64_t(cm32p_table::kPrograms) + kProgramBytes * program + k);
        }
        return;
    }
    rec[0] = 1;
    rec[1] = uint8_t(program - kFirstCardProgram);
    for (int k = 0; k < kCardDefaultBytes; ++k)
        rec[size_t(2 + k)] = cm32p_program_byte(s, int64_t(cm32p_table::kCardDefaults) + k);
}

void cm32p_program_change(Cm32pPartState& s, Cm32pClock& clock) {
    if (superseded(s)) {
        cm32p_spend(clock, cm32p_cost::kStatusByte, kCm32pAllSources);
        // The running status is kept, as the newer program number may follow without a status byte
        // of its own.
        clear_message(s);
        return;
    }
    const uint8_t channel = s.running_status & 15;
    for (int p = 0; p < kCm32pParts; ++p) {
        if (!cm32p_part_on_channel(s, p, channel)) continue;
        cm32p_spend(clock, cm32p_cost::kProgramChange, kCm32pAllSources);
        std::array<uint8_t, kCm32pAllVoices> voices{};
        const int count = s.part_voice_count[size_t(p)];
        std::copy_n(s.part_voices[size_t(p)].begin(), count, voices.begin());
        // Taking a copy, sorted from the highest voice number down, fixes which voices go and in
        // what order, whatever the calls do to the part's own list. They go before the load, while
        // the record is still the one they were started with.
        std::sort(voices.begin(), voices.begin() + count, std::greater<>());
        for (int k = 0; k < count; ++k) cm32p_force_off(s, clock, voices[size_t(k)]);
        cm32p_load_program(s, p, s.data1);
        const auto& rec = s.part_records[size_t(p)];
        // The first record byte is the low half: 1 and 6 give 0x0601.
        s.patch_code[size_t(p)] = uint16_t(rec[0] | rec[1] << 8);
        cm32p_select_tone(s, p);
        s.part_hold[size_t(p)] = 0;
    }
    refresh_assign(s);
    clear_message(s);
}

void cm32p_release_all(Cm32pPartState& s) {
    for (uint64_t m = s.active_mask; m != 0; m &= m - 1) {
        const int v = std::countr_zero(m);
        if (!sounding(s.voice_state[size_t(v)])) continue;
        // Held voices are released as well, since the loop below resets every pedal and nothing
        // would free them later.
        s.held_mask &= ~(uint64_t(1) << v);
        s.voice_held[size_t(v)] = 0;
        mark_release_pending(s, v, kKeepCountdown);
    }
    for (int p = 0; p < kCm32pParts; ++p) {
        reset_controllers(s, p);
        s.rpn_lsb[size_t(p)] = s.rpn_msb[size_t(p)] = s.nrpn_selected[size_t(p)] = kNoParameter;
    }
}

void cm32p_sysex(Cm32pPartState&, Cm32pClock& clock, std::span<const uint8_t>) {
    // Data sets are not modelled: the message costs its handling time and changes nothing.
    cm32p_spend(clock, cm32p_cost::kSysexMessage, kCm32pAllSources);
}
