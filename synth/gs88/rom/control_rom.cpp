/*
 * Reads big-endian numbers, table elements and strings from the control ROM image with bounds
 * checks. The ControlRom methods make a RomProbe, read through it and call settle(), which decides
 * what a failure means. A set-up read throws RomError; a run-time read notes the fault in the
 * ROM's log and returns a substitute value. A probe remembers its first failure, so several reads
 * can be made before one settle().
 */
#include "synth/gs88/rom/control_rom.hpp"

#include <algorithm>
#include <cstdio>

#include "synth/gs88/rom/engine_log.hpp"
#include "synth/gs88/rom/rom_error.hpp"

namespace gs88 {

namespace {

// Narrowing first gives the sign: raw 0xFE of kind kRomS8 becomes -2. Other kinds stay unsigned,
// so a 32-bit value with its top bit set remains positive.
int64_t scalarValue(uint32_t kind, uint32_t raw) {
    switch (kind) {
        case kRomS8:
            return static_cast<int8_t>(raw);
        case kRomS16:
            return static_cast<int16_t>(raw);
        case kRomS32:
            return static_cast<int32_t>(raw);
        default:
            return raw;
    }
}

}  // namespace

void RomFaultLog::note(const char* what) noexcept {
    // Only the first fault is written out, so a damaged table read over and over does not flood
    // the log; later ones just raise the count.
    if (count_++ == 0) {
        char line[200];
        std::snprintf(line, sizeof line, "control ROM data damaged: %s (read as not found)", what);
        logLine(line);
    }
}

// Keeps the first message, since later failures may merely follow from it. The pointer is stored,
// not the text, so the text must outlive the probe.
void RomProbe::fail(const char* message) {
    if (message_ == nullptr) message_ = message;
}

bool RomProbe::inImage(uint64_t offset, uint64_t length) {
    const uint64_t size = rom_.size();
    // Comparing with size - offset avoids the overflow that offset + length could have. With 100
    // bytes, offset 98 and length 4 fails because 4 > 2.
    if (offset >= size || length > size - offset) {
        fail(romMessage::outsideImage);
        return false;
    }
    return true;
}

uint32_t RomProbe::u8(uint64_t offset) {
    return inImage(offset, 1) ? rom_.image()[offset] : 0;
}

// The high byte comes first: bytes 12 34 in hex read as 0x1234. A read that does not fit whole
// gives 0, never a partial value.
uint32_t RomProbe::u16(uint64_t offset) {
    if (!inImage(offset, 2)) return 0;
    const uint8_t* p = rom_.image().data() + offset;
    return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t RomProbe::u24(uint64_t offset) {
    if (!inImage(offset, 3)) return 0;
    const uint8_t* p = rom_.image().data() + offset;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

uint32_t RomProbe::u32(uint64_t offset) {
    if (!inImage(offset, 4)) return 0;
    const uint8_t* p = rom_.image().data() + offset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The cursor moves on even when the read fails, so later fields keep their places.
uint32_t RomProbe::take8(RomCursor& cursor) {
    const uint32_t v = u8(cursor.position);
    cursor.position += 1;
    return v;
}

uint32_t RomProbe::take16(RomCursor& cursor) {
    const uint32_t v = u16(cursor.position);
    cursor.position += 2;
    return v;
}

uint32_t RomProbe::take24(RomCursor& cursor) {
    const uint32_t v = u24(cursor.position);
    cursor.position += 3;
    return v;
}

// Works for record tables as well, since it only computes a position and reads nothing. A bad
// index gives the table's start along with the failure.
uint64_t RomProbe::elementOffset(const RomTable& table, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= table.count) {
        fail(romMessage::indexOutOfRange);
        return table.offset;
    }
    return table.offset + static_cast<uint64_t>(index) * elementSize(table);
}

int64_t RomProbe::element(const RomTable& table, int64_t index) {
    // The sign test must come first, as a negative index cast to unsigned would turn into a huge
    // one.
    if (index < 0 || static_cast<uint64_t>(index) >= table.count) {
        fail(romMessage::indexOutOfRange);
        return 0;
    }
    // Records have no single value to return, so they are refused here; reach them through
    // elementOffset().
    if (table.kind >= kRomRecord) {
        fail(romMessage::recordTable);
        return 0;
    }
    const uint64_t position = table.offset + static_cast<uint64_t>(index) * elementSize(table);
    uint32_t raw = 0;
    switch (elementSize(table)) {
        case 1:
            raw = u8(position);
            break;
        case 2:
            raw = u16(position);
            break;
        default:
            raw = u32(position);
            break;
    }
    return scalarValue(table.kind, raw);
}

// At run time an index outside the table takes the nearest end: with 128 entries, 130 reads entry
// 127 and -4 reads entry 0. The fault is still recorded. An empty table has no nearest entry, so
// it falls through to element() and gives 0.
int64_t RomProbe::conversion(const RomTable& table, int64_t index) {
    if (atRunTime() && table.count > 0 && (index < 0 || static_cast<uint64_t>(index) >= table.count)) {
        fail(romMessage::indexOutOfRange);
        RomProbe nearest(rom_, form_);
        const int64_t value = nearest.element(table, std::clamp<int64_t>(index, 0, int64_t{table.count} - 1));
        if (nearest.failed()) fail(nearest.message());
        return value;
    }
    return element(table, index);
}

// The bias is added before the range check, so with a bias of 64 index -64 reads entry 0.
int64_t RomProbe::biasedConversion(const RomTable& table, int64_t index) {
    return conversion(table, index + table.indexBias);
}

// Call once after the last read of a probe: until then a failure stays in the probe, and the zero
// it gave looks like data.
bool RomProbe::settle() {
    if (!failed()) return true;
    if (!atRunTime()) throw RomError(message_);
    rom_.faults().note(message_);
    return false;
}

// The zero from a failed read never reaches the caller, because settle() throws first. The other
// set-up reads below work the same way.
int64_t ControlRom::readU8(uint64_t offset) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const uint32_t v = probe.u8(offset);
    probe.settle();
    return v;
}

int64_t ControlRom::readU16(uint64_t offset) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const uint32_t v = probe.u16(offset);
    probe.settle();
    return v;
}

int64_t ControlRom::readU24(uint64_t offset) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const uint32_t v = probe.u24(offset);
    probe.settle();
    return v;
}

