/*
 * Turns MIDI channel messages into changes of part state and calls on the control layer. Each
 * message goes through forEachMatchingPart, which runs it on the parts that listen to the channel
 * and port, so one message can act on several parts. Controllers store values in the part, and
 * bank select and parameter numbers wait there until a program change or data entry uses them.
 * Program changes load a drum set into a shared block or a tone, perhaps a pair of layers, into
 * the part, and the note methods read and update that state.
 */
#include "synth/gs88/engine/gs88_channel_messages.hpp"

#include <algorithm>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

constexpr int kBendRow = 1;
constexpr uint8_t kDrumReceiveNoteOff = 0x01;
constexpr uint8_t kDrumSendToDelay = 0x08;
constexpr uint8_t kDrumReceiveNoteOn = 0x10;
constexpr uint8_t kPolyBit = 0x80;

// NRPN 01 ll: the tone modify byte each parameter number sets.
struct ToneModifyNrpn {
    uint8_t lsb;
    uint8_t index;
};
constexpr ToneModifyNrpn kToneModifyNrpns[] = {{0x08, 0}, {0x09, 1}, {0x0A, 7}, {0x20, 2},
                                               {0x21, 3}, {0x63, 4}, {0x64, 5}, {0x66, 6}};

// Controllers 71..74: the tone modify byte each sets.
constexpr std::array<uint8_t, 4> kSoundControllerModify{3, 6, 4, 2};

// The 21-bit ROM address of an instrument entry (bank byte in bits 0..7, word in bits 16..31).
uint32_t entryAddress(uint32_t entry) {
    return romAddress(entry & 0xFF, entry >> 16);
}

}  // namespace

// Of each 16 parts, part 0 listens to channel 9 (MIDI channel 10, the usual drum channel), parts 1
// to 9 to channels 0 to 8 and parts 10 to 15 to their own number, so each channel has exactly one
// part.
uint8_t defaultRxChannel(int p) {
    const int index = p & 15;
    if (index == 0) return 9;
    return static_cast<uint8_t>(index <= 9 ? index - 1 : index);
}

SynthPart constructionPart(int p) {
    SynthPart part;
    part.rxChannel = defaultRxChannel(p);
    part.drumMap = (p & 15) == 0 ? 1 : 0;
    return part;
}

void setControlTone(ControlPart& part, const std::optional<ToneRecord>& tone, uint32_t address) {
    part.tone = tone.value_or(ToneRecord{});
    part.toneValid = tone ? 1 : 0;
    part.toneAddress = address;
}

// entry() runs once per message, before any part is looked at. A port other than 0 counts as port
// 1, and the parts are visited in ascending order.
template <typename Action>
void Synth::forEachMatchingPart(int channel, int port, Action action) {
    entry();
    const uint8_t c = static_cast<uint8_t>(channel & 15);
    const uint8_t portIndex = port == 0 ? 0 : 1;
    for (int p = 0; p < kPartCount; ++p) {
        if (parts_[static_cast<size_t>(p)].rxChannel == c && partPort_[static_cast<size_t>(p)] == portIndex)
            action(p);
    }
}

void Synth::noteOn(int channel, int key, int velocity, int port) {
    forEachMatchingPart(channel, port, [&](int p) {
        if ((velocity & 0x7F) > 0)
            partNoteOn(p, key & 0x7F, velocity & 0x7F);
        else
            partNoteOff(p, key & 0x7F);
    });
}

void Synth::noteOff(int channel, int key, int port) {
    forEachMatchingPart(channel, port, [&](int p) { partNoteOff(p, key & 0x7F); });
}

void Synth::polyPressure(int channel, int key, int value, int port) {
    forEachMatchingPart(channel, port, [&](int p) {
        if (!parts_[static_cast<size_t>(p)].receives(kRxPolyPressure)) return;
        ControlPart& cp = controlLayer_->part(p);
        cp.polyPressure[static_cast<size_t>(key & 0x7F)] = static_cast<uint8_t>(value & 0x7F);
        cp.polyPressureActive.fill(1);
    });
}

void Synth::controlChange(int channel, int controller, int value, int port) {
    forEachMatchingPart(channel, port, [&](int p) { partControlChange(p, controller & 0x7F, value & 0x7F); });
}

void Synth::programChange(int channel, int program, int port) {
    forEachMatchingPart(channel, port, [&](int p) {
        if (parts_[static_cast<size_t>(p)].receives(kRxProgramChange)) selectProgram(p, program & 0x7F);
    });
}

