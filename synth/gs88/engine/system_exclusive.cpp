/*
 * Turns complete system exclusive messages into changes of part, module, effect and display state.
 * systemExclusive strips the framing and tells master volume, mode resets and Roland data sets
 * apart; a data set with a good checksum goes on to writeGsData, which hands over whole blocks or
 * cuts the data into single parameters for writeGsParameter. A part's state is split between
 * parts_ and the control layer under one index, so the writers often change both. Resets go
 * through resetPort, which silences the parts, restores their defaults and selects programs last.
 */
#include "synth/gs88/engine/system_exclusive.hpp"

#include <algorithm>

#include "synth/gs88/engine/synth.hpp"

namespace gs88 {

namespace {

constexpr uint8_t kRoland = 0x41;
constexpr uint8_t kDataSet = 0x12;
constexpr uint8_t kModelGs = 0x42;
constexpr uint8_t kModelDisplay = 0x45;
constexpr uint8_t kPolyBit = 0x80;
constexpr int kAddressBytes = 3;

// The controller set-up row pitch control of the BEND row has its own floor.
constexpr int kBendRow = 1;

uint8_t limited(int v, int low, int high) {
    return static_cast<uint8_t>(std::clamp(v, low, high));
}

}  // namespace

int systemParameterWidth(uint32_t lo) {
    if (lo == 0x00) return 4;
    return lo <= 0x03 ? 0 : 1;
}

// The pairs start at 0x00 (bank and program), 0x17 (pitch offset) and 0x2A (fine tune). A
// parameter for which writePartParameter reads value[1] must have width 2 here, as this is what
// makes writePatchBlock wait for the second byte.
int partParameterWidth(uint32_t lo) {
    if (lo == 0x00 || lo == 0x17 || lo == 0x2A) return 2;
    return lo == 0x01 || lo == 0x18 || lo == 0x2B ? 0 : 1;
}

// For address 40 00 7F, data 00 and checksum 41 the sum is 0x100, whose low 7 bits are 0, so the
// message passes.
bool checksumValid(const uint8_t* addressToChecksum, int length) {
    uint32_t sum = 0;
    for (int i = 0; i < length; ++i) sum += addressToChecksum[i];
    return (sum & 0x7F) == 0;
}

void Synth::systemExclusive(std::span<const uint8_t> message, int port) {
    entry();
    if (message.size() < 2 || message[0] != 0xF0) return;
    std::span<const uint8_t> body = message.subspan(1);
    // The size test above leaves at least one byte for back() to read. The end byte is optional
    // here.
    if (body.back() == 0xF7) body = body.first(body.size() - 1);
    // One byte with its top bit set rejects the whole message, so the writers below can count on
    // values of 0 to 127.
    if (body.empty() || std::any_of(body.begin(), body.end(), [](uint8_t b) { return b >= 0x80; })) return;
    // The second port selects a module of its own only in dual mode; otherwise both ports mean
    // module 0.
    const int module = port != 0 && dualModule_ ? 1 : 0;
    // body[1], the device number, is not compared, and of the two volume bytes only the high one,
    // body[5], is used.
    if (body.size() == 6 && body[0] == 0x7F && body[2] == 0x04 && body[3] == 0x01) {
        controlLayer_->moduleState(module == 0 ? 0 : 16).masterVolume = body[5];
        return;
    }
    if (body.size() == 4 && body[0] == 0x7E && body[2] == 0x09) {
        if (body[3] == 0x01) resetModule(module, ResetMode::gmSystemOn);
        if (body[3] == 0x02) resetModule(module, ResetMode::gsReset);
        return;
    }
    // Four header bytes, three address bytes and a checksum make 8, the shortest body accepted.
    // That leaves a count of 0, which writeGsData ignores.
    if (body.size() > 7 && body[0] == kRoland && body[3] == kDataSet &&
        (body[2] == kModelGs || body[2] == kModelDisplay)) {
        const uint8_t* address = body.data() + 4;
        const int length = static_cast<int>(body.size()) - 4;  // address, data and checksum
        if (!checksumValid(address, length)) {
            lcd_->postMessage(kChecksumError, sampleTime_);
            return;
        }
        const uint32_t a = gsAddress(address[0], address[1], address[2]);
        const uint8_t* data = address + kAddressBytes;
        const int count = length - kAddressBytes - 1;
        if (body[2] == kModelDisplay)
            lcd_->writeDisplayData(static_cast<int32_t>(a), std::span<const uint8_t>(data, static_cast<size_t>(count)),
                                   sampleTime_);
        else
            writeGsData(a, data, count, port);
    }
}

void Synth::writeGsData(uint32_t address, const uint8_t* data, int count, int port) {
    entry();
    const uint32_t hi = (address >> 16) & 0x7F;
    const uint32_t mid = (address >> 8) & 0x7F;
    const uint32_t lo = address & 0x7F;
    if (count <= 0) return;
    // This address has to be caught before the general loop, since writeGsParameter acts on no
    // address with a high byte of 0 except 00 00 05.
    if (address == gsAddress(0x00, 0x00, 0x7F)) {
        if (count == 1 && data[0] < 2) systemModeSet(data[0] == 1);
        return;
    }
    if (hi == 0x00 && mid == 0x01) {
        // Successive bytes set successive parts. The run ends at the last part or at the first
        // value above 1, and ports set before that point stay set.
        for (int i = 0; i < count && lo + static_cast<uint32_t>(i) < kPartCount; ++i) {
            if (data[i] > 1) break;
            setPartPort(static_cast<int>(lo) + i, data[i]);
        }
        return;
    }
    if (hi == 0x28 || hi == 0x29) {
        writeUserArea(address, data, count);
        return;
    }
    if (hi == 0x0C && mid == 0x20) {
        transferUserData(lo, data, count);
        return;
    }
    // These blocks hold parameters wider than one byte, so they must not reach the bytewise loop
    // below, which would pass on each continuation byte as a parameter.
    if ((hi == 0x40 || hi == 0x50) && (mid == 0x00 || (mid >> 4) == 1)) {
        writePatchBlock(address, data, count, port);
        return;
    }
    // The run stops at low address 0x7F and does not carry into the middle byte: three bytes sent
    // to 41 02 7E write 7E and 7F, and the third is dropped.
    for (uint32_t at = lo, i = 0; at <= 0x7F && static_cast<int>(i) < count; ++at, ++i)
        writeGsParameter((address & 0xFFFF00) | at, data + i, port);
}

// The system and part blocks hold parameters of more than one byte: each is written only when all its bytes came.
void Synth::writePatchBlock(uint32_t address, const uint8_t* data, int count, int port) {
    const bool system = ((address >> 8) & 0x7F) == 0;
    uint32_t at = address & 0x7F;
    int i = 0;
    while (at < 0x80 && i < count) {
        const int width = system ? systemParameterWidth(at) : partParameterWidth(at);
        // Only a message that starts inside a parameter gets here. Its byte is skipped together
        // with its address, so data sent to 40 11 01 takes effect from its second byte, at 02.
        if (width == 0) {
            ++at;
            ++i;
            continue;
        }
        // An incomplete last parameter is dropped, while those already written from the same
        // message remain.
        if (i + width > count) return;
        writeGsParameter((address & 0xFFFF00) | at, data + i, port);
        at += static_cast<uint32_t>(width);
        i += width;
    }
}

// The caller must supply as many bytes at value as the parameter is wide; just the first is read
// for parameters of one byte.
void Synth::writeGsParameter(uint32_t address, const uint8_t* value, int port) {
    entry();
    const uint32_t hi = (address >> 16) & 0x7F;
    const uint32_t mid = (address >> 8) & 0x7F;
    const uint32_t lo = address & 0x7F;
    const uint8_t v = value[0];
    if (hi == 0x20) {
        writeUserInstrument(address, value, 1);
        return;
    }
    if (hi == 0x21) {
        writeUserDrumSet(address, value, 1);
        return;
    }
    if (hi == 0x00) {
        // The routing is held in three places, which have to change together; systemModeSet clears
        // the same three.
        if (mid == 0x00 && lo == 0x05 && v <= 1) {
            outputRouting_ = v;
            controlLayer_->setOutputRoutingFlag(v);
            effectParameters_->setOutputRouting(v == 1);
        }
        return;
    }
    if (hi != 0x40 && hi != 0x41 && hi != 0x50 && hi != 0x51) return;
    // In single mode the system and effect blocks at 0x40 belong to module 0 whatever the port,
    // and those at 0x50 are dropped by the next test. Part blocks and drum setups pick their half
    // by address and port in both modes.
    const bool moduleByAddress = dualModule_ || hi == 0x41 || hi == 0x51 || mid > 15;
    if (!moduleByAddress && hi == 0x50) return;
    // Bit 4 of the high byte means "the other half" as seen from the receiving port: 0x50 gives 1
    // on port 0 but 0 on port 1. With middle byte 0x12 on port 0, 0x50 then reaches part index 2 +
    // 16 = 18.
    const int d = moduleByAddress ? static_cast<int>(((hi >> 4) & 1) ^ (port != 0 ? 1u : 0u)) : 0;
    const int p = static_cast<int>(mid & 15) + 16 * d;
    if (hi == 0x41 || hi == 0x51) {
        // Each half has two drum blocks, chosen by the upper digit of the middle byte: 0x12 with d
        // = 1 gives block 3 and row 2.
        if (mid <= 31) writeDrumSetup(2 * d + static_cast<int>(mid / 16), static_cast<int>(mid % 16), static_cast<int>(lo), v);
        return;
    }
    switch (mid >> 4) {
    // Effect addresses are passed on with 0x40 as the high byte because d already carries the
    // module. Block 0x03 goes to module 0 in either case.
    case 0:
        if (mid == 0x00)
            writeSystemParameter(d, lo, value);
        else if (mid <= 0x03)
            effectParameters_->writeGsParameter(gsAddress(0x40, mid, lo), v, *effectProcessor_, mid == 0x03 ? 0 : d);
        break;
    case 1:
        writePartParameter(p, lo, value);
        break;
    case 2:
        writeControllerSetup(p, lo, v);
        break;
    case 4:
        writePartParameter4x(p, lo, v);
        break;
    default:
        break;
    }
}

void Synth::writeSystemParameter(int module, uint32_t lo, const uint8_t* value) {
    // moduleState is looked up by the module's first part, 0 or 16, and not by the module number.
    ModuleState& state = controlLayer_->moduleState(module == 0 ? 0 : 16);
    const uint8_t v = value[0];
    switch (lo) {
    case 0x00: {
        // The value comes as four nibbles, high first: 00 04 00 00 gives 4 * 256 = 1024, the value
        // resetPort restores. Clamping to 1000 either side of that comes before the cast, so a
        // large sum can't wrap in 16 bits.
        const int tune = (((value[0] * 16) & 0xFF) + value[1]) * 256 + ((value[2] * 16) & 0xFF) + value[3];
        state.masterTune = static_cast<uint16_t>(std::clamp(tune, 24, 2024));
        break;
    }
    case 0x04:
        state.masterVolume = v;
        break;
    case 0x05:
        state.masterKeyShift = limited(v, 40, 88);
        break;
    case 0x06:
        state.masterPan = limited(v, 1, 127);
        break;
    case 0x7F:
        // The module comes from the address and port, so in dual mode this resets one half; in
        // single mode resetModule resets both.
        if (v == 0 || v == 0x7F) resetModule(module, ResetMode::gsReset);
        break;
    default:
        break;
    }
}

void Synth::writePartParameter(int p, uint32_t lo, const uint8_t* value) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    const uint8_t v = value[0];
    const bool on = v != 0;
    if (lo >= 0x03 && lo <= 0x12) {
        setRxSwitch(p, static_cast<int>(lo - 3), on);
        return;
    }
    if (lo >= 0x30 && lo <= 0x37) {
        cp.toneModify[lo - 0x30] = v;
        return;
    }
    if (lo >= 0x40 && lo <= 0x4B) {
        // One byte per note serves two address rows: this row sets the low 7 bits and the row at
        // 0x60 sets the top bit, so each must keep the other's bits.
        cp.scaleTuning[lo - 0x40] = static_cast<uint8_t>((cp.scaleTuning[lo - 0x40] & 0x80) | (v & 0x7F));
        return;
    }
    if (lo >= 0x60 && lo <= 0x6B) {
        cp.scaleTuning[lo - 0x60] = static_cast<uint8_t>((cp.scaleTuning[lo - 0x60] & 0x7F) | (on ? 0x80 : 0));
        return;
    }
    switch (lo) {
    case 0x00:
        if (!sp.ignoreBankMsb) sp.bankSelectMsb = v;
        // On a drum part with a nonzero bank byte the program byte is ignored, though the bank
        // itself may have been stored above.
        if (sp.drumMap == 0 || v == 0) selectProgram(p, value[1]);
        break;
    case 0x02:
        sp.rxChannel = std::min<uint8_t>(v, kChannelOff);
        break;
    case 0x13:
        setMonoPoly(p, on);
        break;
    case 0x14:
        // Only the two low bits hold this mode. The bits above them carry the poly and drum flags
        // and must survive.
        cp.modeFlags = static_cast<uint8_t>((cp.modeFlags & ~0x03) | std::min<uint8_t>(v, 2));
        break;
    case 0x15:
        setDrumMap(p, std::min<uint8_t>(v, 2));
        break;
    case 0x16:
        cp.keyShift = limited(v, 40, 88);
        break;
    case 0x17:
        // Two nibbles, high first: 08 00 gives 128, the middle of the permitted range of 8 to 248.
        cp.pitchOffsetFine = limited(((v * 16) & 0xFF) + value[1], 8, 248);
        break;
    case 0x19:
        cp.level = v;
        break;
    case 0x1A:
        cp.velocitySenseDepth = v;
        break;
    case 0x1B:
        cp.velocitySenseOffset = v;
        break;
    case 0x1C:
        cp.pan = v;
        break;
    case 0x1D:
        sp.keyRangeLow = v;
        break;
    case 0x1E:
        sp.keyRangeHigh = v;
        break;
    case 0x1F:
        // The stored value is cleared along with the change, so that the position of the old
        // controller is not taken for that of the new one.
        sp.cc1Number = std::min<uint8_t>(v, 95);
        cp.cc1Value = 0;
        break;
    case 0x20:
        sp.cc2Number = std::min<uint8_t>(v, 95);
        cp.cc2Value = 0;
        break;
    case 0x21:
        cp.chorusSend = v;
        break;
    case 0x22:
        cp.reverbSend = v;
        break;
    case 0x23:
        sp.ignoreBankMsb = !on;
        // Switching off the high bank byte clears the low one too, whereas the switch at 0x24
        // leaves the high byte alone.
        if (!on) sp.bankSelectMsb = sp.bankSelectLsb = 0;
        break;
    case 0x24:
        sp.ignoreBankLsb = !on;
        if (!on) sp.bankSelectLsb = 0;
        break;
    case 0x25:
        sp.keepToneOnMiss = on;
        break;
    case 0x26:
        sp.rxGs26 = on;
        break;
    case 0x2A: {
        // The same 14-bit value is kept whole and in two pieces, which have to agree: bytes 41 10
        // give 8336, so coarse is 65 - 64 = 1 and low is 16. The centre is 8192.
        const int t = v * 128 + value[1];
        cp.fineTuneCoarse = static_cast<int8_t>(t / 128 - 64);
        cp.fineTuneLow = static_cast<uint8_t>(t & 0x7F);
        cp.fineTune = static_cast<uint16_t>(t);
        break;
    }
    case 0x2C:
        cp.delaySend = v;
        break;
    case 0x38:
        cp.startDelayOffset = v;
        break;
    default:
        break;
    }
}

