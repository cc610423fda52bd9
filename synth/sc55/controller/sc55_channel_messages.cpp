/*
 * Applies one channel message to the parts that listen on its channel and turns controller
 * movements into modulation outputs. sc55_channel_message handles portamento time by itself and
 * passes the rest through three stages: plain part values and RPN data, NRPN data entry, then the
 * sources (modulation, the two assignable controllers, pressure and bend). The stages share the
 * part's RPN/NRPN selection, which decides where a later data entry goes. Part values and NRPN
 * edits end in a refresh of the voices, while sources leave their results in part_controls. A
 * message that no stage takes is counted as ignored.
 */
#include "synth/sc55/controller/sc55_channel_messages.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/controller/sc55_dispatch_result.hpp"
#include "synth/sc55/controller/sc55_program_select.hpp"
#include "synth/sc55/voices/sc55_voice_part_values.hpp"

namespace {

constexpr uint16_t kCc = kSc55RxControlChange;
// Outputs per source, in the order MOD, BEND, CAf, CC1, CC2: the block index less one.
constexpr size_t kOutputOf[6] = {0, 0, 1, 2, 3, 4};

// These outputs, like output 0, have a sensitivity centred on 64 and can work in either direction;
// the remaining ones run from 0 upward.
bool isRateOrLevel(size_t i) {
    return i == 1 || i == 2 || i == 3 || i == 7;
}

// All the given switches must be on, not just one, so callers combine the general control change
// switch with the specific one.
bool on(const Sc55Controller& c, uint32_t p, uint8_t channel, uint16_t switches) {
    const Sc55PartRouting& r = c.part_routing[p];
    return r.rx_channel == channel && (r.rx_switches & switches) == switches;
}

bool onChannel(const Sc55Controller& c, uint32_t p, uint8_t channel) {
    return c.part_routing[p].rx_channel == channel;
}

// Which stage accepted the message: store and nrpn call for a voice refresh, and any of the three
// keeps the message from being counted as ignored.
struct Taken {
    bool store = false;
    bool nrpn = false;
    bool source = false;
};

void setFineTune(Sc55PartParams& part, uint16_t raw) {
    part.fine_tune_raw = raw;
    part.fine_tune = sc55_fine_tune(raw);
}

// CC 6 and 38 for the RPN selected; false when the selection names nothing this store takes.
bool rpnDataEntry(Sc55PartParams& part, uint8_t cc, uint8_t v) {
    // After an NRPN selection, or for an RPN with a nonzero high byte such as the null RPN
    // 127/127, data entry is left alone here.
    if (part.nrpn_selected != 0 || part.rpn_msb != 0) return false;
    switch (part.rpn_lsb) {
        case 0x00:
            // The range is whole semitones, at most 24. The fine byte (CC 38) is accepted but
            // changes nothing.
            if (cc == 6) part.bend_range = std::min<uint8_t>(v, 24);
            return true;
        case 0x01:
            // The coarse byte clears the fine one, so CC 38 has to follow CC 6 to count: 64 gives
            // 8192, and a 5 after it gives 8197.
            setFineTune(part, cc == 6 ? uint16_t(v << 7) : uint16_t((part.fine_tune_raw & 0x3F80) | v));
            return true;
        case 0x02:
            // 64 is the centre and the range two octaves each way: 52 gives -12, and anything
            // below 40 stays at -24.
            if (cc == 6) part.coarse_tune = int8_t(v < 40 ? -24 : v > 88 ? 24 : v - 64);
            return true;
        default:
            return false;
    }
}

// The receive switches a part needs for a controller. 0 marks a controller that is not stored as a
// part value, and partControllers then skips the store.
uint16_t switchesFor(uint8_t cc) {
    switch (cc) {
        case 0:
        case 91:
        case 93:
            return kCc;
        case 6:
        case 38:
        case 100:
        case 101:
            return kCc | kSc55RxRpn;
        case 7:
            return kCc | kSc55RxVolume;
        case 10:
            return kCc | kSc55RxPan;
        case 11:
            return kCc | kSc55RxExpression;
        case 67:
            return kCc | kSc55RxSoft;
        case 98:
        case 99:
            return kCc | kSc55RxNrpn;
        default:
            return 0;
    }
}

bool storeController(Sc55PartParams& part, uint8_t cc, uint8_t v) {
    switch (cc) {
        case 0:
            part.pending_bank = v;
            return true;
        case 6:
        case 38:
            return rpnDataEntry(part, cc, v);
        case 7:
            part.level = v;
            return true;
        case 10:
            // Pan 0 is stored as 1, so this controller cannot set a part's pan to 0.
            part.pan = v == 0 ? 1 : v;
            return true;
        case 11:
            part.expression = v;
            return true;
        case 67:
            part.soft_pedal = v >= 64 ? 1 : 0;
            return true;
        case 91:
            part.reverb_send = v;
            return true;
        case 93:
            part.chorus_send = v;
            return true;
        case 98:
            part.nrpn_lsb = v;
            return true;
        case 99:
            part.nrpn_msb = v;
            return true;
        case 100:
            part.rpn_lsb = v;
            return true;
        case 101:
            part.rpn_msb = v;
            return true;
        default:
            return false;
    }
}

// Returns true when at least one part took the message. The length checks keep a message with
// missing data bytes from being stored.
bool partControllers(Sc55Controller& c, const Sc55Event& e) {
    const uint8_t n = e.status & 0x0F;
    const bool program = (e.status & 0xF0) == 0xC0 && e.length == 1;
    const bool control = (e.status & 0xF0) == 0xB0 && e.length == 2;
    bool taken = false;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!onChannel(c, p, n)) continue;
        Sc55PartParams& part = c.parts[p];
        if (program && on(c, p, n, kSc55RxProgramChange)) {
            part.program = e.data1;
            taken = true;
        }
        if (!control) continue;
        if (on(c, p, n, kCc)) {
            // The selection flips with the control change switch alone, even if the part's RPN or
            // NRPN switch is off. A part that refuses NRPNs thus still stops applying data entry
            // to its previous RPN.
            if (e.data1 == 98 || e.data1 == 99) part.nrpn_selected = 1;
            if (e.data1 == 100 || e.data1 == 101) part.nrpn_selected = 0;
        }
        const uint16_t switches = switchesFor(e.data1);
        if (switches != 0 && on(c, p, n, switches) && storeController(part, e.data1, e.data2)) taken = true;
    }
    return taken;
}