void Synth::channelPressure(int channel, int value, int port) {
    forEachMatchingPart(channel, port, [&](int p) {
        if (parts_[static_cast<size_t>(p)].receives(kRxChannelPressure))
            controlLayer_->part(p).channelPressure = static_cast<uint8_t>(value & 0x7F);
    });
}

void Synth::pitchBend(int channel, int value, int port) {
    forEachMatchingPart(channel, port, [&](int p) {
        if (parts_[static_cast<size_t>(p)].receives(kRxPitchBend))
            controlLayer_->part(p).pitchBend = static_cast<uint16_t>(value & 0x3FFF);
    });
}

// Map 2 on port 1 gives 2 - 1 + 2 = 3. The clamp gives a part without a drum map the index of map
// 1, so callers must test drumMap themselves.
int Synth::drumBlockIndex(int p) const {
    const int map = std::clamp<int>(parts_[static_cast<size_t>(p)].drumMap, 1, 2);
    return map - 1 + 2 * partPort_[static_cast<size_t>(p)];
}

DrumMapBlock* Synth::drumBlockOf(int p) {
    if (parts_[static_cast<size_t>(p)].drumMap == 0) return nullptr;
    return &drumMaps_[static_cast<size_t>(drumBlockIndex(p))];
}

void Synth::partNoteOn(int p, int key, int velocity) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    if (!sp.receives(kRxNoteMessage) || key < sp.keyRangeLow || key > sp.keyRangeHigh) return;
    int portamentoKey = kNone;
    if (DrumMapBlock* block = drumBlockOf(p)) {
        const uint8_t flags = block->set.keyArrays[kDrumFlags][static_cast<size_t>(key)];
        if ((flags & kDrumReceiveNoteOn) == 0 || !block->hasInstrument(key)) return;
        // Marks a key that ignores note-offs, so partNoteOff leaves its sound running; a key that
        // receives them is unmarked again.
        sp.heldDrumKeys.set(key, (flags & kDrumReceiveNoteOff) == 0);
    } else {
        if (cp.monoMode == 0 && sp.layerActive) {
            // The first held note starts the clock, and a later one that comes at least
            // layerSetup[1] ticks after it switches the part to layer B. The subtraction is cut to
            // 16 bits, so it survives a counter wrap: from 65530 to 5 is 11 ticks.
            if (sp.heldNoteCount == 0) {
                sp.firstNoteTick = controlTickCounter_;
            } else if (!sp.layerBInUse &&
                       static_cast<uint16_t>(controlTickCounter_ - sp.firstNoteTick) >= sp.layerSetup[1]) {
                setControlTone(cp, sp.layerB, sp.layerBAddress);
                sp.layerBInUse = true;
            }
            ++sp.heldNoteCount;
        }
        if (cp.toneValid == 0) return;
        // The controller 84 key serves one note and is then cleared. Drum notes neither use nor
        // clear it.
        portamentoKey = sp.portamentoControlKey;
        sp.portamentoControlKey = kNone;
    }
    controlLayer_->startNote(p, key, velocity, portamentoKey);
}

void Synth::partNoteOff(int p, int key) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    // Releasing the last held note brings layer A back, so B holds until then even if further
    // notes start. The test for nonzero keeps the count from wrapping below 0.
    if (cp.monoMode == 0 && sp.layerActive && sp.heldNoteCount != 0 && --sp.heldNoteCount == 0) {
        setControlTone(cp, sp.layerA, sp.layerAAddress);
        sp.layerBInUse = false;
    }
    if (sp.drumMap != 0 && sp.heldDrumKeys.has(key)) return;
    controlLayer_->stopNote(p, key);
}

