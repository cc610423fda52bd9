/*
 * Restores a run of system image bytes, sent as nibble pairs, into the controller's live state.
 * sc55_bulk_write decodes the message, works out the bank, program and mode each part will have
 * afterwards, and queues the resulting part commands before it stores a byte. sc55_bulk_store then
 * routes each byte by its index to a system field or a part's entry, limits it where the field has
 * a range, and keeps bytes without a live field in image_extras. The steps that need the stored
 * state come last: program selection for each part and the reverb and chorus updates.
 */
#include "synth/sc55/controller/sc55_bulk_area.hpp"

#include <algorithm>
#include <vector>

#include "synth/sc55/controller/sc55_dispatch_result.hpp"
#include "synth/sc55/controller/sc55_part_command_queue.hpp"
#include "synth/sc55/controller/sc55_program_select.hpp"

namespace {

uint8_t clampTo(uint32_t value, uint32_t low, uint32_t high) {
    return uint8_t(std::clamp(value, low, high));
}

uint8_t limit7(uint8_t value) {
    return std::min<uint8_t>(value, 127);
}

// The reserve of one part, kept so that the sixteen stay within the 24 voices.
uint8_t reserveValue(const Sc55VoiceReserve& reserve, size_t part, uint8_t value) {
    // The other parts count with the reserves they hold at this moment. If they add up to 20, a
    // request for 6 is cut to 4; at 24 or more the part gets 0.
    uint32_t others = 0;
    for (size_t p = 0; p < kSc55Parts; ++p) others += p == part ? 0 : reserve.reserve[p];
    return uint8_t(std::min<uint32_t>(value, others >= 24 ? 0 : 24 - others));
}

void storeSystem(Sc55Controller& c, uint32_t i, uint8_t v) {
    Sc55SystemParams& s = c.system;
    if (i <= 1) {
        // The tune arrives as two separate bytes, high byte first, and is clamped after each. The
        // clamp keeps a high byte of 0 to 7 intact, so the low byte that follows still joins the
        // right half: 0x07 over a low byte of 0xFF gives 2047, held at 2024 (0x07E8), and the next
        // byte replaces only the 0xE8.
        const uint32_t tune = i == 0 ? (uint32_t(v) << 8 | (s.master_tune & 0xFF)) : ((s.master_tune & 0xFF00) | v);
        s.master_tune = uint16_t(std::clamp<uint32_t>(tune, 24, 2024));
    } else if (i == 2) {
        s.master_volume = limit7(v);
    } else if (i == 3) {
        s.portamento_control_cc = limit7(v);
    } else if (i == 4) {
        s.gs_reset_byte = limit7(v);
    } else if (i == 5) {
        s.master_key_shift = clampTo(v, 40, 88);
    } else if (i == 6) {
        s.master_pan = clampTo(v, 1, 127);
    } else if (i >= 8 && i <= 23) {
        s.patch_name[i - 8] = char(v < 0x21 || v > 0x7E ? 0x20 : v);
    } else if (i >= 24 && i <= 39) {
        s.voice_reserve.reserve[i - 24] = reserveValue(s.voice_reserve, i - 24, v);
    } else if (i == 40) {
        s.voice_reserve.steal_chain_start = clampTo(v, 0, 15);
    } else if (i == 42) {
        // A macro number is only recorded here; the effect's own bytes are not derived from it but
        // come from their own indices.
        s.reverb_macro = clampTo(v, 0, 7);
    } else if (i >= 43 && i <= 48) {
        s.reverb[i - 43] = clampTo(v, 0, i <= 44 ? 7 : 127);
    } else if (i == 50) {
        s.chorus_macro = clampTo(v, 0, 7);
    } else if (i >= 51 && i <= 57) {
        s.chorus[i - 51] = clampTo(v, 0, i == 51 ? 7 : 127);
    } else if (i == 7 || i == 41 || i == 49) {
        c.image_extras.system[i == 7 ? 0 : i == 41 ? 1 : 2] = v;
    } else if (i >= 58 && i < kSc55SystemBytes) {
        c.image_extras.system[3 + i - 58] = v;
    }
}

// Part-entry controller block b (GS order) -> Sc55PartControls block.
constexpr size_t kBlockOf[6] = {kSc55SourceModulation,   kSc55SourcePitchBend, kSc55SourceChannelPressure,
                                kSc55SourcePolyPressure, kSc55SourceCc1,       kSc55SourceCc2};

// Expects e from 40 to 111: six blocks of 12 bytes each, and a larger e would run past kBlockOf.
void storeControls(Sc55Controller& c, uint32_t p, uint32_t e, uint8_t v) {
    const uint32_t block = (e - 40) / 12;
    const uint32_t at = (e - 40) % 12;
    if (at == 3) {
        c.image_extras.parts[p][2 + block] = v;
        return;
    }
    // The fourth byte of a block went to image_extras, so the later ones move down by one to fill
    // the 11 live entries. For e = 57 the block is 1 and the place 5, which lands in entry 4 of
    // the pitch bend block.
    const uint32_t index = at < 3 ? at : at - 1;
    c.part_controls[p].blocks[kBlockOf[block]][index] = index == 0 ? clampTo(v, 40, 88) : limit7(v);
}

void storePart(Sc55Controller& c, uint32_t p, uint32_t e, uint8_t v) {
    Sc55PartParams& part = c.parts[p];
    Sc55PartRouting& routing = c.part_routing[p];
    switch (e) {
        case 0:
            // Both banks are set together, so that no earlier, still pending bank select outlives
            // the restore.
            part.bank = part.pending_bank = limit7(v);
            return;
        case 1:
            part.program = limit7(v);
            return;
        case 2:
            routing.rx_switches = uint16_t((routing.rx_switches & 0x00FF) | (v << 8));
            return;
        case 3:
            routing.rx_switches = uint16_t((routing.rx_switches & 0xFF00) | v);
            return;
        case 4:
            // 16 equals no channel nibble (0 to 15), so a part set to it hears no channel message.
            routing.rx_channel = clampTo(v, 0, 16);
            return;
        case 5:
            // The low two bits have three valid values, so 3 becomes 2 (0x13 is stored as 0x12).
            // The upper bits, among them the rhythm bit 0x10, pass unchanged.
            routing.mode = uint8_t((v & 0xFC) | std::min(v & 0x03, 2));
            return;
        case 6:
            part.key_shift = clampTo(v, 40, 88);
            return;
        case 7:
            part.pitch_fine_offset = clampTo(v, 8, 248);
            return;
        case 8:
            part.level = limit7(v);
            return;
        case 9:
            part.pan = limit7(v);
            return;
        case 10:
            part.velocity_depth = limit7(v);
            return;
        case 11:
            part.velocity_offset = limit7(v);
            return;
        case 12:
            part.key_low = limit7(v);
            return;
        case 13:
            part.key_high = limit7(v);
            return;
        case 14:
            part.chorus_send = limit7(v);
            return;
        case 15:
            part.reverb_send = limit7(v);
            return;
        case 24:
        case 25:
            c.image_extras.parts[p][e - 24] = v;
            return;
        case 38:
            c.part_controls[p].cc1_number = limit7(v);
            return;
        case 39:
            c.part_controls[p].cc2_number = limit7(v);
            return;
        default:
            break;
    }
    if (e >= 16 && e <= 23) {
        part.tone_modify[e - 16] = clampTo(v, 14, e == 18 ? 80 : 114);
    } else if (e >= 26 && e <= 37) {
        part.scale_tuning[e - 26] = limit7(v);
    } else if (e >= 40 && e < kSc55PartEntrySize) {
        storeControls(c, p, e, v);
    }
}

// Bank, program and mode of every part after the message.
struct PartLook {
    uint8_t bank;
    uint8_t program;
    uint8_t mode;
    uint32_t word;
};

}  // namespace

