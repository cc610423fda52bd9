#pragma once
// The records that cross between the synth and its front-panel model: the panel state the synth publishes every
// third control tick, the display events it posts, and the display snapshot the model hands to the panel export.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gs88 {

inline constexpr int kPanelParts = 32;
inline constexpr int kLineLength = 16;
inline constexpr int kLetterCapacity = 32;
inline constexpr int kDotPageBytes = 64;
inline constexpr int kDotPageCount = 10;
inline constexpr int kDotPagesSize = kDotPageBytes * kDotPageCount;
inline constexpr int kDisplayDataCapacity = kDotPagesSize;

// Samples of engine time one published state stands for (three control ticks of 256 frames).
inline constexpr uint64_t kSamplesPerState = 768;

// Special codes of the display's character set that the host font draws.
inline constexpr uint8_t kKeyShiftZeroCode = 17;
inline constexpr uint8_t kToneMap1Code = 34;
inline constexpr uint8_t kToneMap2Code = 39;
inline constexpr uint8_t kScrollEndCode = 60;

struct PanelPart {
    uint8_t level;
    uint8_t pan;  // 0 = random, 64 = centre
    uint8_t reverb;
    uint8_t chorus;
    uint8_t keyShift;   // 64 = no shift
    uint8_t rxChannel;  // 0..15, 16 = off
    uint8_t rxPortB;
    uint8_t drumMap;  // 0 = not a drum part
    uint8_t programBank;
    uint8_t programNumber;
    uint8_t bankSelectLsb;
    uint8_t toneMap;
    uint8_t ignoreBankMsb;
    std::array<char, 12> name;
};
static_assert(sizeof(PanelPart) == 25);
static_assert(offsetof(PanelPart, name) == 13);

struct PanelState {
    uint64_t serial;  // 1 for the first published state
    uint64_t sampleTime;
    uint8_t doubleModule;
    uint8_t mapOverride;
    std::array<PanelPart, kPanelParts> parts;  // internal part order: 0..15 port A (0 is A10), 16..31 port B
    std::array<uint8_t, 2> spare;
    std::array<int32_t, kPanelParts> levels;
};
static_assert(offsetof(PanelState, sampleTime) == 8);
static_assert(offsetof(PanelState, doubleModule) == 16);
static_assert(offsetof(PanelState, parts) == 18);
static_assert(offsetof(PanelState, levels) == 820);
static_assert(sizeof(PanelState) == 952);

enum class DisplayEventKind : uint8_t { data = 0, message = 1, image = 2 };

// What a run of display writes left behind, carried by an image event: the letters, the dot pages, the page and
// display time, and how the writes left the letters and dot timers.
struct DisplayImageTail {
    std::array<uint8_t, kLetterCapacity> letters;
    uint8_t lettersLength;
    uint8_t dotPage;
    uint8_t dotTime;
    uint8_t lettersRestart;  // the letters display restarts
    uint8_t lettersActivate;
    uint8_t dotTimerAction;  // a DotTimerAction
    uint16_t dotTimerValue;
};
static_assert(sizeof(DisplayImageTail) == 40);

struct DisplayEvent {
    DisplayEventKind kind;
    uint8_t code;  // panel message code
    std::array<uint8_t, 2> spare0;
    uint32_t address;  // three address bytes as one number
    uint16_t length;   // 0..640
    std::array<uint8_t, 6> spare1;
    uint64_t time;                                   // engine sample time
    std::array<uint8_t, kDisplayDataCapacity> data;  // an image event holds the dot pages here
    DisplayImageTail image;                          // read only for an image event
};
static_assert(offsetof(DisplayEvent, address) == 4);
static_assert(offsetof(DisplayEvent, length) == 8);
static_assert(offsetof(DisplayEvent, time) == 16);
static_assert(offsetof(DisplayEvent, data) == 24);
static_assert(sizeof(DisplayEvent) == 704);

struct DisplaySnapshot {
    uint8_t on;
    std::array<uint8_t, 3> partField;
    std::array<uint8_t, kLineLength> line;
    std::array<std::array<uint8_t, 3>, 6> fields;  // level, pan, reverb, chorus, key shift, MIDI channel
    std::array<uint8_t, 64> dots;                  // 8 blocks of 8 bytes, five columns a byte
    std::array<uint8_t, 2> spare;
};
static_assert(offsetof(DisplaySnapshot, partField) == 1);
static_assert(offsetof(DisplaySnapshot, line) == 4);
static_assert(offsetof(DisplaySnapshot, fields) == 20);
static_assert(offsetof(DisplaySnapshot, dots) == 38);
static_assert(sizeof(DisplaySnapshot) == 104);

enum class SnapshotField : int { level = 0, pan, reverb, chorus, keyShift, channel };

}  // namespace gs88