void Synth::partControlChange(int p, int controller, int value) {
    // Mode messages are handled before the receive test, so a part that ignores control changes
    // still obeys them.
    if (controller >= 120) {
        channelMode(p, controller, value);
        return;
    }
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    if (!sp.receives(kRxControlChange)) return;
    ControlPart& cp = controlLayer_->part(p);
    const uint8_t v = static_cast<uint8_t>(value);
    // Not exclusive with the switch below: a controller chosen as CC1 or CC2 keeps its usual
    // effect too.
    if (controller == sp.cc1Number) cp.cc1Value = v;
    if (controller == sp.cc2Number) cp.cc2Value = v;
    switch (controller) {
    case 0:
        if (!sp.ignoreBankMsb) sp.bankSelectMsb = v;
        break;
    case 1:
        if (sp.receives(kRxModulation)) cp.modulation = v;
        break;
    case 5:
        if (sp.receives(kRxPortamento)) cp.portamentoTime = v;
        break;
    case 6:
        dataEntry(p, true, value);
        break;
    case 7:
        if (sp.receives(kRxVolume)) cp.level = v;
        break;
    case 10:
        if (sp.receives(kRxPanpot)) cp.pan = v == 0 ? 1 : v;
        break;
    case 11:
        if (sp.receives(kRxExpression)) cp.expression = v;
        break;
    case 32:
        if (!sp.ignoreBankMsb && !sp.ignoreBankLsb) sp.bankSelectLsb = v;
        break;
    case 38:
        dataEntry(p, false, value);
        break;
    case 64:
        if (!sp.receives(kRxHold1)) break;
        cp.hold1Value = v;
        if (v < 64)
            controlLayer_->releaseDamper(p);
        else
            controlLayer_->pressDamper(p);
        break;
    case 65:
        if (sp.receives(kRxPortamento)) cp.portamentoOn = v > 63 ? 1 : 0;
        break;
    case 66:
        if (!sp.receives(kRxSostenuto)) break;
        if (v < 64)
            controlLayer_->releaseSostenuto(p);
        else
            controlLayer_->pressSostenuto(p);
        break;
    case 67:
        if (sp.receives(kRxSoft)) cp.softValue = v;
        break;
    case 71:
    case 72:
    case 73:
    case 74:
        cp.toneModify[kSoundControllerModify[static_cast<size_t>(controller - 71)]] = v;
        break;
    case 84:
        sp.portamentoControlKey = v;
        break;
    case 91:
        cp.reverbSend = v;
        break;
    case 93:
        cp.chorusSend = v;
        break;
    case 94:
        cp.delaySend = v;
        break;
    case 98:
    case 99:
        // The selection switches even when the part does not receive NRPNs. Data entry then goes
        // to the NRPN side with the number held before.
        sp.nrpnSelected = true;
        if (sp.receives(kRxNrpn)) (controller == 98 ? sp.nrpnLsb : sp.nrpnMsb) = v;
        break;
    case 100:
    case 101:
        sp.nrpnSelected = false;
        if (sp.receives(kRxRpn)) (controller == 100 ? sp.rpnLsb : sp.rpnMsb) = v;
        break;
    default:
        break;
    }
}

void Synth::resetControllers(int p) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    // The pedals are released through the control layer, as clearing hold1Value alone would not
    // call releaseDamper. Volume, pan, effect sends and bank select keep their values.
    controlLayer_->releaseDamper(p);
    controlLayer_->releaseSostenuto(p);
    cp.pitchBend = 8192;
    cp.polyPressure.fill(0);
    cp.expression = 127;
    cp.hold1Value = 0;
    cp.softValue = 0;
    cp.modulation = 0;
    cp.channelPressure = 0;
    cp.cc1Value = 0;
    cp.cc2Value = 0;
    sp.portamentoControlKey = kNone;
    sp.rpnMsb = sp.rpnLsb = sp.nrpnMsb = sp.nrpnLsb = kNullParameter;
}

void Synth::setMonoPoly(int p, bool poly) {
    ControlPart& cp = controlLayer_->part(p);
    cp.modeFlags = static_cast<uint8_t>(poly ? cp.modeFlags | kPolyBit : cp.modeFlags & ~kPolyBit);
    // Notes are stopped while monoMode still has its old value; the held keys are cleared after
    // the change, so that none carries over into the new mode.
    controlLayer_->allNotesOff(p);
    cp.monoMode = poly ? 0 : 1;
    cp.heldKeys.clear();
}

void Synth::channelMode(int p, int controller, int value) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    switch (controller) {
    case 120:
        if (value == 0) controlLayer_->allSoundOff(p);
        break;
    case 121:
        if (value == 0) resetControllers(p);
        break;
    case 123:
    case 124:
    case 125:
        if (value == 0) controlLayer_->allNotesOff(p);
        break;
    case 126:
        if (value > 16) break;
        // Layers change over only while monoMode is 0, so layer A is put back first; otherwise a
        // part on B would stay on it.
        if (sp.layerActive) setControlTone(controlLayer_->part(p), sp.layerA, sp.layerAAddress);
        setMonoPoly(p, false);
        break;
    case 127:
        if (value == 0) setMonoPoly(p, true);
        break;
    default:
        break;
    }
}

