#pragma once
// The LA controller: the model of the CM-32L / MT-32 firmware. It takes the part's MIDI input at the wire's
// byte rate, parses it into messages, and turns messages, partial service and generator events into commands
// for the sound generator, each piece of firmware work costing a fixed number of time units (125 per sample).

#include <cstdint>
#include <vector>

#include "synth/cm64/la/la_part_memory.hpp"
#include "synth/cm64/la/la_synth.hpp"

inline constexpr size_t kLaInputBytes = 65536;
inline constexpr size_t kLaInputRecords = 32769;
inline constexpr size_t kLaMessageRecords = 21846;
inline constexpr size_t kLaMessageBytes = 65536;
inline constexpr size_t kLaSysexMax = 1024;
inline constexpr uint64_t kLaUnitsPerSample = 125;
inline constexpr uint64_t kLaUnitsPerBlock = 4000;

struct LaInputRecord {
    uint64_t time;  // receive time in samples
    uint32_t count;
};

struct LaMessage {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint32_t offset;  // first byte in the message byte buffer
    uint32_t length;
};

// Told of every byte taken and every generator event serviced; nothing in the system sets one.
struct LaControllerObserver {
    void (*byte_taken)(LaControllerObserver* self, uint64_t time, uint8_t byte);
    void (*event)(LaControllerObserver* self, uint64_t time, uint64_t key, uint8_t code, uint64_t now);
};

struct LaController {
    LaPartMemory* memory;
    LaSynth* synth;
    uint64_t time;         // units, 4000 per 32-sample block
    uint64_t input_block;  // sample clock of the block whose input was taken last, plus one (0 = none)

    // The MIDI input the module writes: the byte ring and the record ring.
    std::vector<uint8_t> input_bytes;
    std::vector<LaInputRecord> input_records;
    uint16_t input_read;
    uint32_t input_pending;
    uint32_t record_read;
    uint32_t records_pending;
    uint8_t byte_phase;  // 0..24: a byte takes 256/25 samples on the wire
    uint64_t last_byte_time;
    uint8_t byte_taken;
    uint32_t record_bytes_taken;
    uint8_t input_running_status;
    uint8_t running_status_compression;
    uint32_t dropped_messages;
    uint64_t newest_time;

    // Parsed messages with their bytes and the times they are ready.
    std::vector<LaMessage> messages;
    std::vector<uint8_t> message_bytes;  // 64 KiB plus room for one SysEx that starts near the end
    uint32_t message_read;
    uint32_t message_count;
    uint32_t message_write;
    uint8_t parser_status;
    uint8_t parser_data_count;
    uint8_t parser_data[2];
    uint8_t in_sysex;
    uint32_t sysex_start;
    uint32_t sysex_length;
    uint8_t sensing;
    uint32_t reset_count;
    std::vector<uint64_t> ready;
    uint32_t ready_read;
    uint32_t ready_count;

    uint8_t sysex[kLaSysexMax];
    uint32_t sysex_size;
    int32_t service_cursor;
    uint32_t forced_waits;
    uint8_t last_attenuation;
    LaControllerObserver* observer;
};

void la_controller_create(LaController& controller, LaPartMemory& memory, LaSynth& synth);
void la_controller_reset(LaController& controller);
void la_controller_free(LaController& controller);

// Changes the number of partials the controller drives (32..64): sounding notes are cut, the free lists
// rebuilt over the new count and the generator's pending partial commands dropped.
void la_set_partial_count(LaController& controller, int n);

// Appends one MIDI message received at a sample time; false when the input is full (counted as dropped).
bool la_controller_input(LaController& controller, uint64_t time, const uint8_t* bytes, uint32_t length);
