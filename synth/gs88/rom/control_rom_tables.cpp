/*
 * Decodes control ROM records into structs and checks an image against known descriptor sets. The
 * parsers read through a RomProbe, with a RomCursor marking progress, and compare the bytes
 * consumed with the record's size. Tones go through a table-driven field walk, while the other
 * records spell out their fields in code. The overloads that take a ControlRom make their own
 * probe and settle it before handing the record back. The descriptor override is process-wide
 * state that the image check picks up by default.
 */
#include "synth/gs88/rom/control_rom_tables.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "synth/gs88/rom/engine_log.hpp"
#include "synth/gs88/rom/rom_error.hpp"

namespace gs88 {

namespace {

// 16-bit fields of the name and header, by record offset.
constexpr std::array<uint8_t, 4> kHeaderWords{12, 14, 16, 28};

// 16-bit fields of a partial, by offset in the partial.
constexpr std::array<uint8_t, 47> kPartialWords{
    0,  10, 12, 14, 16, 18, 20, 24, 26, 28,  30,  32,  34,  36,  38,  40,  48,  50,  54,  58,  64,  66,  68,  70,
    72, 74, 76, 78, 80, 82, 90, 92, 96, 100, 102, 104, 106, 112, 114, 116, 118, 120, 122, 124, 126, 138, 140,
};

// A layout's size must equal the RecordBytes it fills, since the walk writes that many bytes
// through a raw pointer. Word offsets must ascend: the walk compares only the next one, so an
// out-of-order entry would never match and would turn all later words into plain bytes.
constexpr RecordLayout kHeaderLayout{34, std::span<const uint8_t>(kHeaderWords)};
constexpr RecordLayout kPartialLayout{148, std::span<const uint8_t>(kPartialWords)};

constexpr uint32_t kToneHeadSize = 34;
constexpr uint32_t kPartialSize = 148;

void checkConsumed(RomProbe& probe, const RomCursor& cursor, uint64_t start, uint64_t size) {
    if (cursor.position - start != size) probe.fail(romMessage::recordSize);
}

template <size_t N>
void takeBytes(RomProbe& probe, RomCursor& cursor, std::array<uint8_t, N>& out) {
    // A run that lies wholly in the image is checked once, not byte by byte.
    const uint64_t imageSize = probe.rom().size();
    // The position is tested first because the unsigned subtraction would wrap for a cursor beyond
    // the image.
    if (cursor.position < imageSize && N <= imageSize - cursor.position) {
        std::memcpy(out.data(), probe.rom().image().data() + cursor.position, N);
        cursor.position += N;
        return;
    }
    // A run that crosses or starts past the end goes through the probe byte by byte, which leaves
    // out-of-image reads to it.
    for (auto& b : out) b = static_cast<uint8_t>(probe.take8(cursor));
}

// The record argument is fully parsed before this body runs, so settle() sees the outcome of the
// whole parse before the record is returned.
template <typename Record>
Record settled(RomProbe& probe, const Record& record) {
    probe.settle();
    return record;
}

std::atomic<bool> unverifiedLogged{false};
// Holds a view, not a copy: the array behind it must outlive its use here. It is a plain variable,
// so it must not change while another thread reads it.
std::span<const TableDescriptors> overriddenDescriptors;

// Compares byte by byte and stops at the first difference; the probe is settled only once all
// compared bytes agree.
bool matches(const ControlRom& rom, const TableDescriptors& expected) {
    RomProbe probe(rom, RomReadForm::setUp);
    const uint64_t descriptor = probe.elementOffset(tables::tableDescriptorRecord, 0);
    for (size_t i = 0; i < expected.descriptorRecord.size(); ++i) {
        if (i != 4 && probe.u8(descriptor + i) != expected.descriptorRecord[i]) return false;
    }
    for (size_t r = 0; r < expected.pointerRecords.size(); ++r) {
        const uint64_t pointer = probe.elementOffset(tables::tablePointerRecords, static_cast<int64_t>(r));
        for (size_t i = 0; i < 4; ++i) {
            if (probe.u8(pointer + i) != expected.pointerRecords[r][i]) return false;
        }
    }
    probe.settle();
    return true;
}

}  // namespace

// One partial gives 34 + 148 = 182 bytes, two give 34 + 296 = 330. Switches 0x81 mask to 1 and
// give 182, while 0x03 and also 0x00 give 330.
uint32_t toneRecordSize(uint8_t partialSwitches) {
    return (partialSwitches & 0x7F) == 1 ? kToneHeadSize + kPartialSize : kToneHeadSize + 2 * kPartialSize;
}

namespace {

// The field walk of readRecordLayout on an image known to hold every byte it reads: one bounds check for the
// record, none per field. Returns where the walk ended, as the checked walk's cursor would.
uint64_t readRecordInImage(const uint8_t* image, uint64_t address, const RecordLayout& layout, uint8_t* out) {
    const uint8_t* record = image + address;
    uint64_t offset = 0;
    size_t word = 0;
    while (offset < layout.size) {
        if (word < layout.wordOffsets.size() && layout.wordOffsets[word] == offset) {
            // The image holds the high byte first. Bytes 0x12 0x34 become 0x1234 and are stored in
            // host order, so RecordBytes::u16 needs no swap.
            const auto v = static_cast<uint16_t>((uint32_t{record[offset]} << 8) | record[offset + 1]);
            // A word starting on the record's last byte would write one byte past out, so it is
            // not stored. The offset still moves by 2, ends at size + 1 and makes checkConsumed
            // fail.
            if (offset + 2 <= layout.size) std::memcpy(out + offset, &v, sizeof v);
            ++word;
            offset += 2;
        } else {
            out[offset] = record[offset];
            offset += 1;
        }
    }
    return address + offset;
}

}  // namespace

void readRecordLayout(RomProbe& probe, uint64_t address, const RecordLayout& layout, uint8_t* out) {
    RomCursor cursor{&probe.rom(), address};
    // The walk reads at most one byte past the record (a word that starts on its last byte).
    const uint64_t imageSize = probe.rom().size();
    // The extra byte covers that overlong last word. A record ending exactly at the image end
    // therefore takes the checked walk below, with the same result. Widening to 64 bits keeps the
    // + 1 from wrapping.
    if (address < imageSize && uint64_t{layout.size} + 1 <= imageSize - address) {
        cursor.position = readRecordInImage(probe.rom().image().data(), address, layout, out);
        checkConsumed(probe, cursor, address, layout.size);
        return;
    }
    // Must stay in step with readRecordInImage, field for field; here the takes themselves advance
    // the cursor and so drive the loop.
    size_t word = 0;
    while (cursor.position - address < layout.size) {
        const uint64_t offset = cursor.position - address;
        if (word < layout.wordOffsets.size() && layout.wordOffsets[word] == offset) {
            const uint16_t v = static_cast<uint16_t>(probe.take16(cursor));
            if (offset + 2 <= layout.size) std::memcpy(out + offset, &v, sizeof v);
            ++word;
        } else {
            out[offset] = static_cast<uint8_t>(probe.take8(cursor));
        }
    }
    checkConsumed(probe, cursor, address, layout.size);
}

ToneRecord readToneRecord(RomProbe& probe, uint64_t address) {
    ToneRecord tone{};
    readRecordLayout(probe, address, kHeaderLayout, tone.header.bytes.data());
    // The header has to be read first, because its switches byte decides how many partials follow.
    const uint32_t size = toneRecordSize(tone.header.u8(toneField::partialSwitches));
    uint64_t position = address + kToneHeadSize;
    // Position starts 34 bytes in, so size 182 gives one pass and 330 gives two, which keeps p
    // inside the two-element array. A skipped second partial keeps its zeros from the
    // initialisation.
    for (size_t p = 0; position - address < size && !probe.failed(); ++p, position += kPartialSize) {
        readRecordLayout(probe, position, kPartialLayout, tone.partials[p].bytes.data());
    }
    if (position - address != size) probe.fail(romMessage::recordSize);
    return tone;
}

LayeredRecord readLayeredRecord(RomProbe& probe, uint64_t address) {
    LayeredRecord layered{};
    RomCursor cursor{&probe.rom(), address};
    takeBytes(probe, cursor, layered.name);
    takeBytes(probe, cursor, layered.parameters);
    takeBytes(probe, cursor, layered.layerA);
    takeBytes(probe, cursor, layered.layerB);
    layered.lastParameter = static_cast<uint8_t>(probe.take8(cursor));
    // sizeof can stand for the image size because all members are bytes: 12 + 5 + 3 + 3 + 1 = 24,
    // with no padding.
    checkConsumed(probe, cursor, address, sizeof(LayeredRecord));
    return layered;
}

DrumSetRecord readDrumSetRecord(RomProbe& probe, uint64_t address) {
    DrumSetRecord set{};
    RomCursor cursor{&probe.rom(), address};
    for (auto& entry : set.toneEntries) {
        // Bank and word are taken in separate statements because both move the cursor and the
        // operands of | have no fixed order. Bank 0x02 and word 0x1234 give 0x12340002.
        const uint32_t bank = probe.take8(cursor);
        entry = bank | (probe.take16(cursor) << 16);
    }
    for (auto& keys : set.keyArrays) takeBytes(probe, cursor, keys);
    takeBytes(probe, cursor, set.name);
    // The image holds 128 * 3 + 7 * 128 + 12 = 1292 bytes. mapArea is not among them and stays
    // zero, so sizeof would be the wrong size here.
    checkConsumed(probe, cursor, address, kDrumSetRecordSize);
    return set;
}

WaveGroupHead readWaveGroup(RomProbe& probe, uint64_t address) {
    WaveGroupHead head{};
    RomCursor cursor{&probe.rom(), address};
    head.groupWord = static_cast<uint16_t>(probe.take16(cursor));
    takeBytes(probe, cursor, head.name);
    head.defaultSampleBank = static_cast<uint8_t>(probe.take8(cursor));
    head.spare = static_cast<uint8_t>(probe.take8(cursor));
    checkConsumed(probe, cursor, address, kWaveGroupHeadSize);
    return head;
}

KeyRange readKeyRange(RomProbe& probe, uint64_t address) {
    KeyRange range{};
    RomCursor cursor{&probe.rom(), address};
    range.topKey = static_cast<uint8_t>(probe.take8(cursor));
    range.sampleBank = static_cast<uint8_t>(probe.take8(cursor));
    range.rangeWord = static_cast<uint16_t>(probe.take16(cursor));
    range.sampleAddress = static_cast<uint16_t>(probe.take16(cursor));
    checkConsumed(probe, cursor, address, kKeyRangeSize);
    return range;
}

// Fields are taken in image order, so reordering these lines changes their meaning. The three-byte
// addresses widen to 32 bits, which makes the struct larger than the 20 bytes consumed.
SampleRecord readSampleRecord(RomProbe& probe, uint64_t address) {
    SampleRecord s{};
    RomCursor cursor{&probe.rom(), address};
    s.location = static_cast<uint8_t>(probe.take8(cursor));
    s.startAddress = probe.take24(cursor);
    s.fineTune = static_cast<uint16_t>(probe.take16(cursor));
    s.rootKey = static_cast<uint8_t>(probe.take8(cursor));
    s.loopAddress = probe.take24(cursor);
    s.sampleFlags = static_cast<uint8_t>(probe.take8(cursor));
    s.endAddress = probe.take24(cursor);
    s.loopTune = static_cast<uint16_t>(probe.take16(cursor));
    s.startOffset = static_cast<uint16_t>(probe.take16(cursor));
    s.initialAccumulator = static_cast<uint16_t>(probe.take16(cursor));
    checkConsumed(probe, cursor, address, kSampleRecordSize);
    return s;
}

ToneRecord readToneRecord(const ControlRom& rom, uint64_t address) {
    RomProbe probe(rom, RomReadForm::setUp);
    return settled(probe, readToneRecord(probe, address));
}

LayeredRecord readLayeredRecord(const ControlRom& rom, uint64_t address) {
    RomProbe probe(rom, RomReadForm::setUp);
    return settled(probe, readLayeredRecord(probe, address));
}

DrumSetRecord readDrumSetRecord(const ControlRom& rom, uint64_t address) {
    RomProbe probe(rom, RomReadForm::setUp);
    return settled(probe, readDrumSetRecord(probe, address));
}

WaveGroupHead readWaveGroup(const ControlRom& rom, uint64_t address) {
    RomProbe probe(rom, RomReadForm::setUp);
    return settled(probe, readWaveGroup(probe, address));
}

SampleRecord readSampleRecord(const ControlRom& rom, uint64_t address) {
    RomProbe probe(rom, RomReadForm::setUp);
    return settled(probe, readSampleRecord(probe, address));
}

// The default argument of checkControlRomImage calls this anew each time, so an override applies
// from the next check on.
std::span<const TableDescriptors> supportedTableDescriptors() {
    return overriddenDescriptors;
}

void overrideSupportedTableDescriptors(std::span<const TableDescriptors> descriptors) {
    overriddenDescriptors = descriptors;
}

void checkControlRomImage(const ControlRom& rom, std::span<const TableDescriptors> supported) {
    // The records are read even with nothing to compare, so an image too small to hold them is refused.
    RomProbe probe(rom, RomReadForm::setUp);
    // Offsets 7 and 3 are the last bytes of the 8-byte descriptor record and of the fourth pointer
    // record, so reading them probes the far end of both tables.
    probe.u8(probe.elementOffset(tables::tableDescriptorRecord, 0) + 7);
    probe.u8(probe.elementOffset(tables::tablePointerRecords, 3) + 3);
    probe.settle();
    if (supported.empty()) {
        // exchange lets exactly one caller see false, so the line appears once per process even
        // when checks run in parallel.
        if (!unverifiedLogged.exchange(true)) logLine("control ROM table descriptors were not verified");
        return;
    }
    // One matching set is enough; the error is raised only after the whole list has failed.
    if (std::none_of(supported.begin(), supported.end(), [&](const auto& d) { return matches(rom, d); })) {
        throw RomError(romMessage::notSupported);
    }
}

}  // namespace gs88