void Synth::dataEntry(int p, bool msb, int value) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    if (sp.nrpnSelected) {
        nrpnDataEntry(p, msb, value);
        return;
    }
    if (sp.rpnMsb != 0) return;
    ControlPart& cp = controlLayer_->part(p);
    switch (sp.rpnLsb) {
    case 0:
        // The bend range is stored with 64 added and limited to 24 semitones: 2 gives 66, and 25
        // or more gives 88. The low data byte is ignored.
        if (msb) cp.controllerSetup[kBendRow][0] = static_cast<uint8_t>(value < 25 ? value + 64 : 88);
        break;
    case 1: {
        // Each data byte replaces its own half of the 14-bit value and keeps the other. With a low
        // half of 10, a high byte of 65 gives 65 x 128 + 10 = 8330, thus coarse 65 - 64 = 1 and
        // low 10.
        const int fine = msb ? value * 128 + (cp.fineTune & 0x7F) : value + (cp.fineTune & ~0x7F);
        cp.fineTuneCoarse = static_cast<int8_t>(fine / 128 - 64);
        cp.fineTuneLow = static_cast<uint8_t>(fine & 0x7F);
        cp.fineTune = static_cast<uint16_t>(fine);
        break;
    }
    case 2:
        // 64 is no shift, 76 gives +12, and values beyond 40..88 are held at -24 or +24.
        if (msb) cp.coarseTune = static_cast<int8_t>(value >= 89 ? 24 : value < 40 ? -24 : value - 64);
        break;
    default:
        break;
    }
}

void Synth::nrpnDataEntry(int p, bool msb, int value) {
    const SynthPart& sp = parts_[static_cast<size_t>(p)];
    const int m = sp.nrpnMsb;
    const int l = sp.nrpnLsb;
    const uint8_t v = static_cast<uint8_t>(value);
    const int port = partPort_[static_cast<size_t>(p)];
    const uint32_t patch = port == 0 ? 0x40 : 0x50;
    // Among the NRPNs the low data byte matters only for 31 00, where it goes to address 03 01,
    // right after the 03 00 that the high byte writes.
    if (!msb) {
        if (m == 0x31 && l == 0) writeGsParameter(gsAddress(patch, 0x03, 0x01), &v, port);
        return;
    }
    if (m == 0x01) {
        for (const ToneModifyNrpn& n : kToneModifyNrpns)
            if (n.lsb == l) controlLayer_->part(p).toneModify[n.index] = v;
    } else if (m >= 0x18 && m <= 0x1F) {
        drumNrpn(p, m, l, value);
    } else if (m == 0x30 && ((l >= 0x30 && l <= 0x37 && l != 0x36) || (l >= 0x40 && l <= 0x5F))) {
        writeGsParameter(gsAddress(patch, 0x01, static_cast<uint32_t>(l)), &v, port);
    } else if (m == 0x30 && l >= 0x60 && l <= 0x63) {
        writeGsParameter(gsAddress(patch, 0x02, static_cast<uint32_t>(l - 0x60)), &v, port);
    } else if (m == 0x31) {
        writeGsParameter(gsAddress(patch, 0x03, static_cast<uint32_t>(l)), &v, port);
    } else if (m == 0x40 && l < 16 && value <= 1) {
        // Here the number is an index, moved up by 16 on port 1 (3 becomes 19), whichever part
        // received the message.
        setEfxAssign(l + 16 * port, value == 1);
    }
}

// Edits the block itself, so the change reaches every part that plays from the same block; a part
// without a drum map ignores the message.
void Synth::drumNrpn(int p, int m, int key, int value) {
    DrumMapBlock* block = drumBlockOf(p);
    if (block == nullptr) return;
    const size_t k = static_cast<size_t>(key & 0x7F);
    auto& arrays = block->set.keyArrays;
    const uint8_t v = static_cast<uint8_t>(value);
    switch (m) {
    case 0x18: {
        // Relative to the set's loaded play key, not the present one: base 60 with value 66 gives
        // 62, and sending it twice still gives 62. Results are clamped to 0..127.
        const int base = block->defaultPlayKey[k];
        arrays[kDrumPlayKey][k] = static_cast<uint8_t>(std::clamp(base + value - 64, 0, 127));
        break;
    }
    case 0x1A:
        arrays[kDrumLevel][k] = v;
        break;
    case 0x1C:
        arrays[kDrumPan][k] = v;
        break;
    case 0x1D:
        arrays[kDrumReverbSend][k] = v;
        break;
    case 0x1E:
        arrays[kDrumChorusSend][k] = v;
        // Same flag rule as in writeDrumSetup: the chorus send and the delay send each set it, and
        // the last one received decides.
        arrays[kDrumFlags][k] = static_cast<uint8_t>(v == 0 ? arrays[kDrumFlags][k] | kDrumSendToDelay
                                                            : arrays[kDrumFlags][k] & ~kDrumSendToDelay);
        break;
    case 0x1F:
        block->delaySend()[k] = v;
        arrays[kDrumFlags][k] = static_cast<uint8_t>(v != 0 ? arrays[kDrumFlags][k] | kDrumSendToDelay
                                                            : arrays[kDrumFlags][k] & ~kDrumSendToDelay);
        break;
    default:
        break;
    }
}

