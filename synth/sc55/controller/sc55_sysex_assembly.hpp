#pragma once
// SysEx assembly: the bytes between F0 and F7 are collected (at most 142) and, at the end, checked as a Roland
// message for this module (manufacturer 41, device ID, model 42 GS or 45 display, command 11 RQ1 or 12 DT1,
// checksum) or as GM System On / Off.

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/sc55/controller/sc55_event_ring.hpp"

inline constexpr size_t kSc55SysexBuffer = 142;

struct Sc55SysexAssembly {
    std::array<uint8_t, kSc55SysexBuffer> buffer;  // the bytes after F0, without F7
    uint64_t length;
    uint8_t in_progress;
    uint8_t overflow;
};

enum Sc55SysexKind : uint32_t {
    kSc55SysexCollecting = 0,
    kSc55SysexForeign = 1,
    kSc55SysexAborted = 2,
    kSc55SysexTooLong = 3,
    kSc55SysexChecksumError = 4,
    kSc55SysexRoland = 5,
    kSc55SysexGmOn = 6,
    kSc55SysexGmOff = 7,
};

inline constexpr uint8_t kSc55ModelGs = 0x42;
inline constexpr uint8_t kSc55ModelDisplay = 0x45;
inline constexpr uint8_t kSc55Rq1 = 0x11;
inline constexpr uint8_t kSc55Dt1 = 0x12;

struct Sc55SysexResult {
    uint32_t kind;
    uint8_t model;
    uint8_t command;
    const uint8_t* body;   // address and data bytes inside the assembly's buffer
    uint64_t body_length;  // without the checksum
};

Sc55SysexResult sc55_sysex_assemble(Sc55SysexAssembly& assembly, const Sc55Event& event, uint8_t device_id,
                                    uint8_t rx_exclusive, uint8_t ignore_checksum);
