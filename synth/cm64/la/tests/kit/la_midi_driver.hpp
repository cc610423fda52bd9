#pragma once
// MIDI from arbitrary bytes for an LA part, free of the test framework so that the fuzz target can use it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/la/la_part.hpp"

namespace la_kit {

// Reads a fuzz input byte by byte; past its end every byte is 0.
struct ByteStream {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// The messages of one 96-sample call of the dense stream the benchmarks play: four-partial chords on all eight
// parts every fourth call (far beyond 32 partials, so notes are stolen and wait for their victims), modulation and
// bend sweeps, and a timbre edit by SysEx every sixteenth call.
std::vector<std::vector<uint8_t>> dense_stream_messages(uint32_t call);

// Hands one message to the part's controller at the part's clock, never before the last one handed over.
void send_at_clock(LaPart& part, const std::vector<uint8_t>& bytes);

// Plays arbitrary bytes into the part as a stream of MIDI: channel messages, Roland SysEx to every area with good
// and bad checksums (short, long and over 1024 bytes), raw byte runs and renders of 96 samples. The same driver
// serves the fuzz target and the seeded test of random messages.
void drive_midi(LaPart& part, const uint8_t* data, size_t size);

}  // namespace la_kit