// Sets a drum's pitch relative to the rhythm bank's original, not to the current value, so
// repeated messages do not add up. Without a usable set the key table just takes the map's present
// pitch again.
void drumPitch(Sc55Controller& c, uint32_t p, uint32_t map, uint8_t key, uint8_t v) {
    Sc55RhythmSet& set = c.rhythm_maps[map];
    const uint8_t program = c.rhythm_part_set[p];
    const uint8_t s = program < 128 ? c.rhythm_bank[program] : 0xFF;
    if (v >= 128 || s >= kSc55RhythmSets) {
        c.rhythm_key_tables[map].pitch[key] = set[384 + key];
        return;
    }
    const int32_t original = c.rhythm_bank[128 + kSc55RhythmSetSize * s + 384 + key];
    // 64 keeps the original pitch: an original of 60 with a value of 70 gives 60 + 70 - 64 = 66.
    // The result stays within 0 to 127.
    const uint8_t pitch = uint8_t(std::clamp(std::min(original + v, 191) - 64, 0, 127));
    set[384 + key] = pitch;
    c.rhythm_key_tables[map].pitch[key] = pitch;
}

void drumNrpn(Sc55Controller& c, uint32_t p, uint8_t msb, uint8_t key, uint8_t v) {
    const uint8_t mode = c.part_routing[p].mode;
    if ((mode & 0x10) == 0 || key >= 128 || c.rhythm_bank_valid != 1) return;
    // The map follows from the mode alone, so parts with the same mode share it and an edit
    // through one of them reaches the others.
    const uint32_t map = sc55_rhythm_map(mode);
    static constexpr std::array<std::pair<uint8_t, size_t>, 4> kBytes = {
        {{0x1A, 256}, {0x1C, 640}, {0x1D, 768}, {0x1E, 896}}};
    if (msb == 0x18) {
        drumPitch(c, p, map, key, v);
        return;
    }
    // Each parameter is a row of 128 bytes, one per key: 0x1A for key 36 writes byte 256 + 36 =
    // 292. Numbers not listed, such as 0x19, change nothing.
    for (const auto& [which, offset] : kBytes) {
        if (which == msb) c.rhythm_maps[map][offset + key] = v;
    }
    // The key table is derived from the map and must be rebuilt after an edit; drumPitch avoids
    // this by writing its one entry in both places.
    sc55_build_key_table(c.rhythm_maps[map], c.rhythm_key_tables[map]);
}

