#pragma once
// The controller's MIDI input: the filter that drops what the module ignores, the byte parser, and the ring of
// 2048 time-stamped events that the run loop drains in order.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSc55EventRingSize = 2048;
// Free entries that only note-offs, SysEx ends and aborts may take, so that a flood of other messages cannot
// leave notes stuck or a SysEx message open.
inline constexpr size_t kSc55NoteOffReserve = 32;

enum Sc55EventKind : uint32_t {
    kSc55ShortMessage = 0,
    kSc55RealTime = 1,  // never produced by the input path
    kSc55SysexStart = 2,
    kSc55SysexData = 3,
    kSc55SysexEnd = 4,
    kSc55SysexAbort = 5,
    kSc55SensingTimeout = 6,
};

struct Sc55Event {
    uint32_t kind;
    uint8_t status;  // 0x80..0xEF, 0xF0, 0xF7; 0 for kinds 3, 5 and 6
    uint8_t data1;   // also the SysEx data byte
    uint8_t data2;
    uint8_t length;  // data bytes of a channel message: 1 or 2
    uint64_t time;   // controller clock when the completing byte arrived
};

struct Sc55MidiParser {
    uint8_t running_status;
    uint8_t last_status;
    uint8_t data_count;
    uint8_t expected_count;  // 0 = no message open
    uint8_t first_data;
    uint8_t in_sysex;
    uint8_t discarding;  // 1 while the rest of a SysEx message that found no room is dropped
};

struct Sc55EventRing {
    std::array<Sc55Event, kSc55EventRingSize> events;
    Sc55MidiParser parser;
    uint64_t event_head;
    uint64_t event_count;
    uint64_t event_last_time;
    uint8_t event_ring_failed;
    uint64_t dropped_bytes;  // bytes the ring had no room for
};

enum Sc55ParseStatus : uint32_t {
    kSc55ParseTaken = 0,
    kSc55ParseRingFull = 1,  // some bytes were dropped whole (counted in dropped_bytes); the rest were taken
    kSc55ParseTimeBackwards = 2,
    kSc55ParseRingFailed = 3,
};

struct Sc55ParseResult {
    uint32_t status;
    uint64_t taken;
};

// A message that finds no room is dropped whole: a channel message loses its completing byte and the parser
// waits for the next one; a SysEx message is closed by an abort event and its remaining bytes are dropped.
Sc55ParseResult sc55_midi_parse(Sc55EventRing& ring, const uint8_t* bytes, uint64_t length, uint64_t time);

// The event k places behind the head.
inline Sc55Event& sc55_ring_event(Sc55EventRing& ring, uint64_t k) {
    return ring.events[(ring.event_head + k) & (kSc55EventRingSize - 1)];
}

// Appends one event stamped `time`; false when the ring is full or the time runs backwards.
bool sc55_ring_push(Sc55EventRing& ring, const Sc55Event& event);