void Synth::writeControllerSetup(int p, uint32_t lo, uint8_t v) {
    const uint32_t s = lo / 16;
    const uint32_t k = lo % 16;
    if (lo > 0x5F || k > 10) return;
    uint8_t value = v;
    // Column 0 is held to 40 to 88, or 64 to 88 in the BEND row: a value of 50 becomes 64 at
    // address 0x10 but stays 50 at 0x20.
    if (k == 0) value = v >= 89 ? 88 : std::max<uint8_t>(v, s == kBendRow ? 64 : 40);
    controlLayer_->part(p).controllerSetup[s][k] = value;
}

void Synth::writePartParameter4x(int p, uint32_t lo, uint8_t v) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    if (lo >= 0x30 && lo <= 0x38) {
        cp.toneParameters[lo - 0x30] = v;
        return;
    }
    if (lo >= 0x40 && lo <= 0x48) {
        if ((lo == 0x40 && v > 1) || (lo == 0x42 && v != 0)) return;
        // The byte is stored even on a drum part, where nothing is loaded. On other parts, a
        // change made while layers are active reloads them at once.
        sp.layerSetup[lo - 0x40] = v;
        if (sp.drumMap != 0) return;
        if (lo == 0x40 && v == 0) {
            sp.layerActive = false;
            sp.layerSetup[0] = 0;
            sp.layerBInUse = false;
        } else if (lo == 0x40 || sp.layerActive) {
            loadLayers(p);
            setControlTone(cp, sp.layerA, sp.layerAAddress);
        }
        return;
    }
    switch (lo) {
    case 0x00:
        sp.bankSelectLsb = v;
        break;
    case 0x01:
        if (v >= 1 && v <= 3) sp.toneMap0 = v;
        break;
    case 0x19:
        cp.partVolume = v;
        break;
    case 0x20:
        cp.partFlags = static_cast<uint16_t>((cp.partFlags & ~1u) | (v != 0 ? 1u : 0u));
        break;
    case 0x21:
        if (v <= 3) cp.outputAssign = v;
        break;
    case 0x22:
        if (v <= 1) setEfxAssign(p, v == 1);
        break;
    default:
        break;
    }
}