// Maps the NRPN's low byte to a tone_modify slot, with the limits the bulk store uses: 14 to 114,
// and 80 at most for slot 2, so 0x20 with 100 stores 80. Unlisted numbers are ignored.
void toneModifyNrpn(Sc55PartParams& part, uint8_t lsb, uint8_t v) {
    static constexpr std::array<std::pair<uint8_t, size_t>, 8> kSlots = {
        {{0x08, 0}, {0x09, 1}, {0x0A, 7}, {0x20, 2}, {0x21, 3}, {0x63, 4}, {0x64, 5}, {0x66, 6}}};
    for (const auto& [which, slot] : kSlots) {
        if (which == lsb) part.tone_modify[slot] = uint8_t(std::clamp<uint32_t>(v, 14, slot == 2 ? 80 : 114));
    }
}

bool nrpnDataEntry(Sc55Controller& c, const Sc55Event& e) {
    const uint8_t n = e.status & 0x0F;
    bool taken = false;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        Sc55PartParams& part = c.parts[p];
        if (!on(c, p, n, kCc) || part.nrpn_selected != 1) continue;
        // Set before the NRPN switch is tested, so data entry for a part that has an NRPN selected
        // counts as handled even if the switch keeps it from having an effect.
        taken = true;
        if (!on(c, p, n, kSc55RxNrpn)) continue;
        if (part.nrpn_msb == 0x01) {
            toneModifyNrpn(part, part.nrpn_lsb, e.data2);
        } else if (part.nrpn_msb >= 0x18 && part.nrpn_msb <= 0x1E) {
            drumNrpn(c, p, part.nrpn_msb, part.nrpn_lsb, e.data2);
        }
    }
    return taken;
}

// Copies a new bend range into the pitch entry of the bend block, where sc55_bend_outputs reads it
// around a centre of 64: a range of 2 becomes 66. The conditions pick out the parts for which
// rpnDataEntry has just taken RPN 0, so it must run after partControllers.
void bendRangeToBlock(Sc55Controller& c, uint8_t n) {
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        const Sc55PartParams& part = c.parts[p];
        if (!on(c, p, n, kCc | kSc55RxRpn) || part.nrpn_selected != 0 || part.rpn_msb != 0 || part.rpn_lsb != 0) {
            continue;
        }
        c.part_controls[p].blocks[kSc55SourcePitchBend][0] = uint8_t(part.bend_range + 64);
    }
}

void setOutputs(Sc55PartControls& controls, size_t source, uint8_t value) {
    controls.outputs[kOutputOf[source]] = sc55_source_outputs(controls.blocks[source], value);
}

// One controller may drive several sources at once, for instance when CC1 is assigned to
// controller 1 as well. It may also be one that partControllers has already stored, such as
// volume; both effects then apply.
bool controllerSources(Sc55Controller& c, const Sc55Event& e) {
    if ((e.status & 0xF0) != 0xB0 || e.data1 >= 128 || e.data2 >= 128) return false;
    const uint8_t n = e.status & 0x0F;
    const uint8_t cc = e.data1;
    bool taken = false;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        if (!on(c, p, n, kCc)) continue;
        Sc55PartControls& controls = c.part_controls[p];
        if (cc == 1 && on(c, p, n, kCc | kSc55RxModulation)) setOutputs(controls, kSc55SourceModulation, e.data2);
        if (controls.cc1_number == cc) setOutputs(controls, kSc55SourceCc1, e.data2);
        if (controls.cc2_number == cc) setOutputs(controls, kSc55SourceCc2, e.data2);
        // Controller 1 counts as taken even if the modulation switch is off, while numbers above
        // 120 do not count even when assigned.
        if (cc <= 120 && (cc == 1 || controls.cc1_number == cc || controls.cc2_number == cc)) taken = true;
    }
    return taken;
}

