#pragma once
// System exclusive on the SC-88Pro: the message forms it accepts and the shape of GS addresses and their
// parameter widths.

#include <cstdint>

namespace gs88 {

enum class ResetMode : uint8_t { powerOn = 0, gsReset = 1, gmSystemOn = 2 };

// Panel message codes the synth posts.
enum PanelMessage : int32_t {
    kNoInstrument = 0,
    kNoDrumSet = 1,
    kChecksumError = 2,
    kSingleModule = 3,
    kDoubleModule = 4,
};

constexpr uint32_t gsAddress(uint32_t hi, uint32_t mid, uint32_t lo) {
    return (hi << 16) | (mid << 8) | lo;
}

// Bytes a parameter at `lo` of a system (mid 00) or part (mid 1p) block takes: its width, or 0 for a continuation
// byte of the parameter before it.
int systemParameterWidth(uint32_t lo);
int partParameterWidth(uint32_t lo);

// The low 7 bits of the sum of a DT1 message's address, data and checksum bytes are 0.
bool checksumValid(const uint8_t* addressToChecksum, int length);

}  // namespace gs88