// Switching a message type off also puts what it controls back to rest, so a part isn't left bent,
// faded or held by a value it received earlier. Switching it on changes nothing but the flag.
void Synth::setRxSwitch(int p, int i, bool on) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    sp.rx[static_cast<size_t>(i)] = on ? 1 : 0;
    if (on) return;
    switch (i) {
    case kRxPitchBend:
        cp.pitchBend = 8192;
        break;
    case kRxChannelPressure:
        cp.channelPressure = 0;
        break;
    case kRxControlChange:
        controlLayer_->releaseDamper(p);
        controlLayer_->releaseSostenuto(p);
        cp.modulation = 0;
        cp.expression = 127;
        cp.hold1Value = cp.softValue = cp.cc1Value = cp.cc2Value = 0;
        sp.portamentoControlKey = kNone;
        // All four numbers go to the null parameter, so no earlier RPN or NRPN selection stays in
        // force.
        sp.rpnMsb = sp.rpnLsb = sp.nrpnMsb = sp.nrpnLsb = kNullParameter;
        break;
    case kRxPolyPressure:
        cp.polyPressure.fill(0);
        break;
    case kRxNoteMessage:
        controlLayer_->allSoundOff(p);
        break;
    case kRxRpn:
        sp.rpnMsb = sp.rpnLsb = kNullParameter;
        break;
    case kRxNrpn:
        sp.nrpnMsb = sp.nrpnLsb = kNullParameter;
        break;
    case kRxModulation:
        cp.modulation = 0;
        break;
    case kRxExpression:
        cp.expression = 127;
        break;
    case kRxHold1:
        cp.hold1Value = 0;
        controlLayer_->releaseDamper(p);
        break;
    case kRxPortamento:
        cp.portamentoOn = 0;
        break;
    case kRxSostenuto:
        controlLayer_->releaseSostenuto(p);
        break;
    case kRxSoft:
        cp.softValue = 0;
        break;
    default:
        break;
    }
}

