/*
 * Decodes SysEx messages that write the part records or the system area, or reset the unit.
 * Parsing checks header, length and checksum, turns the three address bytes into a linear offset
 * and stores each byte clamped to its ROM limit. The flags it returns tell cm32p_sysex what to
 * carry into the running state: system bytes go to both DSP controls, the output level and the
 * reserves, while part records go to tones and levels. Storing therefore comes first, and the
 * apply steps read only the stored areas.
 */
#include "synth/cm64/cm32p/controller/cm32p_sysex.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

namespace {

constexpr uint8_t kResetAddress = 0x7F;
constexpr uint32_t kAreaBase = 0x140000;  // 50 00 00 as offset aa x 16384 + bb x 128 + cc
constexpr uint32_t kPartArea = 0;
constexpr uint32_t kLastPartOffset = 125;
constexpr uint32_t kPartWindowEnd = 126;
constexpr uint32_t kRefusedFirst = 0x4000;
constexpr uint32_t kRefusedLast = 0x4980;
constexpr uint32_t kSystemArea = 0x8000;
constexpr uint32_t kSystemAreaLast = 0x8010;
constexpr size_t kFramingBytes = 10;  // F0 41 10 16 12 aa bb cc ... sum F7
constexpr size_t kDataStart = 8;
constexpr uint8_t kFirstReserveCleared = 5;
constexpr uint8_t kLastReserveCleared = 9;
constexpr uint8_t kMaxFirstReserve = 31;
constexpr int kSystemCopyBytes = 16;
constexpr uint8_t kFullExpression = 100;
constexpr uint16_t kBendCentre = 8192;
constexpr uint8_t kNoParameter = 0xFF;
constexpr uint8_t kHeader[] = {0xF0, 0x41, 0x10, 0x16, 0x12};

// A read past the ROM image gives 0xFF, which as a limit lets every byte value through.
uint8_t limit(const Cm32pPartState& s, size_t table, size_t index) {
    return cm32p_program_byte(s, int64_t(table + index));
}

bool framed(std::span<const uint8_t> m) {
    return m.size() > std::size(kHeader) && std::equal(std::begin(kHeader), std::end(kHeader), m.begin());
}

// The bytes from the address up to the first status byte, the checksum among them, sum to a multiple of 128.
bool checksum_good(std::span<const uint8_t> m) {
    // For a reset with address byte 7F and checksum 01 the sum is 0x80, whose low seven bits are
    // zero, so it passes.
    uint32_t sum = 0;
    for (size_t i = std::size(kHeader); i < m.size() && m[i] < 0x80; ++i) sum += m[i];
    return (sum & 0x7F) == 0;
}

uint32_t write_area(Cm32pPartState& s, uint32_t address, std::span<const uint8_t> data) {
    // The end is one past the last data byte, and it, not the start, must lie in the 0x14xxxx
    // block. A block may therefore begin below the base, and the subtraction further down cannot
    // exceed the data size.
    const uint32_t end = address + uint32_t(data.size());
    if ((end & ~uint32_t(0xFFFF)) != kAreaBase) return kCm32pSysexIgnored;
    const uint32_t d = address & 0xFFFF;
    const uint32_t e = end & 0xFFFF;
    if (address < kAreaBase) {
        // Starts below the part records and runs into them: the bytes before 50 00 00 fall away.
        return cm32p_sysex_write_parts(s, kPartArea, data.subspan(kAreaBase - address));
    }
    if (d <= kPartWindowEnd) return cm32p_sysex_write_parts(s, d, data);
    const auto refused = [](uint32_t offset) { return offset >= kRefusedFirst && offset <= kRefusedLast; };
    // Because e is exclusive, a block whose last byte is at 0x3FFF already has e = 0x4000 and is
    // refused.
    if (refused(d) || refused(e)) return kCm32pSysexIgnored;
    if (d < kSystemArea) {
        // A start in the gap counts only if the data reaches the system area. Five bytes from
        // 0x7FFE end at 0x8003: the first two are dropped and three land in system bytes 0 to 2.
        if (!(e & kSystemArea)) return kCm32pSysexIgnored;
        return cm32p_sysex_write_system(s, 0, data.subspan(kSystemArea - d));
    }
    if (d <= kSystemAreaLast) return cm32p_sysex_write_system(s, d - kSystemArea, data);
    return kCm32pSysexIgnored;
}

void apply_control(Cm32pPartState& s, Cm32pDspControl& c) {
    for (int k = 0; k < kSystemCopyBytes; ++k) {
        c.system_copy[size_t(k)] =
            std::min(s.system_area[size_t(k)], limit(s, cm32p_table::kSystemLimits, size_t(k)));
    }
    c.level_index = std::min(s.system_area[kSystemCopyBytes], limit(s, cm32p_table::kSystemLimits, kSystemCopyBytes));
    const uint8_t mode = c.system_copy[1], time = c.system_copy[2], level = c.system_copy[3];
    // A new mode or time restarts the sequence and sets all flags; a new level alone sets the
    // flags and leaves seq_state as it is. The seen values are updated at once, so repeating the
    // same settings triggers nothing.
    if (mode != c.mode_seen || time != c.time_seen) {
        c.seq_state = 1;
        c.seq_flags = 0xFF;
        c.mode_seen = mode;
        c.time_seen = time;
        c.level_seen = level;
    } else if (level != c.level_seen) {
        c.seq_flags = 0xFF;
        c.level_seen = level;
    }
    // System bytes 4 to 9 are the six reserves; only the first part's stays in the copy.
    for (uint8_t k = kFirstReserveCleared; k <= kLastReserveCleared; ++k) c.system_copy[k] = 0;
}

void apply_system_area(Cm32pPartState& s, Cm32pClock& clock) {
    for (Cm32pDspControl& c : s.dsp_control) apply_control(s, c);
    const uint8_t level = limit(s, cm32p_table::kOutputLevels, s.dsp_control[0].level_index);
    cm32p_sound_write(*s.sound, clock.time, 0, {kCm32pWriteOutputLevel, 0, level}, 0);
    // Part 0 gets the whole reserve, at most 31 voices, and the other five parts get none.
    s.part_reserve[0] = std::min(s.system_area[kCm32pSystemReserves], kMaxFirstReserve);
    for (int p = 1; p < kCm32pParts; ++p) s.part_reserve[size_t(p)] = 0;
}

// A part whose tone changed lets its voices fade, highest first, and takes the new tone.
void apply_part_records(Cm32pPartState& s, Cm32pClock& clock) {
    for (int p = 0; p < kCm32pParts; ++p) {
        const auto& rec = s.part_records[size_t(p)];
        const uint16_t code = uint16_t(rec[kCm32pRecordToneGroup] | rec[kCm32pRecordToneNumber] << 8);
        if (code != s.patch_code[size_t(p)]) {
            s.patch_code[size_t(p)] = code;
            std::array<uint8_t, kCm32pAllVoices> voices{};
            // Sorting works on a copy because part_voices is kept in start order, and so that
            // changes to that list during the loop cannot disturb it. The old voices are faded
            // before the new tone is taken.
            const int count = std::min<int>(s.part_voice_count[size_t(p)], kCm32pAllVoices);
            std::copy_n(s.part_voices[size_t(p)].begin(), count, voices.begin());
            std::sort(voices.begin(), voices.begin() + count, std::greater<>());
            for (int k = 0; k < count; ++k) cm32p_force_off(s, clock, voices[size_t(k)]);
            cm32p_select_tone(s, p);
        }
        // Runs for unchanged tones too, since other bytes of the record may have been written.
        cm32p_part_levels(s, clock, p);
    }
}

void reset_all(Cm32pPartState& s, Cm32pClock& clock) {
    // Walks a copy of the mask from the lowest voice up; m & (m - 1) drops the bit just handled.
    for (uint64_t m = s.active_mask; m != 0; m &= m - 1) {
        const int v = std::countr_zero(m);
        cm32p_send_envelope(s, clock, v, 0, kCm32pFadeRate);
        uint8_t& state = s.voice_state[size_t(v)];
        if (state != kCm32pVoiceFree && state != kCm32pVoiceForcedFade) state = kCm32pVoiceForcedFade;
    }
    const Cm32pRomDefaults defaults = cm32p_read_rom_defaults(s.program_rom);
    s.part_records = defaults.part_records;
    // Must precede the loops below, which read reserves and DSP settings from the system area.
    if (s.system_changed) {
        s.system_area = defaults.system_area;
        s.system_changed = 0;
    }
    for (int p = 0; p < kCm32pParts; ++p) {
        const size_t i = size_t(p);
        s.expression[i] = kFullExpression;
        s.bend[i] = kBendCentre;
        s.modulation[i] = 0;
        s.part_hold[i] = 0;
        s.rpn_lsb[i] = s.rpn_msb[i] = s.nrpn_selected[i] = kNoParameter;
        s.part_reserve[i] = s.system_area[size_t(kCm32pSystemReserves + p)];
    }
    for (Cm32pDspControl& c : s.dsp_control) {
        std::copy_n(s.system_area.begin(), kSystemCopyBytes, c.system_copy.begin());
        c.level_index = s.system_area[kSystemCopyBytes];
        // The restart is unconditional here, even if mode and time already match. Recording both
        // as seen keeps the next system write from restarting again for the same values.
        c.seq_state = 1;
        c.seq_flags = 0xFF;
        c.mode_seen = s.system_area[1];
        c.time_seen = s.system_area[2];
    }
}

}  // namespace