// Looks up the tones of both layers from layerSetup, A in entries 3 to 5 and B in 6 to 8, and
// restarts the held note count. If either is missing, layering is turned off, yet a layer A that
// was found remains usable as a plain tone, which is how selectProgram takes it.
void Synth::loadLayers(int p) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    sp.layerActive = true;
    sp.layerBInUse = false;
    // A layer names a plain tone; one naming a layered instrument contributes none.
    auto load = [&](size_t first, std::optional<ToneRecord>& tone, uint32_t& address) {
        const InstrumentLookup lookup = lookupInstrument(atRunTime, controlRomHandle_, sp.layerSetup[first],
                                                         sp.layerSetup[first + 1], sp.layerSetup[first + 2], false);
        tone = lookup.found && !lookup.layered ? lookup.tone : std::nullopt;
        address = tone ? entryAddress(lookup.entry) : 0;
    };
    load(6, sp.layerB, sp.layerBAddress);
    load(3, sp.layerA, sp.layerAAddress);
    if (!sp.layerA || !sp.layerB) sp.layerActive = false;
    sp.heldNoteCount = 0;
}

void Synth::selectProgram(int p, int program) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    int map = sp.bankSelectLsb != 0 ? sp.bankSelectLsb : sp.toneMap0;
    if (sp.drumMap != 0) {
        if (!loadDrumSet(drumBlockIndex(p), map, program)) lcd_->postMessage(kNoDrumSet, sampleTime_);
        return;
    }
    ControlPart& cp = controlLayer_->part(p);
    const int bankReceived = sp.bankSelectMsb;
    int bank = bankReceived;
    // Reset before the user lookup, which may load the slot's own parameters over the 64s.
    // lastToneMap likewise takes the map before a user slot replaces it.
    cp.toneParameters.fill(64);
    sp.lastToneMap = static_cast<uint8_t>(map);
    bool found = false;
    std::optional<ToneRecord> tone;
    uint32_t address = 0;
    if (lookupUserInstrument(p, map, bank, program)) {
        const InstrumentLookup lookup = lookupInstrument(atRunTime, controlRomHandle_, map, bank, program, false);
        if (lookup.found && lookup.layered) {
            const LayeredRecord& layered = *lookup.layered;
            sp.layerSetup[0] = 1;
            sp.layerSetup[1] = layered.parameters[3];
            sp.layerSetup[2] = layered.parameters[4];
            std::copy(layered.layerA.begin(), layered.layerA.end(), sp.layerSetup.begin() + 3);
            std::copy(layered.layerB.begin(), layered.layerB.end(), sp.layerSetup.begin() + 6);
            loadLayers(p);
            // Layer A decides whether the instrument exists; B missing just leaves a single tone.
            found = sp.layerA.has_value();
            tone = sp.layerA;
            address = sp.layerAAddress;
        } else if (lookup.found && lookup.tone) {
            found = true;
            tone = lookup.tone;
            address = entryAddress(lookup.entry);
            sp.layerActive = false;
            sp.layerSetup[0] = 0;
            sp.layerBInUse = false;
        }
    }
    // With keepToneOnMiss set, a failed lookup leaves the old tone, bank and program in place;
    // otherwise the part is given no tone and partNoteOn refuses new notes.
    if (found || !sp.keepToneOnMiss) {
        if (found)
            setControlTone(cp, tone, address);
        else
            setControlTone(cp, std::nullopt, 0);
        sp.programBank = static_cast<uint8_t>(bankReceived);
        sp.programNumber = static_cast<uint8_t>(program);
    }
    if (!found) lcd_->postMessage(kNoInstrument, sampleTime_);
}

}  // namespace gs88