// Scans the parts of both halves, so it has to run after any change to efxAssign; clearing one
// part does not mean that no other still uses the effect.
void Synth::updateEfxAssigned() {
    bool any = false;
    for (int p = 0; p < kPartCount; ++p) any = any || controlLayer_->part(p).efxAssign != 0;
    effectParameters_->setEfxAssigned(any, *effectProcessor_);
}

void Synth::setEfxAssign(int p, bool on) {
    controlLayer_->part(p).efxAssign = on ? 1 : 0;
    updateEfxAssigned();
}

void Synth::setPartPort(int p, uint8_t port) {
    if (partPort_[static_cast<size_t>(p)] == port) return;
    // In dual mode a part that moves to port 1 gives up its insertion effect assignment.
    if (port == 1 && dualModule_) {
        controlLayer_->part(p).efxAssign = 0;
        updateEfxAssigned();
    }
    partPort_[static_cast<size_t>(p)] = port;
    controlLayer_->setPartPort(p, port);
    // Applying the unchanged map again, now that the new port is stored, looks up the drum block
    // afresh and renews the program.
    setDrumMap(p, parts_[static_cast<size_t>(p)].drumMap);
}

void Synth::setDrumMap(int p, uint8_t map) {
    SynthPart& sp = parts_[static_cast<size_t>(p)];
    ControlPart& cp = controlLayer_->part(p);
    sp.drumMap = map;
    // Clears bits 4 to 6, so the additions below can't carry: flags of 0x81 become 0xB1 for map 1
    // and 0xD1 for map 2.
    cp.modeFlags &= 0x8F;
    if (map == 0) {
        cp.isRhythm = 0;
    } else {
        const int block = drumBlockIndex(p);
        cp.drumSet = &drumMaps_[static_cast<size_t>(block)].set;
        cp.modeFlags = static_cast<uint8_t>(cp.modeFlags + (map == 1 ? 0x30 : 0x50));
        cp.isRhythm = 1;
        // If another drum part already uses this block, its program is copied and nothing is
        // selected, which leaves the shared drum set as it stands.
        for (int other = 0; other < kPartCount; ++other) {
            const SynthPart& op = parts_[static_cast<size_t>(other)];
            if (other == p || op.drumMap == 0 || drumBlockIndex(other) != block) continue;
            sp.programBank = op.programBank;
            sp.programNumber = op.programNumber;
            sp.bankSelectLsb = op.bankSelectLsb;
            sp.toneMap0 = op.toneMap0;
            return;
        }
    }
    selectProgram(p, 0);
}

