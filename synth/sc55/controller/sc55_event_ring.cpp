/*
 * Turns a MIDI byte stream into time-stamped ring events, one byte at a time. Each byte is parsed
 * on a copy of the parser state, and the copy replaces the original only once its events fit with
 * the free entries they must leave. Otherwise dropMessage moves the old state past the lost
 * message. Times never run backwards, because both the parser and the push refuse an earlier one.
 */
#include "synth/sc55/controller/sc55_event_ring.hpp"

#include <algorithm>

namespace {

struct ByteEvents {
    // Two is the most one byte makes: a status byte inside SysEx gives the abort and then its own
    // event, as F6 or a new F0 does.
    std::array<Sc55Event, 2> events;
    uint32_t count;
    uint32_t reserve;  // free entries that must stay beyond these events
};

bool isNoteOff(const Sc55Event& event) {
    const uint8_t type = event.status & 0xF0;
    return event.kind == kSc55ShortMessage && (type == 0x80 || (type == 0x90 && event.data2 == 0));
}

uint32_t reserveFor(const Sc55Event& event) {
    switch (event.kind) {
        case kSc55SysexEnd:
        case kSc55SysexAbort:
            return 0;
        case kSc55SysexData:
            return 1;  // room for the abort that closes a message cut short
        default:
            // A note-on needs 33 free entries and a note-off only one, so note-offs still get in
            // after note-ons are refused.
            return isNoteOff(event) ? 0 : uint32_t(kSc55NoteOffReserve);
    }
}

void add(ByteEvents& out, const Sc55Event& event) {
    out.events[out.count++] = event;
}

uint8_t dataBytesOf(uint8_t status) {
    // The mask joins Cn and Dn, the messages with one data byte: D3 & E0 is C0.
    return (status & 0xE0) == 0xC0 ? 1 : 2;
}

void statusByte(Sc55MidiParser& p, uint8_t b, ByteEvents& out) {
    if (b <= 0xEF) {
        p.data_count = 0;
        p.last_status = p.running_status = b;
        p.expected_count = dataBytesOf(b);
        return;
    }
    // System messages end running status, so stray data bytes after them are ignored until a new
    // channel status.
    p.running_status = 0;
    p.last_status = b;
    p.data_count = 0;
    p.expected_count = 0;
    if (b == 0xF0) {
        p.in_sysex = 1;
        add(out, {kSc55SysexStart, 0xF0, 0, 0, 0, 0});
    } else if (b == 0xF1 || b == 0xF3) {
        p.expected_count = 1;
    } else if (b == 0xF2) {
        p.expected_count = 2;
    } else if (b == 0xF6) {
        add(out, {kSc55ShortMessage, 0xF6, 0, 0, 0, 0});
    }
}

void dataByte(Sc55MidiParser& p, uint8_t b, ByteEvents& out) {
    if (p.expected_count == 0) {
        if (p.running_status == 0) return;
        // Running status opens a message without a status byte: 90 3C 64 3E 64 gives two note
        // events.
        p.expected_count = dataBytesOf(p.running_status);
        p.last_status = p.running_status;
    }
    if (p.data_count == 0) p.first_data = b;
    if (++p.data_count < p.expected_count) return;
    const bool two = p.expected_count == 2;
    add(out, {kSc55ShortMessage, p.last_status, p.first_data, uint8_t(two ? b : 0), p.expected_count, 0});
    p.data_count = 0;
    p.expected_count = 0;
}

void parseByte(Sc55MidiParser& p, uint8_t b, ByteEvents& out) {
    // Real-time comes first and leaves the parser state alone, since such a byte may fall inside
    // another message.
    if (b >= 0xF8) {
        add(out, {kSc55RealTime, b, 0, 0, 0, 0});
    } else if (p.in_sysex == 1 && b < 0x80) {
        add(out, {kSc55SysexData, 0, b, 0, 0, 0});
    } else if (p.in_sysex == 1 && b == 0xF7) {
        add(out, {kSc55SysexEnd, 0xF7, 0, 0, 0, 0});
        p.in_sysex = 0;
    } else if (p.in_sysex == 1) {
        add(out, {kSc55SysexAbort, 0, 0, 0, 0, 0});
        p.in_sysex = 0;
        statusByte(p, b, out);
    } else if (b < 0x80) {
        dataByte(p, b, out);
    } else {
        statusByte(p, b, out);
    }
}

// The parser after a byte whose message found no room: that message is dropped whole. An open SysEx message
// is closed by an abort in the entry kept for it.
void dropMessage(Sc55MidiParser& p, Sc55EventRing& ring, uint8_t b) {
    if (p.in_sysex == 1) {
        sc55_ring_push(ring, {kSc55SysexAbort, 0, 0, 0, 0, ring.event_last_time});
        p.in_sysex = 0;
        if (b < 0x80) {
            p.discarding = 1;
            return;
        }
    }
    if (b < 0x80) {
        // Running status stays, so the next data byte opens a fresh message.
        p.data_count = 0;
        p.expected_count = 0;
        return;
    }
    // The status byte still changes the parser state; only its events are thrown away.
    ByteEvents ignored{};
    statusByte(p, b, ignored);
    if (b == 0xF0) {
        p.in_sysex = 0;
        p.discarding = 1;
    }
}

uint32_t reserveOf(const ByteEvents& produced) {
    uint32_t reserve = 0;
    for (uint32_t i = 0; i < produced.count; ++i) reserve = std::max(reserve, reserveFor(produced.events[i]));
    return reserve;
}

}  // namespace

bool sc55_ring_push(Sc55EventRing& ring, const Sc55Event& event) {
    if (ring.event_count >= kSc55EventRingSize || event.time < ring.event_last_time) return false;
    sc55_ring_event(ring, ring.event_count) = event;
    ++ring.event_count;
    ring.event_last_time = event.time;
    return true;
}

Sc55ParseResult sc55_midi_parse(Sc55EventRing& ring, const uint8_t* bytes, uint64_t length, uint64_t time) {
    if (ring.event_ring_failed == 1) return {kSc55ParseRingFailed, 0};
    if (time < ring.event_last_time) return {kSc55ParseTimeBackwards, 0};
    Sc55ParseResult result{kSc55ParseTaken, 0};
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        Sc55MidiParser& p = ring.parser;
        if (p.discarding == 1) {
            // F7 does not end the discarding; the next byte of 80 or above other than F7 does, and
            // is parsed normally.
            if (b < 0x80 || b == 0xF7) {
                ++ring.dropped_bytes;
                result.status = kSc55ParseRingFull;
                continue;
            }
            p.discarding = 0;
        }
        Sc55MidiParser next = p;
        ByteEvents produced{};
        parseByte(next, b, produced);
        const uint64_t free = kSc55EventRingSize - ring.event_count;
        // A byte without events passes even on a full ring.
        if (free < produced.count + reserveOf(produced)) {
            dropMessage(p, ring, b);
            ++ring.dropped_bytes;
            result.status = kSc55ParseRingFull;
            continue;
        }
        for (uint32_t e = 0; e < produced.count; ++e) {
            produced.events[e].time = time;
            sc55_ring_push(ring, produced.events[e]);
        }
        p = next;
        // The time counts even when the byte made no event, so a later push cannot be stamped
        // earlier.
        ring.event_last_time = time;
        ++result.taken;
    }
    return result;
}