uint32_t cm32p_sysex_parse(Cm32pPartState& s, std::span<const uint8_t> m) {
    if (!framed(m)) return kCm32pSysexIgnored;
    const uint8_t aa = m[5];
    // Ten framing bytes mean that eleven is the shortest write, with one data byte. A reset is
    // exempt because it needs no data; framed has already ensured that m[5] exists.
    if (aa != kResetAddress && m.size() <= kFramingBytes) return kCm32pSysexIgnored;
    if (!checksum_good(m)) return kCm32pSysexIgnored;
    if (aa == kResetAddress) return kCm32pSysexReset;
    const uint32_t address = uint32_t(aa) * 16384 + uint32_t(m[6]) * 128 + m[7];
    // Starts after the address and leaves out the final two bytes, the checksum and F7.
    return write_area(s, address, m.subspan(kDataStart, m.size() - kFramingBytes));
}

uint32_t cm32p_sysex_write_parts(Cm32pPartState& s, uint32_t start, std::span<const uint8_t> bytes) {
    if (start > kLastPartOffset) return kCm32pSysexIgnored;
    // The six records of 21 bytes form one run, so a write may cross parts: two bytes from offset
    // 20 set part 0's field 20 and part 1's field 0. Bytes past offset 125 are dropped.
    for (size_t i = 0; i < bytes.size() && start + i <= kLastPartOffset; ++i) {
        const size_t k = start + i;
        const size_t field = k % kCm32pPartRecordSize;
        s.part_records[k / kCm32pPartRecordSize][field] = std::min(bytes[i], limit(s, cm32p_table::kPartLimits, field));
    }
    return kCm32pSysexParts;
}