int64_t ControlRom::readU32(uint64_t offset) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const uint32_t v = probe.u32(offset);
    probe.settle();
    return v;
}

uint64_t ControlRom::elementOffset(const RomTable& table, int64_t index) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const uint64_t offset = probe.elementOffset(table, index);
    probe.settle();
    return offset;
}

// Uses element() rather than conversion(), so a bad index is an error here and is not moved to the
// nearest entry.
int64_t ControlRom::readElement(const RomTable& table, int64_t index) const {
    RomProbe probe(*this, RomReadForm::setUp);
    const int64_t v = probe.element(table, index);
    probe.settle();
    return v;
}

int64_t ControlRom::readBiased(const RomTable& table, int64_t index) const {
    return readElement(table, index + table.indexBias);
}

// Takes exactly n bytes, zero bytes included. Stopping at the first failure keeps a damaged, huge
// n from growing the text beyond the image.
std::string ControlRom::readString(RomCursor& cursor, uint64_t n) const {
    RomProbe probe(*this, RomReadForm::setUp);
    std::string text;
    for (uint64_t i = 0; i < n && !probe.failed(); ++i) text.push_back(static_cast<char>(probe.take8(cursor)));
    probe.settle();
    return text;
}

// Can be noexcept because settle() does not throw for the run-time form; an exception here would
// end the program.
int64_t ControlRom::readElement(RunTimeRead, const RomTable& table, int64_t index) const noexcept {
    RomProbe probe(*this, RomReadForm::runTime);
    const int64_t v = probe.conversion(table, index);
    probe.settle();
    return v;
}

int64_t ControlRom::readBiased(RunTimeRead, const RomTable& table, int64_t index) const noexcept {
    return readElement(atRunTime, table, index + table.indexBias);
}

}  // namespace gs88
