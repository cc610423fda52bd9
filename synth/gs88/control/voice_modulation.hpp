#pragma once
// The LFOs (LFO 2 one per voice, LFO 1 one per note slot; both shared along a legato line), pan and the mix sends.

#include <array>
#include <cstdint>

namespace gs88 {

inline constexpr int kLfoEntries = 256;  // 0..127 the voices' LFO 2, 128..255 the slots' LFO 1

struct LfoBank {
    std::array<uint16_t, kLfoEntries> phase{};
    std::array<int16_t, kLfoEntries> value{};
    std::array<int16_t, kLfoEntries> random{};
    std::array<uint8_t, kLfoEntries> wave{};
    uint16_t randomState = 0;
};

// Delay, fade and sharing of one LFO user (a voice's LFO 2 or a slot's LFO 1).
struct LfoUse {
    uint8_t index = 0;
    uint8_t share = 0;  // 0 own, 1 own and shared, 2 uses another's
    uint16_t delayPhase = 0;
    uint16_t delayStep = 0;
    uint16_t fade = 0;
    uint16_t fadeStep = 0;
};

struct PanSends {
    int8_t panOffset = 0;
    uint8_t panNow = 64;
    uint8_t panChanged = 0;
    uint8_t reverbNow = 0;
    uint8_t chorusNow = 0;
    uint8_t drumUsesDelay = 0;
    std::array<uint16_t, 4> sendWords{};  // level in bits 6..15, row in bits 0..5
    // Everything words 2 and 3 are worked out from, as they last were: the same inputs give the same words.
    uint64_t effectSendInputs = 0;  // 0: none worked out yet
};

// The LFO waveforms on a 16-bit phase; `curve` reads row `shape` of the ROM's LFO curves (shape 0 the basic one).
using LfoCurveReader = int16_t (*)(const void* context, int shape, int column);
int16_t lfoCurve(LfoCurveReader read, const void* context, int shape, uint16_t x, int32_t rate);
int16_t lfoShape(LfoCurveReader read, const void* context, int wave, uint16_t phase, int32_t rate, int16_t previous,
                 int16_t random);

}  // namespace gs88
