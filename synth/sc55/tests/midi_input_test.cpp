/*
 * Feeds raw MIDI bytes to a controller and compares what the parser leaves in the controller's
 * event ring, along with its counters and state flags. Nothing here renders, so queued events stay
 * in the ring, where the helpers read them from the oldest on. The last three tests fill the ring
 * by hand first and check what is dropped when space runs out. Each test, and each row of the byte
 * table, starts with a fresh rig, so no parser state carries over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth/sc55/controller/sc55_event_ring.hpp"
#include "synth/sc55/controller/sc55_midi_input.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::ControllerRig;

// An event without its time, which has a test of its own. For a short message `length` counts data
// bytes, 2 for a note and 1 for a program change; SysEx kinds expect 0 and carry a payload byte in
// data1.
struct Ev {
    uint32_t kind;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t length;
};

std::vector<Ev> pending(Sc55Controller& c) {
    std::vector<Ev> out;
    for (uint64_t k = 0; k < c.ring.event_count; ++k) {
        const Sc55Event& e = sc55_ring_event(c.ring, k);
        out.push_back({e.kind, e.status, e.data1, e.data2, e.length});
    }
    return out;
}

void expectEvents(const std::vector<Ev>& actual, const std::vector<Ev>& expected) {
    // A fatal assertion leaves just this helper: the loop below never indexes past the shorter
    // list, and the caller goes on with its next case.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].status, expected[i].status);
        EXPECT_EQ(actual[i].data1, expected[i].data1);
        EXPECT_EQ(actual[i].data2, expected[i].data2);
        EXPECT_EQ(actual[i].length, expected[i].length);
    }
}

constexpr uint32_t kShort = kSc55ShortMessage;

TEST(Sc55MidiInput, ByteStreamsBecomeEvents) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Ev> events;
    };
    // A finished SysEx message leaves no running status, so data after it yields nothing; a status
    // byte inside one first queues an abort, then is handled as usual. 0xF8 leaves a half-read
    // note intact, whereas 0xF2 discards the open 0x90 and the data up to 0x80.
    const std::vector<Case> cases = {
        {"running status",
         {0x90, 0x3C, 0x64, 0x3E, 0x64},
         {{kShort, 0x90, 0x3C, 0x64, 2}, {kShort, 0x90, 0x3E, 0x64, 2}}},
        {"one-byte running status", {0xC5, 0x10, 0x11}, {{kShort, 0xC5, 0x10, 0, 1}, {kShort, 0xC5, 0x11, 0, 1}}},
        {"data with no running status", {0x40, 0x41}, {}},
        {"data after a SysEx message",
         {0xF0, 0x41, 0xF7, 0x40, 0x41},
         {{kSc55SysexStart, 0xF0, 0, 0, 0}, {kSc55SysexData, 0, 0x41, 0, 0}, {kSc55SysexEnd, 0xF7, 0, 0, 0}}},
        {"SysEx kinds",
         {0xF0, 0x41, 0x10, 0xF7},
         {{kSc55SysexStart, 0xF0, 0, 0, 0},
          {kSc55SysexData, 0, 0x41, 0, 0},
          {kSc55SysexData, 0, 0x10, 0, 0},
          {kSc55SysexEnd, 0xF7, 0, 0, 0}}},
        {"status inside SysEx",
         {0xF0, 0x41, 0x90, 0x3C, 0x64},
         {{kSc55SysexStart, 0xF0, 0, 0, 0},
          {kSc55SysexData, 0, 0x41, 0, 0},
          {kSc55SysexAbort, 0, 0, 0, 0},
          {kShort, 0x90, 0x3C, 0x64, 2}}},
        {"SysEx start inside SysEx",
         {0xF0, 0x01, 0xF0},
         {{kSc55SysexStart, 0xF0, 0, 0, 0},
          {kSc55SysexData, 0, 0x01, 0, 0},
          {kSc55SysexAbort, 0, 0, 0, 0},
          {kSc55SysexStart, 0xF0, 0, 0, 0}}},
        {"real-time byte inside a note", {0x91, 0x3C, 0xF8, 0x64}, {{kShort, 0x91, 0x3C, 0x64, 2}}},
        {"system common message and its data",
         {0x90, 0xF2, 0x10, 0x20, 0x40, 0x80, 0x40, 0x00},
         {{kShort, 0x80, 0x40, 0x00, 2}}},
        {"active sensing", {0xFE}, {}},
        {"pitch bend", {0xE3, 0x00, 0x40}, {{kShort, 0xE3, 0x00, 0x40, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        EXPECT_EQ(rig.midi(c.bytes), c.bytes.size());
        expectEvents(pending(rig.controller()), c.events);
    }
}

TEST(Sc55MidiInput, InputStateFlags) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    c.work_pending = 0;
    EXPECT_EQ(rig.midi(Bytes{}), 0u);
    EXPECT_EQ(c.work_pending, 0);
    EXPECT_EQ(c.input_seen, 0);
    rig.midi({0xFE});
    EXPECT_EQ(c.sensing_active, 1);
    EXPECT_EQ(c.input_seen, 1);
    EXPECT_EQ(c.work_pending, 1);
    // 0xF3 starts a skip of data bytes that lasts until a channel status such as the 0xB0 below.
    rig.midi({0xF3});
    EXPECT_EQ(c.skip_data, 1);
    rig.midi({0xF7});
    EXPECT_EQ(c.skip_data, 1);  // an end of exclusive does not end the skip
    rig.midi({0xB0});
    EXPECT_EQ(c.skip_data, 0);
}

TEST(Sc55MidiInput, EventsCarryTheClock) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // The note-on is split over two clock values and takes that of its last byte, 7000, because it
    // is queued when the message is complete.
    c.clock = 5000;
    rig.midi({0x90, 0x3C});
    c.clock = 7000;
    rig.midi({0x64});
    ASSERT_EQ(c.ring.event_count, 1u);
    EXPECT_EQ(sc55_ring_event(c.ring, 0).time, 7000u);
    EXPECT_EQ(c.ring.event_last_time, 7000u);
    uint8_t late = 0xC0;
    EXPECT_EQ(sc55_midi_parse(c.ring, &late, 1, 6999).status, kSc55ParseTimeBackwards);
}

TEST(Sc55MidiInput, StoppedControllerTakesNothing) {
    ControllerRig rig;
    rig.controller().voice_control.voice_halted = 1;
    EXPECT_EQ(rig.midi({0x90, 0x3C, 0x64}), 0u);
    EXPECT_EQ(rig.controller().ring.event_count, 0u);
}

// A ring with `free` entries left, filled with program changes.
void fillRing(Sc55Controller& c, uint64_t free) {
    while (kSc55EventRingSize - c.ring.event_count > free) {
        // The assertion also ends the loop: a refused push would leave the count, and so the
        // condition, unchanged.
        ASSERT_TRUE(sc55_ring_push(c.ring, {kShort, 0xC0, 1, 0, 1, 0}));
    }
}

TEST(Sc55MidiInput, NearlyFullRingKeepsNoteOffsAndDropsWholeMessages) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    fillRing(c, kSc55NoteOffReserve);
    // A note-on finds no room; the note-offs that follow (both forms) still get in, and running status pairs
    // the following bytes correctly.
    EXPECT_EQ(rig.midi({0x90, 0x3C, 0x64, 0x3C, 0x00, 0x80, 0x3E, 0x40}), 7u);
    // Eight bytes came in and seven were taken: the refused note-on is charged one byte, the 0x64
    // that completed it.
    EXPECT_EQ(c.ring.dropped_bytes, 1u);
    ASSERT_EQ(c.ring.event_count, kSc55EventRingSize - kSc55NoteOffReserve + 2);
    const Sc55Event& off1 = sc55_ring_event(c.ring, c.ring.event_count - 2);
    EXPECT_EQ(off1.status, 0x90);
    EXPECT_EQ(off1.data1, 0x3C);
    EXPECT_EQ(off1.data2, 0);
    EXPECT_EQ(sc55_ring_event(c.ring, c.ring.event_count - 1).data1, 0x3E);
    // Note-offs take the reserve down to the last entry; then they are dropped too.
    std::vector<uint8_t> offs;
    // The reserve is 32 entries and two are used by now, so 30 of these 40 note-offs fit.
    for (int i = 0; i < 40; ++i) offs.insert(offs.end(), {0x81, 0x30, 0x00});
    rig.midi(offs);
    EXPECT_EQ(c.ring.event_count, kSc55EventRingSize);
    // A dropped message must not leave its data bytes behind, or the next one would start half
    // filled.
    EXPECT_EQ(c.ring.parser.data_count, 0);
}

TEST(Sc55MidiInput, SysexCutShortIsClosedByAnAbort) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // Four entries beyond the reserve let the SysEx start in; its data may then run into the
    // reserve, down to the last entry, which is kept for the abort.
    fillRing(c, kSc55NoteOffReserve + 4);
    std::vector<uint8_t> sysex = {0xF0, 0x41, 0x10, 0x42, 0x12};
    for (int i = 0; i < 40; ++i) sysex.push_back(0x01);
    sysex.push_back(0xF7);
    sysex.insert(sysex.end(), {0xC3, 0x05});
    rig.midi(sysex);
    // The start and 34 data bytes leave one entry, which takes the abort; the other 10 data bytes and the end
    // are dropped, and so is the program change that follows (its status byte opens it, its data byte finds
    // no room).
    ASSERT_EQ(c.ring.event_count, kSc55EventRingSize);
    EXPECT_EQ(sc55_ring_event(c.ring, kSc55EventRingSize - kSc55NoteOffReserve - 4).kind, kSc55SysexStart);
    EXPECT_EQ(sc55_ring_event(c.ring, kSc55EventRingSize - 1).kind, kSc55SysexAbort);
    EXPECT_EQ(c.ring.parser.in_sysex, 0);
    // Ten data bytes, the 0xF7 and the 0x05 make 12; the 0xC3 is not counted, since a status byte
    // needs no entry of its own.
    EXPECT_EQ(c.ring.dropped_bytes, 12u);
    EXPECT_EQ(c.ring.parser.running_status, 0xC3);
    EXPECT_EQ(c.ring.parser.data_count, 0);
}

TEST(Sc55MidiInput, SysexStartWithoutRoomDropsTheWholeMessage) {
    ControllerRig rig;
    Sc55Controller& c = rig.controller();
    // With no entry beyond the reserve the start itself is refused, so there is nothing to abort
    // and the four bytes through 0xF7 count as dropped. The note-off after them still gets in
    // through the reserve.
    fillRing(c, kSc55NoteOffReserve);
    rig.midi({0xF0, 0x41, 0x10, 0xF7, 0x80, 0x3C, 0x00});
    EXPECT_EQ(c.ring.dropped_bytes, 4u);
    ASSERT_EQ(c.ring.event_count, kSc55EventRingSize - kSc55NoteOffReserve + 1);
    EXPECT_EQ(sc55_ring_event(c.ring, c.ring.event_count - 1).status, 0x80);
}

}  // namespace
