#pragma once
// The LA part's MIDI input as the firmware saw it: bytes arriving one by one at the wire's rate (256/25 samples
// per byte), repeated status bytes dropped as a sender's running status would, and a parser that collects
// channel messages and Roland SysEx into the parsed-message ring.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"

struct LaInputByte {
    uint8_t byte;
    uint64_t time;  // receive time in samples
};

// The receive time of the next input byte, without taking it; input records must be pending.
uint64_t la_peek_input_time(const LaController& controller);
// Takes the next input byte; input records must be pending.
LaInputByte la_next_input_byte(LaController& controller);

// Feeds one byte to the parser; true when it completed a message. `reset` is set when the message ring
// overflowed and was emptied meanwhile.
bool la_parse_byte(LaController& controller, uint8_t byte, bool& reset);
bool la_store_message(LaController& controller, uint8_t status, uint8_t data1, uint8_t data2, bool& reset);
bool la_sysex_byte(LaController& controller, uint8_t byte, bool& reset);

// The oldest parsed message and its ready time; taking it removes both.
const LaMessage& la_oldest_message(const LaController& controller);
uint64_t la_oldest_ready_time(const LaController& controller);
void la_drop_oldest_message(LaController& controller);