// An index past the end of the image is ignored. The part entries follow the system bytes
// directly, so quotient and remainder give the part and the byte within its entry.
void sc55_bulk_store(Sc55Controller& c, uint32_t i, uint8_t v) {
    if (i < kSc55SystemBytes) {
        storeSystem(c, i, v);
    } else if (i < kSc55SystemImageSize) {
        const uint32_t offset = i - uint32_t(kSc55SystemBytes);
        storePart(c, offset / kSc55PartEntrySize, offset % kSc55PartEntrySize, v);
    }
}

uint32_t sc55_bulk_write(Sc55Controller& c, std::span<const uint8_t> body) {
    if (body.size() < 3 || body[0] != 0x48) return kSc55DispatchConsumed;
    // The address counts nibbles in 7-bit digits, so halving it gives the image index: 48 01 10
    // starts at 64 + 8 = 72. An odd low byte rounds down to the pair it lies in.
    const uint32_t first = uint32_t(body[1]) * 64 + body[2] / 2;
    if (first >= kSc55SystemImageSize) return kSc55DispatchConsumed;
    const std::span<const uint8_t> data = body.subspan(3);
    // A message without data still counts as one byte, an odd last nibble as a whole byte, and
    // whatever would run past the end of the image is dropped.
    const size_t count = std::min<size_t>(data.empty() ? 1 : (data.size() + 1) / 2, kSc55SystemImageSize - first);
    std::vector<uint8_t> values(count);
    for (size_t k = 0; k < count; ++k) {
        // A missing nibble reads as 255, so a byte with neither nibble becomes (4080 + 255) % 256
        // = 239.
        const uint32_t high = 2 * k < data.size() ? data[2 * k] : 255;
        const uint32_t low = 2 * k + 1 < data.size() ? data[2 * k + 1] : 255;
        values[k] = uint8_t((16 * high + low) % 256);
    }

    // A preview of the parts as the message will leave them. It must apply the same limits as
    // storePart, or the commands queued from it would not match the stored state.
    std::array<PartLook, kSc55Parts> look{};
    for (uint32_t p = 0; p < kSc55Parts; ++p)
        look[p] = {c.parts[p].bank, c.parts[p].program, c.part_routing[p].mode, 0};
    for (size_t k = 0; k < count; ++k) {
        const uint32_t i = first + uint32_t(k);
        if (i < kSc55SystemBytes) continue;
        const uint32_t p = (i - uint32_t(kSc55SystemBytes)) / kSc55PartEntrySize;
        const uint32_t e = (i - uint32_t(kSc55SystemBytes)) % kSc55PartEntrySize;
        if (e == 0) look[p].bank = limit7(values[k]);
        if (e == 1) look[p].program = limit7(values[k]);
        if (e == 5) look[p].mode = values[k];
    }
    std::vector<Sc55PartCommand> commands;
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        // Rhythm parts need no lookup here; sc55_select_program handles them once their bytes are
        // stored.
        if ((look[p].mode & 0x10) != 0) continue;
        look[p].word = sc55_lookup_instrument(c, look[p].bank, look[p].program);
        const uint32_t current = c.part_instrument[p];
        const bool valid = (look[p].word & kSc55InstrumentValid) != 0;
        // A command is needed only when the instrument really changes, judged by the low 16 bits
        // of the word, or when the part had no valid one before.
        if (valid && ((current & kSc55InstrumentValid) == 0 || (current & 0xFFFF) != (look[p].word & 0xFFFF))) {
            // The first field packs the part number below the instrument: part 3 with 0x0125 gives
            // 0x01250003.
            commands.push_back({p | (look[p].word & 0xFFFF) << 16, uint8_t(p), 0, 0, 0, 5});
        }
    }
    // This test must stay ahead of the first append and the first store, since a message put off
    // until later has to find the state untouched when it is tried again.
    if (sc55_command_room(c.voice_control) < commands.size()) return kSc55DispatchLater;
    for (const Sc55PartCommand& command : commands) sc55_command_append(c.voice_control, command);
    for (size_t k = 0; k < count; ++k) sc55_bulk_store(c, first + uint32_t(k), values[k]);

    for (uint32_t p = kSc55Parts; p-- > 0;) {
        Sc55PartParams& part = c.parts[p];
        if ((c.part_routing[p].mode & 0x10) != 0) {
            sc55_select_program(c, p, part.program, part.bank);
        } else {
            part.pending_bank = part.bank;
            // The mode clamp keeps bit 0x10, so a part that gets here also passed the lookup above
            // and its word is filled in. The word is stored even when it is not valid, which then
            // leaves the part without a valid instrument.
            c.part_instrument[p] = look[p].word;
        }
    }
    // The updates take the complete parameter sets, so they wait until all bytes of the message
    // are in place.
    if (c.effects_valid == 1) {
        sc55_reverb_update_set(c.reverb_update, c.system.reverb);
        sc55_chorus_update_set(c.chorus_update, c.system.chorus);
    }
    return kSc55DispatchConsumed;
}