void Synth::systemModeSet(bool dual) {
    entry();
    // Notes are silenced before the effects change mode, and dualModule_ is set before the resets
    // below, because resetPort reads it. The resets run even if the mode stays the same.
    if (dual != dualModule_) {
        for (int p = 0; p < kPartCount; ++p) controlLayer_->allSoundOff(p);
        effectParameters_->setSystemMode(dual, *effectProcessor_);
        insertionReturn_ = 0;
        dualModule_ = dual;
        controlLayer_->setDualModule(dual);
    }
    outputRouting_ = 0;
    controlLayer_->setOutputRoutingFlag(0);
    effectParameters_->setOutputRouting(false);
    resetPort(1, ResetMode::gsReset);
    resetPort(0, ResetMode::gsReset);
    lcd_->postMessage(dual ? kDoubleModule : kSingleModule, sampleTime_);
}

void Synth::resetModule(int module, ResetMode mode) {
    if (!dualModule_) {
        resetPort(1, mode);
        resetPort(0, mode);
    } else {
        resetPort(module == 0 ? 0 : 1, mode);
    }
}

void Synth::resetPort(int port, ResetMode mode) {
    const int first = 16 * port;
    for (int p = first; p < first + 16; ++p) {
        controlLayer_->allSoundOff(p);
        resetControllers(p);
    }
    // Each port owns two drum blocks, 0 and 1 or 2 and 3. They are loaded before the parts are
    // reset and pointed at them.
    loadDrumSet(2 * port, 3, 0);
    loadDrumSet(2 * port + 1, 3, 0);
    ModuleState& state = controlLayer_->moduleState(first);
    state.masterTune = 1024;
    state.masterVolume = 127;
    state.masterKeyShift = 64;
    state.masterPan = 64;
    if (mode != ResetMode::powerOn) effectParameters_->resetModule(port);
    for (int p = first; p < first + 16; ++p) resetPart(p, mode);
    // A part of the other half that was moved to this port is not reset, so its channel is turned
    // off; part 20 on port 0 falls silent to new messages when port 0 is reset.
    for (int p = 0; p < kPartCount; ++p) {
        if ((p >= 16) != (port == 1) && partPort_[static_cast<size_t>(p)] == port)
            parts_[static_cast<size_t>(p)].rxChannel = kChannelOff;
    }
    for (int p = first; p < first + 16; ++p) selectProgram(p, 0);
    // A single-mode reset runs port 1 first and then port 0, so waiting for port 0 makes one scan
    // cover all 32 parts.
    if (mode != ResetMode::powerOn && (port == 0 || dualModule_)) updateEfxAssigned();
}

