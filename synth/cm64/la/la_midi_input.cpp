/*
 * Turns timed input records into bytes spaced at the wire's rate, and those bytes into messages.
 * la_next_input_byte takes a byte; la_parse_byte runs it through the channel or SysEx state, and a
 * completed message goes to the ring through la_store_message or la_sysex_byte. The raw bytes lie
 * in message_bytes, while messages holds each one's offset and length. guardOverflow must run
 * before a message is appended, since it may empty the ring and rewind the write position.
 */
#include "synth/cm64/la/la_midi_input.hpp"

#include <algorithm>

namespace {

constexpr uint32_t kPlaceholderBytes = 3;
constexpr uint8_t kPlaceholderStatus = 0xFE;

struct Step {
    uint64_t samples;
    uint8_t phase;
};

// 25 bytes take 256 samples: steps of 10 or 11 samples tracked by a phase of 0..24.
Step byteStep(uint8_t phase) {
    // 280 - phase is 256 plus the remainder the last byte left, so fractions carry over. Phase 0
    // gives x = 280: 11 samples and phase 19; then x = 261 gives 10 samples and phase 13.
    const uint32_t x = 280 - phase;
    return {x / 25, uint8_t(24 - x % 25)};
}

// A record waits for the byte before it: with the last byte at 100 and a step of 10, a record
// stamped 90 arrives at 110 and one stamped 200 at 209. At time 0 the subtraction wraps and adding
// the step wraps it back.
uint64_t firstByteTime(const LaController& c, const LaInputRecord& record, uint64_t step) {
    const uint64_t after = c.byte_taken ? c.last_byte_time + 1 : 0;
    return std::max(record.time, after) - 1 + step;
}

uint8_t inputByteAt(const LaController& c, uint32_t offset) {
    return c.input_bytes[uint16_t(c.input_read + offset)];
}

void consumeInputByte(LaController& c) {
    ++c.input_read;
    --c.input_pending;
    // The record must still hold a byte. Its last one moves on to the next record and clears
    // record_bytes_taken, which marks the following byte as a record's first.
    LaInputRecord& record = c.input_records[c.record_read];
    --record.count;
    if (record.count == 0) {
        c.record_read = uint32_t((c.record_read + 1) % kLaInputRecords);
        --c.records_pending;
        c.record_bytes_taken = 0;
    } else {
        ++c.record_bytes_taken;
    }
}

// Drops a repeated channel status at the start of a record, as a sender's running status would, and keeps the
// running status of the first bytes otherwise.
void compressRunningStatus(LaController& c) {
    const LaInputRecord& record = c.input_records[c.record_read];
    const uint8_t byte = inputByteAt(c, 0);
    const bool channelStatus = byte >= 0x80 && byte <= 0xEF;
    // One byte must remain after the drop, as the caller then reads from the same record. With
    // 0x90 running, 90 3C 40 becomes 3C 40.
    if (c.running_status_compression && channelStatus && byte == c.input_running_status && record.count >= 2) {
        consumeInputByte(c);
        c.record_bytes_taken = 0;
        return;
    }
    if (channelStatus) {
        c.input_running_status = byte;
    } else if (byte >= 0xF0 && byte <= 0xF7) {
        c.input_running_status = 0;
    }
}

uint32_t messageIndex(const LaController& c, uint32_t k) {
    return uint32_t((c.message_read + k) % kLaMessageRecords);
}

// A write of `bytes` at the write position that would reach the oldest pending message's bytes (or a full ring)
// empties the ring: its messages count as resets and one placeholder takes the ring's first bytes.
void guardOverflow(LaController& c, uint32_t start, uint32_t bytes, bool& reset) {
    // An empty ring has nothing to overwrite. The flag is only ever set here, so the caller has to
    // clear it beforehand.
    if (c.message_count == 0) return;
    const uint32_t oldest = c.messages[c.message_read].offset;
    const bool overlaps = oldest >= start && oldest < start + bytes;
    if (!overlaps && c.message_count < kLaMessageRecords - 1) return;
    c.reset_count += c.message_count;
    c.message_read = 0;
    c.message_count = 1;
    c.messages[0] = {kPlaceholderStatus, 0, 0, 0, 0};
    c.message_write = kPlaceholderBytes;
    reset = true;
}

void appendMessage(LaController& c, const LaMessage& message) {
    c.messages[messageIndex(c, c.message_count)] = message;
    ++c.message_count;
}

void advanceWrite(LaController& c, uint32_t bytes) {
    // The position returns to 0 only after a whole message, so a message's bytes stay contiguous.
    c.message_write += bytes;
    if (c.message_write >= kLaMessageBytes) c.message_write = 0;
}

void beginSysex(LaController& c, bool& reset) {
    guardOverflow(c, c.message_write, 4, reset);
    // message_write stays put until the closing 0xF7, so an abandoned SysEx is simply overwritten
    // by the next message.
    c.in_sysex = 1;
    c.sysex_start = c.message_write;
    c.sysex_length = 1;
    c.message_bytes[c.sysex_start] = 0xF0;
}

}  // namespace

