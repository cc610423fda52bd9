#pragma once
// The MIDI side of a part: which channel and port it listens to, its receive switches, bank and parameter-number
// selections, its drum map and the layered-instrument state. The tone and controller values live in the control
// layer's part.

#include <array>
#include <cstdint>
#include <optional>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88 {

// Receive switches in GS order (40 1p 03 .. 12).
enum RxSwitch : int {
    kRxPitchBend = 0,
    kRxChannelPressure,
    kRxProgramChange,
    kRxControlChange,
    kRxPolyPressure,
    kRxNoteMessage,
    kRxRpn,
    kRxNrpn,
    kRxModulation,
    kRxVolume,
    kRxPanpot,
    kRxExpression,
    kRxHold1,
    kRxPortamento,
    kRxSostenuto,
    kRxSoft,
    kRxSwitchCount
};

inline constexpr uint8_t kNullParameter = 0x7F;
inline constexpr uint8_t kChannelOff = 16;

struct SynthPart {
    uint8_t rxChannel = kChannelOff;
    std::array<uint8_t, kRxSwitchCount> rx{1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t bankSelectMsb = 0;
    uint8_t bankSelectLsb = 0;
    uint8_t toneMap0 = 3;
    bool ignoreBankMsb = false;
    bool ignoreBankLsb = false;
    bool keepToneOnMiss = true;
    bool rxGs26 = false;
    uint8_t programBank = 0;
    uint8_t programNumber = 0;
    uint8_t drumMap = 0;
    uint8_t keyRangeLow = 0;
    uint8_t keyRangeHigh = 127;
    uint8_t cc1Number = 16;
    uint8_t cc2Number = 17;
    bool nrpnSelected = false;
    uint8_t rpnMsb = kNullParameter;
    uint8_t rpnLsb = kNullParameter;
    uint8_t nrpnMsb = kNullParameter;
    uint8_t nrpnLsb = kNullParameter;
    uint8_t portamentoControlKey = kNone;
    KeySet heldDrumKeys;
    uint8_t lastToneMap = 3;
    std::array<uint8_t, 9> layerSetup{0, 0, 0, 3, 0, 1, 3, 0, 1};
    bool layerActive = false;
    std::optional<ToneRecord> layerA;
    uint32_t layerAAddress = 0;
    std::optional<ToneRecord> layerB;
    uint32_t layerBAddress = 0;
    bool layerBInUse = false;
    uint8_t heldNoteCount = 0;
    uint16_t firstNoteTick = 0;

    bool receives(RxSwitch s) const { return rx[static_cast<size_t>(s)] != 0; }
};

// The part's construction values for part index p (0..31): channel 10 for index 0 of each port, then 1..9, 11..16.
SynthPart constructionPart(int p);
uint8_t defaultRxChannel(int p);

// The control part's tone set to `tone` (cleared when absent).
void setControlTone(ControlPart& part, const std::optional<ToneRecord>& tone, uint32_t address);

}  // namespace gs88