uint32_t cm32p_sysex_write_system(Cm32pPartState& s, uint32_t start, std::span<const uint8_t> bytes) {
    // Set even if no value changes, so the next reset reloads the defaults.
    s.system_changed = 1;
    for (size_t i = 0; i < bytes.size() && start + i < kCm32pSystemAreaSize; ++i) {
        const size_t k = start + i;
        s.system_area[k] = std::min(bytes[i], limit(s, cm32p_table::kSystemLimits, k));
    }
    // Cleared after the copy, so reserves sent for parts 1 to 5 never stay in the area.
    for (uint8_t k = kFirstReserveCleared; k <= kLastReserveCleared; ++k) s.system_area[k] = 0;
    return kCm32pSysexSystem;
}

void cm32p_sysex(Cm32pPartState& s, Cm32pClock& clock, std::span<const uint8_t> message) {
    // Charged before parsing, so ignored messages cost time too.
    cm32p_spend(clock, cm32p_cost::kSysexMessage, kCm32pAllSources);
    const uint32_t flags = cm32p_sysex_parse(s, message);
    if (flags & kCm32pSysexReset) {
        reset_all(s, clock);
    } else {
        if (flags & kCm32pSysexSystem) apply_system_area(s, clock);
        if (!(flags & 1)) return;
        apply_part_records(s, clock);
    }
    // Refreshes the per-part copy of the assign byte after a reset or a message whose flags have
    // bit 0 set; others have already returned.
    for (int p = 0; p < kCm32pParts; ++p) s.part_assign[size_t(p)] = s.part_records[size_t(p)][kCm32pRecordAssign];
}