bool pressureOrBend(Sc55Controller& c, const Sc55Event& e) {
    const uint8_t n = e.status & 0x0F;
    const uint8_t type = e.status & 0xF0;
    bool taken = false;
    for (uint32_t p = kSc55Parts; p-- > 0;) {
        Sc55PartControls& controls = c.part_controls[p];
        if (type == 0xA0 && on(c, p, n, kSc55RxPolyPressure) && e.data1 < 128) {
            // Polyphonic pressure is kept per key and not turned into outputs here, unlike the
            // other sources. The key check keeps the index inside the 128 entries.
            controls.poly_pressure[e.data1] = e.data2;
            taken = true;
        } else if (type == 0xD0 && on(c, p, n, kSc55RxChannelPressure)) {
            setOutputs(controls, kSc55SourceChannelPressure, e.data1);
            taken = true;
        } else if (type == 0xE0 && on(c, p, n, kSc55RxPitchBend)) {
            const uint16_t value = uint16_t(e.data1 | (e.data2 << 7));
            controls.outputs[kOutputOf[kSc55SourcePitchBend]] =
                sc55_bend_outputs(controls.blocks[kSc55SourcePitchBend], value);
            taken = true;
        }
    }
    return taken;
}

}  // namespace

int16_t sc55_fine_tune(uint16_t raw) {
    // The span is a semitone each way: 0 gives -1000, 8192 gives 0, and 16383 gives 999 because
    // the division truncates.
    return int16_t((int32_t(raw) * 1000 - 8192000) / 8192);
}

std::array<int16_t, 11> sc55_source_outputs(const Sc55ControlBlock& block, uint8_t v) {
    std::array<int16_t, 11> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        const int32_t p = block[i];
        int32_t value;
        if (i == 0) {
            value = (p - 64) * v;
        } else if (isRateOrLevel(i)) {
            // Halving the magnitude before restoring the sign rounds both directions toward zero.
            // With p = 61 and v = 1 the result is -1, where shifting -3 directly would give -2.
            const int32_t magnitude = (std::abs(p - 64) * v) >> 1;
            value = p < 64 ? -magnitude : magnitude;
        } else {
            value = (p * v) >> 2;
        }
        out[i] = int16_t(value);
    }
    return out;
}

std::array<int16_t, 11> sc55_bend_outputs(const Sc55ControlBlock& block, uint16_t value) {
    // Reading 0 as 1 makes the bend symmetrical: both ends then lie 8191 from the centre, and e
    // reaches 32764 at most.
    if (value == 0) value = 1;
    const bool below = value < 8192;
    const int32_t e = std::abs(int32_t(value) - 8192) * 4;
    std::array<int16_t, 11> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        const int32_t p = block[i];
        int32_t magnitude;
        bool negative;
        if (i == 0 || isRateOrLevel(i)) {
            // The factors bring a full bend to about the size that sc55_source_outputs gives for
            // 127. With p = 66 and a bend of 16383, (32764 * 2) >> 8 is 255 and the result 253,
            // against 2 * 127 = 254 there.
            magnitude = (((e * std::abs(p - 64)) >> 8) * (i == 0 ? 65046 : 32512)) >> 16;
            // Sensitivity and bend each have a direction here: the output is negative when exactly
            // one of them lies below its centre.
            negative = (p < 64) != below;
        } else {
            magnitude = (((e * p) >> 8) * 16257) >> 16;
            negative = !below;
        }
        out[i] = int16_t(negative ? -magnitude : magnitude);
    }
    return out;
}

uint32_t sc55_channel_message(Sc55Controller& c, const Sc55Event& e) {
    const uint8_t n = e.status & 0x0F;
    const bool control = (e.status & 0xF0) == 0xB0;
    if (control && e.data1 == 5) {
        for (uint32_t p = kSc55Parts; p-- > 0;) {
            if (on(c, p, n, kCc | kSc55RxPortamento)) c.voice_control.part_notes[p].portamento_time = e.data2;
        }
        sc55_refresh_voices(c);
        return kSc55DispatchConsumed;
    }
    Taken taken;
    taken.store = partControllers(c, e);
    if (control && e.data1 == 6) {
        taken.nrpn = nrpnDataEntry(c, e);
        // partControllers must already have stored the new range, since this copies it from the
        // part.
        if (taken.store) bendRangeToBlock(c, n);
    }
    // The two functions answer to different status bytes, so the short circuit skips no work.
    taken.source = controllerSources(c, e) || pressureOrBend(c, e);
    if (taken.store || taken.nrpn) sc55_refresh_voices(c);
    if (!taken.store && !taken.nrpn && !taken.source) ++c.ignored_messages;
    return kSc55DispatchConsumed;
}