uint64_t la_peek_input_time(const LaController& c) {
    const Step step = byteStep(c.byte_phase);
    if (c.record_bytes_taken > 0) return c.last_byte_time + step.samples;
    return firstByteTime(c, c.input_records[c.record_read], step.samples);
}

LaInputByte la_next_input_byte(LaController& c) {
    const Step step = byteStep(c.byte_phase);
    uint64_t time = 0;
    if (c.record_bytes_taken > 0) {
        time = c.last_byte_time + step.samples;
    } else {
        time = firstByteTime(c, c.input_records[c.record_read], step.samples);
        // The time is fixed first, so a dropped status costs no wire time and the data byte after
        // it arrives in its place.
        compressRunningStatus(c);
    }
    c.byte_phase = step.phase;
    const LaInputByte taken{inputByteAt(c, 0), time};
    c.last_byte_time = time;
    c.byte_taken = 1;
    consumeInputByte(c);
    return taken;
}

bool la_parse_byte(LaController& c, uint8_t byte, bool& reset) {
    c.sensing = 1;
    if (byte == 0xFF) {
        c.parser_status = 0;
        c.in_sysex = 0;
        return la_store_message(c, 0xFF, 0xFF, 0xFF, reset);
    }
    // Real-time bytes may fall inside a SysEx or between data bytes, so they leave the parser
    // state alone.
    if (byte >= 0xF8) return false;
    if (c.in_sysex) {
        if (byte < 0x80 || byte == 0xF7) return la_sysex_byte(c, byte, reset);
        c.in_sysex = 0;  // any other status ends the SysEx silently and is parsed as itself
    }
    if (byte == 0xF0) {
        c.parser_status = 0;
        beginSysex(c, reset);
        return false;
    }
    if (byte >= 0xF1) {
        c.parser_status = 0;
        return false;
    }
    if (byte >= 0x80) {
        c.parser_status = byte;
        c.parser_data_count = 0;
        return false;
    }
    if (c.parser_status == 0) return false;
    const bool oneDataByte = c.parser_status >= 0xC0 && c.parser_status <= 0xDF;
    if (oneDataByte) return la_store_message(c, c.parser_status, byte, 0xC0, reset);
    c.parser_data[c.parser_data_count++] = byte;
    if (c.parser_data_count < 2) return false;
    // The status stays, so 90 3C 40 3E 40 completes two messages.
    c.parser_data_count = 0;
    return la_store_message(c, c.parser_status, c.parser_data[0], c.parser_data[1], reset);
}

bool la_store_message(LaController& c, uint8_t status, uint8_t data1, uint8_t data2, bool& reset) {
    guardOverflow(c, c.message_write, 6, reset);
    const uint32_t at = c.message_write;
    c.message_bytes[at] = status;
    c.message_bytes[at + 1] = data1;
    c.message_bytes[at + 2] = data2;
    // A reset takes three bytes of the ring like the others but is recorded with length 0.
    appendMessage(c, {status, data1, data2, at, status == 0xFF ? 0u : 3u});
    advanceWrite(c, 3);
    return true;
}

bool la_sysex_byte(LaController& c, uint8_t byte, bool& reset) {
    if (c.sysex_length == 1 && byte != 0x41) {
        c.in_sysex = 0;  // not Roland's
        return false;
    }
    if (c.sysex_length >= kLaSysexMax) {
        c.in_sysex = 0;
        ++c.reset_count;
        return false;
    }
    c.message_bytes[c.sysex_start + c.sysex_length++] = byte;
    if (byte != 0xF7) return false;
    c.in_sysex = 0;
    guardOverflow(c, c.sysex_start, c.sysex_length + 4, reset);
    appendMessage(c, {0xF0, 0, 0, c.sysex_start, c.sysex_length});
    // Set from sysex_start and not advanced, because guardOverflow may have moved message_write to
    // 3 while the bytes already lie at sysex_start.
    c.message_write = c.sysex_start + c.sysex_length;
    if (c.message_write >= kLaMessageBytes) c.message_write = 0;
    return true;
}

const LaMessage& la_oldest_message(const LaController& c) {
    return c.messages[c.message_read];
}

uint64_t la_oldest_ready_time(const LaController& c) {
    return c.ready[c.ready_read];
}

void la_drop_oldest_message(LaController& c) {
    c.message_read = messageIndex(c, 1);
    --c.message_count;
    // Ready times have their own ring, which may be empty while a message is pending.
    if (c.ready_count > 0) {
        c.ready_read = uint32_t((c.ready_read + 1) % kLaMessageRecords);
        --c.ready_count;
    }
}