void Synth::resetPart(int p, ResetMode mode) {
    ControlPart& cp = controlLayer_->part(p);
    // The tone, the drum set pointer and the note slots are carried across the blanket clear of
    // the part; everything else starts again from defaults.
    const ToneRecord tone = cp.tone;
    const uint8_t toneValid = cp.toneValid;
    const uint32_t toneAddress = cp.toneAddress;
    const DrumSetRecord* drumSet = cp.drumSet;
    ByteList noteSlots = cp.noteSlots;
    cp = ControlPart{};
    cp.tone = tone;
    cp.toneValid = toneValid;
    cp.toneAddress = toneAddress;
    cp.drumSet = drumSet;
    cp.noteSlots = noteSlots;
    cp.modeFlags = kPolyBit | 0x01;
    cp.level = 100;
    cp.velocitySenseDepth = 64;
    cp.reverbSend = 40;
    for (auto& row : cp.controllerSetup) row = {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0};
    cp.controllerSetup[0][4] = 10;
    cp.controllerSetup[kBendRow][0] = 66;
    cp.partFlags = 1;
    cp.partVolume = 127;
    cp.expression = 127;
    cp.fineTune = 8192;

    SynthPart& sp = parts_[static_cast<size_t>(p)];
    const uint8_t toneMap0 = sp.toneMap0;
    sp = constructionPart(p);
    sp.rx.fill(1);
    // NRPN reception is on only after a GS reset, and the high bank byte is ignored only after GM
    // system on. The tone map choice survives both, but not power on.
    sp.rx[kRxNrpn] = mode == ResetMode::gsReset ? 1 : 0;
    sp.ignoreBankMsb = mode == ResetMode::gmSystemOn;
    if (mode != ResetMode::powerOn) sp.toneMap0 = toneMap0;
    partPort_[static_cast<size_t>(p)] = p >= 16 ? 1 : 0;
    controlLayer_->setPartPort(p, partPort_[static_cast<size_t>(p)]);
    // The drum state is set here directly and not through setDrumMap, which could copy a program
    // from a part not yet reset. resetPort selects the programs once all sixteen parts are done.
    if (sp.drumMap != 0) {
        cp.modeFlags = static_cast<uint8_t>(cp.modeFlags + 0x30);
        cp.drumSet = &drumMaps_[static_cast<size_t>(drumBlockIndex(p))].set;
        cp.isRhythm = 1;
    }
}

}  // namespace gs88
