/*
 * Opens a SoundFont 2 file through a read callback and answers which sample region a bank,
 * program, key and velocity would play. Opening walks the RIFF chunks, checks the version, notes
 * where the sample data lies and loads the preset data, which parsing turns into flat lists in the
 * reader. A query walks the preset's zones, follows each match to the first playing zone of its
 * instrument and merges the two into a region. Sample data is not loaded here, only located, so
 * the source must stay usable if it is to be read later. Sizes from the file are checked before
 * they are used to allocate or index.
 */
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace {

constexpr const char* kNotSoundFont = "not a SoundFont 2 file";
constexpr const char* kCutShort = "SoundFont cut short";
constexpr const char* kPresetDataTooLarge = "SoundFont preset data too large";
constexpr const char* kNoSampleData = "SoundFont has no sample data";
constexpr const char* kPresetDataDamaged = "SoundFont preset data is damaged";
constexpr const char* kCompressed = "compressed SoundFont (SF3) not supported";
constexpr const char* kVersion = "SoundFont version not supported";

constexpr uint32_t kMaxPresetData = 0x3FFFFFC;
// One step of a coarse offset generator moves an address by this many frames.
constexpr uint32_t kCoarseFrames = 32768;
constexpr uint16_t kRomSample = 0x8000;
constexpr uint16_t kCompressedSample = 0x0010;

// These are the generator numbers of the SoundFont 2 format. kLastStored sizes the arrays in
// ZoneState, so a generator added here with a higher number would not be kept.
enum Generator : uint16_t {
    kStartOffset = 0,
    kEndOffset = 1,
    kLoopStartOffset = 2,
    kLoopEndOffset = 3,
    kCoarseStartOffset = 4,
    kCoarseEndOffset = 12,
    kInstrument = 41,
    kKeyRange = 43,
    kVelocityRange = 44,
    kCoarseLoopStartOffset = 45,
    kFixedKey = 46,
    kAttenuation = 48,
    kCoarseLoopEndOffset = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kRootKey = 58,
    kLastStored = 60,
};

uint16_t le16(std::span<const uint8_t> bytes, size_t offset) {
    // A read past the end gives 0. Subtracting only after the first test keeps the check from
    // wrapping for large offsets.
    if (offset >= bytes.size() || bytes.size() - offset < 2) return 0;
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t le32(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t(le16(bytes, offset)) | uint32_t(le16(bytes, offset + 2)) << 16;
}

bool isTag(std::span<const uint8_t> bytes, size_t offset, const char* tag) {
    return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

bool readAt(const SoundFontSource& source, uint64_t offset, void* destination, uint64_t length) {
    return source.read && source.read(source.user, offset, destination, length);
}

// Whether the file reaches the last byte of a region: a size field is checked before anything is sized by it.
bool reaches(const SoundFontSource& source, uint64_t offset, uint64_t length) {
    // Reading just the final byte shows that the region exists without loading it. An empty region
    // passes without a read.
    uint8_t last = 0;
    return length == 0 || readAt(source, offset + length - 1, &last, 1);
}

// Walks the sub-chunks of the list whose header is at `list` with size `size`; `visit` (identifier, data
// offset, data size, list end) returns null to go on or a message to stop with.
template <class Visit>
const char* walkList(const SoundFontSource& source, uint64_t list, uint64_t size, Visit visit) {
    const uint64_t end = list + 8 + size;
    // Sub-chunks start 12 bytes in, after the list's tag, size and type. The sums are 64-bit, so
    // 32-bit sizes from the file cannot wrap them and walk backwards.
    for (uint64_t at = list + 12; at + 8 <= end;) {
        std::array<uint8_t, 8> header{};
        if (!readAt(source, at, header.data(), header.size())) return kCutShort;
        const uint64_t chunk = le32(header, 4);
        if (const char* message = visit(std::span<const uint8_t>(header), at + 8, chunk, end)) return message;
        // Chunks are padded to even length: one of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + chunk + (chunk & 1);
    }
    return nullptr;
}

const char* readSampleList(Sc55Sf2Reader& reader, uint64_t list, uint64_t size) {
    return walkList(reader.source, list, size,
                    [&](std::span<const uint8_t> id, uint64_t data, uint64_t length, uint64_t end) -> const char* {
                        if (!isTag(id, 0, "smpl")) return nullptr;
                        // The chunk must end within its list as well as within the file.
                        if (data + length > end || !reaches(reader.source, data, length)) return kCutShort;
                        reader.sample_data_offset = data;
                        // Frames are 16-bit, two bytes each. A 32-bit length gives at most
                        // 0x7FFFFFFF frames, which lets resolveZone store positions as int32_t.
                        reader.sample_frame_count = uint32_t(length / 2);
                        return nullptr;
                    });
}

// The "ifil" version: major 2 only; 3 is the compressed variant.
const char* checkVersion(const SoundFontSource& source, uint64_t list, uint64_t size) {
    return walkList(source, list, size,
                    [&](std::span<const uint8_t> id, uint64_t data, uint64_t length, uint64_t) -> const char* {
                        // A file without a usable version chunk is let through, since walkList
                        // then ends without a message.
                        if (!isTag(id, 0, "ifil") || length < 4) return nullptr;
                        std::array<uint8_t, 2> major{};
                        if (!readAt(source, data, major.data(), major.size())) return kCutShort;
                        const uint16_t version = le16(major, 0);
                        if (version == 2) return nullptr;
                        return version == 3 ? kCompressed : kVersion;
                    });
}

const char* readPresetData(const SoundFontSource& source, uint64_t list, uint64_t size, std::vector<uint8_t>& out) {
    // A size field of 0..3 wraps here on purpose: it cannot hold the list type and is refused as too large.
    const uint32_t payload = uint32_t(size) - 4u;
    // A size of 3 wraps to 0xFFFFFFFF and stops here, before any memory is reserved.
    if (payload > kMaxPresetData) return kPresetDataTooLarge;
    if (!reaches(source, list + 12, payload)) return kCutShort;
    out.assign(payload, 0);
    if (payload > 0 && !readAt(source, list + 12, out.data(), payload)) return kCutShort;
    return nullptr;
}

const char* walkFile(Sc55Sf2Reader& reader, std::vector<uint8_t>& presetData) {
    std::array<uint8_t, 12> head{};
    if (!readAt(reader.source, 0, head.data(), head.size()) || !isTag(head, 0, "RIFF") || !isTag(head, 8, "sfbk")) {
        return kNotSoundFont;
    }
    const uint64_t riffSize = le32(head, 4);
    // A chunk may start as long as its 8-byte header fits in the RIFF body, which ends at riffSize
    // + 8.
    for (uint64_t at = 12; at <= riffSize;) {
        std::array<uint8_t, 12> header{};
        if (!readAt(reader.source, at, header.data(), header.size())) return kCutShort;
        const uint64_t size = le32(header, 4);
        const char* message = nullptr;
        // Chunks other than these three lists are stepped over by size.
        if (isTag(header, 0, "LIST")) {
            if (isTag(header, 8, "sdta")) message = readSampleList(reader, at, size);
            if (isTag(header, 8, "pdta")) message = readPresetData(reader.source, at, size, presetData);
            if (isTag(header, 8, "INFO")) message = checkVersion(reader.source, at, size);
        }
        if (message) return message;
        at += 8 + size + (size & 1);
    }
    return nullptr;
}

struct RecordKind {
    const char* tag;
    size_t size;
};
// The enum order must match kRecordKinds, because both are used with the same index.
enum RecordTable : size_t { kPhdr, kPbag, kPgen, kInst, kIbag, kIgen, kShdr, kRecordTables };
constexpr std::array<RecordKind, kRecordTables> kRecordKinds = {
    {{"phdr", 38}, {"pbag", 4}, {"pgen", 4}, {"inst", 22}, {"ibag", 4}, {"igen", 4}, {"shdr", 46}}};

struct Records {
    std::span<const uint8_t> bytes;
    size_t size;
    size_t count() const { return bytes.size() / size; }
    // `i` must be below count(), as subspan does not check it.
    std::span<const uint8_t> at(size_t i) const { return bytes.subspan(i * size, size); }
};

// The last sub-chunk of each kind, or false when one is missing, runs past the data or holds no whole
// number of records beyond the terminal one.
bool findRecordTables(std::span<const uint8_t> data, std::array<Records, kRecordTables>& tables) {
    std::array<std::span<const uint8_t>, kRecordTables> found{};
    for (uint64_t at = 0; at + 8 <= data.size();) {
        const uint64_t size = le32(data, size_t(at) + 4);
        // The loop condition guarantees at + 8 <= data.size(), so the subtraction cannot wrap.
        if (size > data.size() - at - 8) return false;
        for (size_t k = 0; k < kRecordTables; ++k) {
            if (isTag(data, size_t(at), kRecordKinds[k].tag)) found[k] = data.subspan(size_t(at) + 8, size_t(size));
        }
        at += 8 + size + (size & 1);
    }
    for (size_t k = 0; k < kRecordTables; ++k) {
        tables[k] = {found[k], kRecordKinds[k].size};
        // Each table ends in a terminal record, so a useful one has at least two. A missing table
        // has a count of 0 and fails here as well.
        if (found[k].size() % kRecordKinds[k].size != 0 || tables[k].count() < 2) return false;
    }
    return true;
}

void appendGenerators(const Records& records, std::vector<Sc55Sf2Generator>& out) {
    for (size_t i = 0; i < records.count(); ++i) {
        // Amounts are kept signed; applyGenerators turns them back into raw words for ranges and
        // indices.
        out.push_back({le16(records.at(i), 0), int16_t(le16(records.at(i), 2))});
    }
}

void appendBags(const Records& records, std::vector<uint32_t>& out) {
    // Only a bag's first word, its first generator index, is kept. A zone's generators end where
    // the next bag's begin, so the terminal bag is kept too.
    for (size_t i = 0; i < records.count(); ++i) out.push_back(le16(records.at(i), 0));
}

Sc55Sf2Sample sampleRecord(std::span<const uint8_t> r) {
    // The first 20 bytes are the sample's name and bytes 42 and 43 its link to a partner sample;
    // neither is used.
    return {le32(r, 20), le32(r, 24), le32(r, 28), le32(r, 32), le32(r, 36), r[40], int8_t(r[41]), le16(r, 44)};
}

// The generators of one zone, as the zone walk accumulates them.
struct ZoneState {
    std::array<int16_t, kLastStored + 1> amount{};
    // Tells a generator set to 0 from an absent one, which matters where the default is not 0,
    // such as scale tuning.
    std::array<bool, kLastStored + 1> set{};
    uint8_t key_low = 0, key_high = 127, velocity_low = 0, velocity_high = 127;

    int32_t value(uint16_t n) const { return set[n] ? amount[n] : 0; }
    bool covers(uint8_t key, uint8_t velocity) const {
        return key >= key_low && key <= key_high && velocity >= velocity_low && velocity <= velocity_high;
    }
};

struct ZoneEnd {
    bool ended;      // the zone's terminal generator was reached
    uint16_t index;  // its amount: the instrument or sample it names
};

// Applies generators first .. last - 1; a range that runs backwards or past the list is empty or cut.
ZoneEnd applyGenerators(const std::vector<Sc55Sf2Generator>& generators, uint32_t first, uint32_t last,
                        uint16_t terminal, ZoneState& state) {
    // The end is capped at the list's size, and a start at or beyond it runs no step, so damaged
    // bag indices cannot read outside the list.
    const size_t end = std::min<size_t>(last, generators.size());
    for (size_t g = first; g < end; ++g) {
        const Sc55Sf2Generator& generator = generators[g];
        const uint16_t word = uint16_t(generator.amount);
        // The terminal generator closes the zone, so whatever follows it in the range is ignored.
        if (generator.number == terminal) return {true, word};
        if (generator.number == kKeyRange) {
            // A range packs its low bound in the low byte: 0x3C24 covers 36 to 60.
            state.key_low = uint8_t(word), state.key_high = uint8_t(word >> 8);
        } else if (generator.number == kVelocityRange) {
            state.velocity_low = uint8_t(word), state.velocity_high = uint8_t(word >> 8);
        } else if (generator.number <= kLastStored) {
            state.amount[generator.number] = generator.amount;
            state.set[generator.number] = true;
        }
    }
    return {false, 0};
}

// Walks zones first .. end - 1 of a bag list with the global-zone rule; `matches` (state, index) decides.
template <class Matches>
bool walkZones(const std::vector<uint32_t>& bags, const std::vector<Sc55Sf2Generator>& generators, uint32_t first,
               uint32_t end, uint16_t terminal, Matches matches) {
    ZoneState global;
    // Zone z needs the bag after it for its generator range, hence the test on z + 1.
    for (uint64_t z = first; z < end && z + 1 < bags.size(); ++z) {
        // Each zone starts from a copy of the global one, so its own generators replace the global
        // values, key and velocity ranges included, without changing them for the next zone.
        ZoneState state = global;
        const ZoneEnd zoneEnd = applyGenerators(generators, bags[z], bags[z + 1], terminal, state);
        if (!zoneEnd.ended) {
            // A zone without a terminal generator is global only when it comes first; later ones
            // are skipped.
            if (z == first) global = state;
            continue;
        }
        if (matches(state, zoneEnd.index)) return true;
    }
    return false;
}

// A sample frame index moved by a zone's fine and coarse offsets, in 64 bits so no offset can overflow it.
int64_t offsetFrame(const ZoneState& z, uint32_t base, uint16_t fine, uint16_t coarse) {
    // A base of 100 with fine offset -20 and coarse offset 1 gives 100 - 20 + 32768 = 32848. The
    // result can be negative, so callers must check it.
    return int64_t(base) + z.value(fine) + int64_t(kCoarseFrames) * z.value(coarse);
}

// The region of a matched instrument zone, or false when it does not lie inside the sample data.
bool resolveZone(const Sc55Sf2Reader& reader, const ZoneState& preset, const ZoneState& inst,
                 const Sc55Sf2Sample& sample, Sc55Sf2Zone& zone) {
    const int64_t start = offsetFrame(inst, sample.start, kStartOffset, kCoarseStartOffset);
    const int64_t end = offsetFrame(inst, sample.end, kEndOffset, kCoarseEndOffset);
    // `end` is exclusive, so it may equal the frame count but must lie after `start`.
    if (start < 0 || start >= end || end > int64_t(reader.sample_frame_count)) return false;
    zone = {};
    zone.start = int32_t(start);
    zone.end = int32_t(end);
    // Bit 0 of the sample modes asks for a loop.
    if (inst.set[kSampleModes] && (inst.amount[kSampleModes] & 1)) {
        const int64_t loopStart = offsetFrame(inst, sample.loop_start, kLoopStartOffset, kCoarseLoopStartOffset);
        const int64_t loopEnd = offsetFrame(inst, sample.loop_end, kLoopEndOffset, kCoarseLoopEndOffset);
        // A loop that leaves the region or is shorter than 2 frames is dropped, and the zone plays
        // as one-shot instead of being refused.
        if (start <= loopStart && loopEnd <= end && loopEnd - loopStart > 1) {
            zone.looped = true;
            zone.loop_start = int32_t(loopStart);
            zone.loop_end = int32_t(loopEnd);
        }
    }
    const int32_t rootKey = inst.value(kRootKey);
    if (inst.set[kRootKey] && rootKey >= 0 && rootKey < 128) {
        zone.root_key = uint8_t(rootKey);
    } else {
        // A recorded pitch above 127 names no key, so middle C stands in.
        zone.root_key = sample.recorded_pitch < 128 ? sample.recorded_pitch : uint8_t(60);
    }
    // Coarse tuning counts semitones: coarse -1, fine 30 and a correction of 5 make -100 + 30 + 5
    // = -65 cents.
    zone.tune_cents = (inst.value(kCoarseTune) + preset.value(kCoarseTune)) * 100 + inst.value(kFineTune) +
                      preset.value(kFineTune) + sample.pitch_correction;
    zone.scale_tuning =
        inst.set[kScaleTuning] ? int16_t(std::clamp<int32_t>(inst.amount[kScaleTuning], 0, 1200)) : int16_t(100);
    zone.sample_rate = sample.sample_rate != 0 ? sample.sample_rate : 32000;
    zone.attenuation = int16_t(std::clamp(inst.value(kAttenuation) + preset.value(kAttenuation), 0, 1440));
    const int32_t fixedKey = inst.value(kFixedKey);
    zone.fixed_key = inst.set[kFixedKey] && fixedKey >= 0 && fixedKey < 128 ? uint8_t(fixedKey) : kSc55Sf2NoFixedKey;
    zone.found = true;
    return true;
}

// The first zone of an instrument that plays a key and velocity. Which zone that is never depends on the
// preset zone naming the instrument, so one walk per instrument and query serves every preset zone: a preset
// of many zones over one instrument of many zones costs their sum, not their product.
struct InstrumentMatch {
    bool found;
    ZoneState state;
    uint16_t sample;
};

// Callers must make sure that index + 1 exists in `instruments`, because the next entry marks
// where this instrument's zones end.
InstrumentMatch firstPlayingZone(const Sc55Sf2Reader& reader, uint16_t index, uint8_t key, uint8_t velocity) {
    InstrumentMatch match{false, {}, 0};
    walkZones(reader.instrument_zones, reader.instrument_generators, reader.instruments[index],
              reader.instruments[index + 1u], kSampleId, [&](const ZoneState& inst, uint16_t sample) {
                  // Returning false moves on to the next zone, so one that names an unusable
                  // sample does not hide a later one that can play.
                  if (!inst.covers(key, velocity) || sample >= reader.samples.size()) return false;
                  const Sc55Sf2Sample& header = reader.samples[sample];
                  if (header.sample_type & (kRomSample | kCompressedSample)) return false;
                  Sc55Sf2Zone region{};
                  // An empty preset zone suffices for this test, as the preset cannot change
                  // whether a region lies inside the sample data. The region itself is thrown away
                  // and resolved again with the real preset zone.
                  if (!resolveZone(reader, ZoneState{}, inst, header, region)) return false;
                  match = {true, inst, sample};
                  return true;
              });
    return match;
}

}  // namespace

// Walks the file before parsing, because the preset data may come ahead of the sample data. On
// failure the reader may be partly filled.
const char* sc55_sf2_open(Sc55Sf2Reader& reader, const SoundFontSource& source) {
    reader.source = source;
    std::vector<uint8_t> presetData;
    if (const char* message = walkFile(reader, presetData)) return message;
    if (reader.sample_frame_count == 0) return kNoSampleData;
    if (presetData.empty() || !sc55_sf2_parse_pdta(reader, presetData)) return kPresetDataDamaged;
    return nullptr;
}

bool sc55_sf2_parse_pdta(Sc55Sf2Reader& reader, std::span<const uint8_t> data) {
    // Clearing first lets a reader be parsed again without mixing two files' lists.
    sc55_sf2_reader_free(reader);
    std::array<Records, kRecordTables> t{};
    if (!findRecordTables(data, t)) return false;
    for (size_t i = 0; i + 1 < t[kPhdr].count(); ++i) {
        const uint16_t bag = le16(t[kPhdr].at(i), 24);
        const uint16_t next = le16(t[kPhdr].at(i + 1), 24);
        // Zone ranges must run forwards and end inside the bag list. `next` comes from the
        // following header, which is why the loop stops before the terminal record.
        if (next < bag || next >= t[kPbag].count()) return false;
        reader.presets.push_back({le16(t[kPhdr].at(i), 20), le16(t[kPhdr].at(i), 22), bag, next});
    }
    appendBags(t[kPbag], reader.preset_zones);
    appendGenerators(t[kPgen], reader.preset_generators);
    // Unlike presets and samples, the terminal instrument is kept, since its bag index ends the
    // last real instrument's zones.
    for (size_t i = 0; i < t[kInst].count(); ++i) {
        const uint16_t bag = le16(t[kInst].at(i), 20);
        if (bag >= t[kIbag].count()) return false;
        reader.instruments.push_back(bag);
    }
    appendBags(t[kIbag], reader.instrument_zones);
    appendGenerators(t[kIgen], reader.instrument_generators);
    for (size_t i = 0; i + 1 < t[kShdr].count(); ++i) reader.samples.push_back(sampleRecord(t[kShdr].at(i)));
    return !reader.presets.empty();
}

// Returns the first region found, or one with `found` false when the preset is missing or no zone
// matches. If several presets share a bank and program, the first in the file answers.
Sc55Sf2Zone sc55_sf2_find_zone(const Sc55Sf2Reader& reader, uint16_t bank, uint16_t program, uint8_t key,
                               uint8_t velocity) {
    Sc55Sf2Zone zone{};
    const auto preset = std::find_if(reader.presets.begin(), reader.presets.end(),
                                     [&](const Sc55Sf2Preset& p) { return p.bank == bank && p.program == program; });
    if (preset == reader.presets.end()) return zone;
    std::unordered_map<uint16_t, InstrumentMatch> instruments;
    const auto instrumentMatches = [&](const ZoneState& presetZone, uint16_t index) {
        // The second test keeps the terminal instrument from being played and guarantees the
        // following entry that firstPlayingZone reads.
        if (!presetZone.covers(key, velocity) || size_t(index) + 1 >= reader.instruments.size()) return false;
        // The results hold for one key and velocity, so the map lives no longer than the query.
        auto [known, fresh] = instruments.try_emplace(index);
        if (fresh) known->second = firstPlayingZone(reader, index, key, velocity);
        const InstrumentMatch& match = known->second;
        return match.found && resolveZone(reader, presetZone, match.state, reader.samples[match.sample], zone);
    };
    walkZones(reader.preset_zones, reader.preset_generators, preset->first_zone, preset->end_zone, kInstrument,
              instrumentMatches);
    return zone;
}

// Empties the parsed lists but leaves the source, sample data offset and frame count alone.
// sc55_sf2_parse_pdta relies on that, as sc55_sf2_open has set them before the parse calls this.
void sc55_sf2_reader_free(Sc55Sf2Reader& reader) {
    reader.presets = {};
    reader.preset_zones = {};
    reader.instrument_zones = {};
    reader.preset_generators = {};
    reader.instrument_generators = {};
    reader.instruments = {};
    reader.samples = {};
}
