#pragma once
// The 36 GS effect bytes of one effect module, by index, with the values a GS reset gives them.

#include <array>
#include <cstdint>

namespace gs88 {

namespace gsfx {
enum Index : int {
    reverbMacro = 0,
    reverbCharacter = 1,
    reverbPreLpf = 2,
    reverbLevel = 3,
    reverbTime = 4,
    reverbDelayFeedback = 5,
    reverbStoredOnly = 6,
    reverbPreDelayTime = 7,
    chorusMacro = 8,
    chorusPreLpf = 9,
    chorusLevel = 10,
    chorusFeedback = 11,
    chorusDelay = 12,
    chorusRate = 13,
    chorusDepth = 14,
    chorusSendToReverb = 15,
    chorusSendToDelay = 16,
    delayMacro = 17,
    delayPreLpf = 18,
    delayTimeCenter = 19,
    delayRatioLeft = 20,
    delayRatioRight = 21,
    delayLevelCenter = 22,
    delayLevelLeft = 23,
    delayLevelRight = 24,
    delayLevel = 25,
    delayFeedback = 26,
    delaySendToReverb = 27,
    eqLowFrequency = 28,
    eqLowGain = 29,
    eqHighFrequency = 30,
    eqHighGain = 31,
    efxSendToReverb = 32,
    efxSendToChorus = 33,
    efxSendToDelay = 34,
    efxSendEqSwitch = 35,
    count = 36,
};
}  // namespace gsfx

struct GsEffectValues {
    std::array<uint8_t, gsfx::count> bytes{
        0x04, 0x04, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00,              // reverb
        0x02, 0x00, 0x40, 0x08, 0x50, 0x03, 0x13, 0x00, 0x00,        // chorus
        0x00, 0x00, 0x61, 0x01, 0x01, 0x7F, 0x00, 0x00, 0x40, 0x50,  // delay
        0x00,                                                        // delay send to reverb
        0x00, 0x40, 0x00, 0x40,                                      // EQ
        0x28, 0x00, 0x00, 0x01,                                      // EFX sends and EQ switch
    };
    uint8_t operator[](gsfx::Index i) const { return bytes[static_cast<size_t>(i)]; }
    uint8_t& operator[](gsfx::Index i) { return bytes[static_cast<size_t>(i)]; }
};

}  // namespace gs88
