#pragma once
// MIDI from arbitrary bytes for an LA part, free of the test framework so that the fuzz target can use it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/la/la_part.hpp"

namespace la_kit {

// Hands one message to the part's controller at the part's clock, never before the last one handed over.
void send_at_clock(LaPart& part, const std::vector<uint8_t>& bytes);

// Plays arbitrary bytes into the part as a stream of MIDI: channel messages, Roland SysEx to every area with good
// and bad checksums (short, long and over 1024 bytes), raw byte runs and renders of 96 samples. The same driver
// serves the fuzz target and the seeded test of random messages.
void drive_midi(LaPart& part, const uint8_t* data, size_t size);

}  // namespace la_kit
