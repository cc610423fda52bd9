/*
 * Rewrites ROM sound data so that its instruments play SoundFont regions. It lists the instruments
 * that the presets and rhythm sets reach, then finds a SoundFont zone per key for each, joins the
 * keys into at most 16 runs, places each run's waveform and points the partial at a new sample
 * group. ImportState carries the growing groups and samples, the id counters and the caches
 * through these steps. The ROM bank must be read before any conversion, as new ids follow the last
 * ROM ids, and the level tables must be loaded before a sample level is chosen. A message in
 * `stop` ends the whole import.
 */
#include "synth/sc55/soundfont/sc55_sf2_import.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "synth/sc55/sound_data/sc55_byte_reader.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"
#include "synth/sc55/soundfont/sc55_sample_loudness.hpp"
#include "synth/sc55/soundfont/sc55_waveform_placement.hpp"

namespace {

constexpr const char* kUnreadable = "SC-55 sound data unreadable";
constexpr const char* kTooManySamples = "too many SoundFont samples";
constexpr const char* kTooManyGroups = "too many SoundFont groups";
constexpr const char* kReadFailed = "SoundFont sample data could not be read";
constexpr const char* kNoGsPresets = "SoundFont has no GS presets";
constexpr const char* kDoNotFit = "SoundFont waveforms do not fit";

constexpr uint16_t kNoGroup = 0xFFFF;
constexpr uint16_t kSampleIdLimit = 0x8000;
constexpr uint16_t kDrumBank = 128;
constexpr uint8_t kZoneVelocity = 100;
constexpr uint32_t kZones = 16;
constexpr size_t kRhythmMapSize = 128;
constexpr size_t kPlayKeysOffset = 384;
constexpr uint8_t kNoPlayKey = 0x80;
constexpr uint8_t kOneShotFlag = 0x02;
// The pitch limits follow from the 16-bit fine tune that makeSample writes, 1000 * root key -
// pitch + 1024. With root key 0 it reaches 65535 at pitch -64511, and with root key 127 it reaches
// 0 at pitch 128024; anything beyond would wrap.
constexpr int64_t kLowestPitch = -64511;
constexpr int64_t kHighestPitch = 128024;
constexpr size_t kPartialOffset = 32;

enum class PartialResult { kConverted, kNotConverted, kNotPlaced };

// The state of one import: the ROM data it reads and the bank it grows.
struct ImportState {
    explicit ImportState(const Sc55Sf2Reader& r) : reader(r) {}

    // Held by reference, so the reader must outlive the import.
    const Sc55Sf2Reader& reader;
    Sc55SampleBank rom_bank;
    std::unique_ptr<Sc55SoundData> rom_data;
    std::vector<uint8_t> fixed;  // the copied fixed part, whose partials are pointed at the new groups
    std::vector<Sc55SampleGroup> groups;
    std::vector<Sc55Sample> samples;
    // The id counters are wider than the 16-bit ids, so reaching a limit can be tested before an
    // id is cut down to 16 bits.
    uint32_t next_group = 0;
    uint32_t next_sample = 0;
    double slope = 0;  // of ln amplitude per level step
    Sc55LoudnessCache loudness;
    Sc55WaveBankSet banks{};
    Sc55PlacementCache placements{};
    std::unordered_map<uint32_t, Sc55Sf2Zone> zones;  // by bank, program and key: each asked once per import
    const char* stop = nullptr;                       // set when the import must end with a message
};

// An index past the preset list gives 0xFFFF, which addUse drops as long as the instrument limit
// is not above it.
uint16_t presetAt(std::span<const uint16_t> presets, size_t index) {
    return index < presets.size() ? presets[index] : kNoGroup;
}

void addUse(std::vector<Sc55InstrumentUse>& uses, std::vector<uint16_t>& order, uint32_t number,
            Sc55InstrumentUse use) {
    // The first use wins: an instrument shared by several programs is converted once, for the
    // program that reached it first.
    if (number >= uses.size() || uses[number].used) return;
    uses[number] = use;
    order.push_back(uint16_t(number));
}

// Every instrument a GS program reaches, once, in the order bank 0, rhythm sets, banks 1..127.
std::vector<uint16_t> usedInstruments(std::span<const uint16_t> presets, std::span<const uint8_t> rhythm,
                                      uint32_t limit, std::vector<Sc55InstrumentUse>& uses) {
    uses.assign(limit, Sc55InstrumentUse{});
    std::vector<uint16_t> order;
    // Bank 0 goes first, so an instrument that a rhythm set or a variation bank also reaches is
    // treated as the bank 0 melodic one.
    for (uint32_t p = 0; p < 128; ++p) addUse(uses, order, presetAt(presets, p), {0, 0, uint8_t(p), 0, 0, true});
    for (uint32_t p = 0; p < 128; ++p) {
        const uint8_t set = sc55_read_u8(rhythm, p);
        if (set >= kSc55RhythmSets) continue;
        // The sets follow the 128-byte program map. Within a set the instrument numbers come
        // first, two bytes per key, and the play keys start at byte 384.
        const size_t base = kRhythmMapSize + set * kSc55RhythmSetSize;
        for (uint32_t key = 0; key < 128; ++key) {
            const uint8_t playKey = sc55_read_u8(rhythm, base + kPlayKeysOffset + key);
            // A play key with its top bit set marks a drum key to pass over, so its instrument
            // number is not read.
            if (playKey & kNoPlayKey) continue;
            addUse(uses, order, sc55_read_be16(rhythm, base + 2 * key),
                   {1, uint8_t(kDrumBank), uint8_t(p), uint8_t(key), playKey, true});
        }
    }
    for (uint32_t bank = 1; bank < 128; ++bank) {
        for (uint32_t p = 0; p < 128; ++p) {
            addUse(uses, order, presetAt(presets, bank * 128 + p), {0, uint8_t(bank), uint8_t(p), 0, 0, true});
        }
    }
    return order;
}

bool hasPreset(const Sc55Sf2Reader& reader, uint16_t bank, uint16_t program) {
    return std::any_of(reader.presets.begin(), reader.presets.end(),
                       [&](const Sc55Sf2Preset& p) { return p.bank == bank && p.program == program; });
}

const Sc55SampleGroup* findGroup(const Sc55SampleBank& bank, uint16_t id) {
    // The binary search relies on the bank's groups being sorted by id.
    const auto it = std::lower_bound(bank.groups.begin(), bank.groups.end(), id,
                                     [](const Sc55SampleGroup& g, uint16_t v) { return g.id < v; });
    return it != bank.groups.end() && it->id == id ? &*it : nullptr;
}

const Sc55Sample* findSample(const Sc55SampleBank& bank, uint16_t id) {
    if (id & kSc55SilentZone) return nullptr;
    const auto it = std::lower_bound(bank.samples.begin(), bank.samples.end(), id,
                                     [](const Sc55Sample& s, uint16_t v) { return s.id < v; });
    return it != bank.samples.end() && it->id == id ? &*it : nullptr;
}

// The zone's pitch in 1/1000 semitone as the sample's fine tune must express it.
int64_t zonePitch(const Sc55Sf2Zone& zone, const Sc55InstrumentUse& use) {
    // A melodic zone's pitch is its root key, lowered for a sample rate above 32000 Hz and for
    // upward tuning. Root key 60 at 64000 Hz with +50 cents gives 60000 - 12000 - 500 = 47500.
    double pitch = 1000.0 * zone.root_key;
    if (use.drum) {
        const uint8_t k = zone.fixed_key != kSc55Sf2NoFixedKey ? zone.fixed_key : use.key;
        // A drum is sounded at its play key whatever key was struck, so the distance between key
        // and root is built into the pitch. Play key 60, key 38, root key 36 and scale tuning 100
        // give 60000 - 10 * 100 * 2 = 58000, which makes play key 60 sound two semitones above the
        // root.
        pitch = 1000.0 * use.play_key - 10.0 * zone.scale_tuning * (int32_t(k) - int32_t(zone.root_key));
    }
    pitch -= 12000.0 * std::log2(zone.sample_rate / 32000.0) + 10.0 * zone.tune_cents;
    return std::lround(pitch);
}

// Besides a zone that was found, this demands a pitch that makeSample can express; a zone out of
// range is treated like a missing one and its keys borrow another.
bool pitchValid(const Sc55Sf2Zone& zone, const Sc55InstrumentUse& use) {
    if (!zone.found) return false;
    const int64_t p = zonePitch(zone, use);
    return p >= kLowestPitch && p <= kHighestPitch;
}

// `found` is left out of the comparison because keyRuns compares zones after the borrowing step,
// when all of them are valid ones.
bool sameZone(const Sc55Sf2Zone& a, const Sc55Sf2Zone& b) {
    return a.start == b.start && a.end == b.end && a.loop_start == b.loop_start && a.loop_end == b.loop_end &&
           a.looped == b.looped && a.root_key == b.root_key && a.tune_cents == b.tune_cents &&
           a.scale_tuning == b.scale_tuning && a.sample_rate == b.sample_rate && a.attenuation == b.attenuation &&
           a.fixed_key == b.fixed_key;
}

const Sc55Sf2Zone& zoneAt(ImportState& s, uint16_t bank, uint16_t program, uint8_t key) {
    // Bank, program and key get separate bits, so no two queries share an id: bank 128, program 0,
    // key 38 is 0x800026.
    const uint32_t id = uint32_t(bank) << 16 | uint32_t(program) << 8 | key;
    auto [known, fresh] = s.zones.try_emplace(id);
    // A query that finds nothing is remembered as well, so it is not repeated. The returned
    // reference stays good while the map grows, since unordered_map does not move its elements.
    if (fresh) known->second = sc55_sf2_find_zone(s.reader, bank, program, key, kZoneVelocity);
    return known->second;
}

// The zone of every key at velocity 100: a drum's one zone for all keys, a melodic zone per key.
std::array<Sc55Sf2Zone, 128> keyZones(ImportState& s, const Sc55InstrumentUse& use, uint16_t bank, uint16_t program) {
    std::array<Sc55Sf2Zone, 128> zones{};
    if (use.drum) {
        Sc55Sf2Zone zone = zoneAt(s, bank, program, use.key);
        // A drum kit without a zone for this key falls back to kit 0 for that key alone; the other
        // drum keys still use their own kit.
        if (!zone.found && program != 0) zone = zoneAt(s, bank, 0, use.key);
        zones.fill(zone);
    } else {
        for (uint32_t key = 0; key < 128; ++key) zones[key] = zoneAt(s, bank, program, uint8_t(key));
    }
    return zones;
}

// Keys without a valid zone borrow one (the first valid key's below it, else the key's just below), then
// equal neighbours join into runs. Empty when no key is valid.
std::vector<Sc55KeyRun> keyRuns(std::array<Sc55Sf2Zone, 128> zones, const Sc55InstrumentUse& use) {
    std::array<bool, 128> valid{};
    int firstValid = -1;
    for (int key = 0; key < 128; ++key) {
        valid[size_t(key)] = pitchValid(zones[size_t(key)], use);
        if (valid[size_t(key)] && firstValid < 0) firstValid = key;
    }
    if (firstValid < 0) return {};
    for (int key = 0; key < 128; ++key) {
        // Going upwards matters: the key below has already been checked or filled in. If only keys
        // 40 to 50 are valid, keys 0 to 39 take the zone of key 40, and 51 to 127 all end up with
        // that of key 50.
        if (!valid[size_t(key)]) zones[size_t(key)] = zones[size_t(key < firstValid ? firstValid : key - 1)];
    }
    std::vector<Sc55KeyRun> runs;
    for (uint32_t key = 0; key < 128; ++key) {
        // The runs cover keys 0 to 127 without a gap. A drum, whose keys all share one zone, gives
        // a single run.
        if (!runs.empty() && sameZone(runs.back().zone, zones[key])) {
            runs.back().high_key = uint8_t(key);
        } else {
            runs.push_back({uint8_t(key), uint8_t(key), zones[key]});
        }
    }
    return runs;
}

// Joins the neighbouring pair of narrowest joint span until 16 runs remain; the wider run's zone stays.
void joinRuns(std::vector<Sc55KeyRun>& runs) {
    while (runs.size() > kZones) {
        size_t best = 0;
        // The joint span reaches from the first run's low key to the second run's high key. For
        // runs 0-59, 60-61 and 62-63 the spans are 63 - 60 = 3 for the last pair and 61 for the
        // first, so the last pair joins. On a tie the lower pair is taken.
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            if (runs[i + 1].high_key - runs[i].low_key < runs[best + 1].high_key - runs[best].low_key) best = i;
        }
        Sc55KeyRun& a = runs[best];
        const Sc55KeyRun& b = runs[best + 1];
        // The widths are compared before `a` is stretched, and `b` is read for the last time
        // before the erase invalidates it. Runs of equal width keep the lower one's zone.
        if (b.high_key - b.low_key > a.high_key - a.low_key) a.zone = b.zone;
        a.high_key = b.high_key;
        runs.erase(runs.begin() + std::ptrdiff_t(best + 1));
    }
}

// The ROM sample a run replaces: its zone at the run's middle (a drum's play key), low, high or key 60,
// else the group's first existing zone sample.
const Sc55Sample* referenceSample(const ImportState& s, const Sc55SampleGroup& group, const Sc55KeyRun& run,
                                  const Sc55InstrumentUse& use) {
    // A drum's group is sounded at the play key, so that key, and not the run's middle, tells
    // which ROM sample was heard.
    const uint8_t middle = use.drum ? use.play_key : uint8_t((run.low_key + run.high_key) / 2);
    for (uint8_t key : {middle, run.low_key, run.high_key, uint8_t(60)}) {
        const Sc55GroupSample found = sc55_find_group_sample(s.rom_bank, group.id, key);
        if (!found.found) continue;
        if (const Sc55Sample* sample = findSample(s.rom_bank, found.sample_id)) return sample;
    }
    for (int z = 0; z < int(kZones); ++z) {
        if (const Sc55Sample* sample = findSample(s.rom_bank, sc55_zone_sample(group, z))) return sample;
    }
    return nullptr;
}

// The level whose attenuation comes closest to the reference's, moved by the loudness difference.
uint8_t sampleLevel(const ImportState& s, const Sc55Sample* reference, double referenceLoudness, double loudness) {
    // Without an audible reference there is nothing to match, so the sample gets the highest
    // level.
    if (!reference || referenceLoudness <= 0) return 127;
    const auto& curve = s.rom_data->tables.attenuation_curve;
    const uint8_t r = reference->descriptor[0] & 0x7F;
    const bool slopeUsable = std::isfinite(s.slope) && s.slope != 0;
    // The natural log of the loudness ratio divided by the slope turns the difference into level
    // steps. With a slope of 0.02, a waveform twice as loud as its reference moves the target by
    // 0.693 / 0.02, about 34.7 steps. A silent waveform or an unusable slope leaves the target at
    // the reference's own attenuation.
    const double d = loudness > 0 && slopeUsable ? std::log(loudness / referenceLoudness) / s.slope : 0.0;
    const double target = curve[r] + d;
    // Starting from the reference level and replacing it only for a strictly closer one returns
    // that same level when the loudness is equal, even if the curve has repeated values. Level 0
    // is chosen only if the reference already has it.
    uint8_t best = r;
    for (uint8_t k = 1; k < 128; ++k) {
        if (std::abs(curve[k] - target) < std::abs(curve[best] - target)) best = k;
    }
    return best;
}

void putBe16(std::array<uint8_t, 16>& d, size_t offset, uint32_t value) {
    d[offset] = uint8_t(value >> 8);
    d[offset + 1] = uint8_t(value);
}

Sc55Sample makeSample(uint16_t id, uint8_t level, const Sc55Placement& placement, const Sc55Sample* reference,
                      const Sc55Sf2Zone& zone, int64_t pitch) {
    // Rounds to the nearest semitone. The added 128500 keeps the dividend positive, because
    // integer division would round negative values the other way; the two outer cases clamp to
    // keys 0 and 127. Pitch 47500 gives 176000 / 1000 - 128 = 48.
    const int64_t rootKey = pitch < -500 ? 0 : pitch >= 127500 ? 127 : (pitch + 128500) / 1000 - 128;
    Sc55Sample sample{};
    sample.id = id;
    std::array<uint8_t, 16>& d = sample.descriptor;
    d[0] = level;
    d[1] = uint8_t(placement.address >> 16);
    d[2] = uint8_t(placement.address >> 8);
    d[3] = uint8_t(placement.address);
    putBe16(d, 6, placement.end_offset);
    putBe16(d, 8, placement.loop_length);
    // Only the loop behaviour comes from the SoundFont zone; the upper six flag bits are inherited
    // from the ROM sample being replaced, or are 0 without one.
    d[10] = uint8_t((reference ? reference->descriptor[10] & 0xFC : 0) | (zone.looped ? 0 : kOneShotFlag));
    d[11] = uint8_t(rootKey);
    // 1024 stands for no offset. Pitch 47500 with root key 48 stores 48000 - 47500 + 1024 = 1524.
    putBe16(d, 12, uint32_t(1000 * rootKey - pitch + 1024));
    putBe16(d, 14, 1024);
    // The bits that do not fit the 16-bit fields go here, end offset in the low nibble and loop
    // length in the high one, as sc55_decode_rom_sample unpacks them. An end offset of 0x12345
    // stores 0x2345 in the descriptor and 1 in the low nibble.
    sample.extension = {uint8_t((placement.loop_length >> 16 & 0x0F) << 4 | (placement.end_offset >> 16 & 0x0F)),
                        uint8_t(placement.address >> 24)};
    return sample;
}

// Builds one sample group for a partial and redirects the partial to it. The group is added and
// the id in `fixed` patched only after all 16 zones are filled, so a partial given up halfway
// still names its ROM group.
PartialResult convertPartial(ImportState& s, const Sc55InstrumentUse& use, uint16_t bank, uint16_t program,
                             const Sc55SampleGroup& romGroup, size_t idOffset) {
    std::vector<Sc55KeyRun> runs = keyRuns(keyZones(s, use, bank, program), use);
    if (runs.empty()) return PartialResult::kNotConverted;
    joinRuns(runs);
    // The id 0xFFFF means no group, so it must never be handed out.
    if (s.next_group >= kNoGroup) {
        s.stop = kTooManyGroups;
        return PartialResult::kNotConverted;
    }
    Sc55SampleGroup group{};
    group.id = uint16_t(s.next_group);
    group.parameters = romGroup.parameters;
    for (uint32_t z = 0; z < kZones; ++z) {
        // Unused zones repeat the last real one up to key 127. Zone 0 never gets here because
        // `runs` is not empty, so looking back one zone stays inside the array.
        if (z >= runs.size()) {
            group.zone_top_key[z] = 127;
            group.zone_sample[2 * z] = group.zone_sample[2 * z - 2];
            group.zone_sample[2 * z + 1] = group.zone_sample[2 * z - 1];
            continue;
        }
        const Sc55KeyRun& run = runs[z];
        const Sc55Sample* reference = referenceSample(s, romGroup, run, use);
        const double referenceLoudness = reference ? sc55_rom_sample_loudness(s.loudness, *reference) : 0.0;
        const Sc55Placement* placement = sc55_sf2_place_region(s.placements, run.zone, referenceLoudness);
        // No placement at all counts as not converted, while a region that was not placed is
        // reported separately, so that the caller can count the instrument as failed instead of
        // skipped.
        if (!placement) return PartialResult::kNotConverted;
        if (!placement->placed) return PartialResult::kNotPlaced;
        if (s.next_sample >= kSampleIdLimit) {
            s.stop = kTooManySamples;
            return PartialResult::kNotConverted;
        }
        const uint16_t id = uint16_t(s.next_sample);
        const uint8_t level = sampleLevel(s, reference, referenceLoudness, placement->loudness);
        // Each run holds a zone that passed pitchValid, so the pitch is within the range that
        // makeSample needs.
        s.samples.push_back(makeSample(id, level, *placement, reference, run.zone, zonePitch(run.zone, use)));
        group.zone_top_key[z] = run.high_key;
        group.zone_sample[2 * z] = uint8_t(id >> 8);
        group.zone_sample[2 * z + 1] = uint8_t(id);
        // The next id must stay below the limit too; the earlier test covers a ROM bank that
        // already ends at it.
        if (++s.next_sample >= kSampleIdLimit) {
            s.stop = kTooManySamples;
            return PartialResult::kNotConverted;
        }
    }
    s.groups.push_back(group);
    s.fixed[idOffset] = uint8_t(group.id >> 8);
    s.fixed[idOffset + 1] = uint8_t(group.id);
    if (++s.next_group >= kNoGroup) s.stop = kTooManyGroups;
    return PartialResult::kConverted;
}

struct Counters {
    uint32_t converted, skipped, failed;
};

// Converts up to two partials of one instrument and counts the instrument once, whatever becomes
// of each partial.
void convertInstrument(ImportState& s, uint16_t number, const Sc55InstrumentUse& use, uint64_t extraOffset,
                       Counters& counters) {
    uint16_t bank = use.bank, program = use.program;
    // A SoundFont without the wanted preset falls back to the same program in bank 0, or to kit 0
    // of bank 128 for a drum. If that is missing too, the instrument keeps its ROM samples.
    if (!hasPreset(s.reader, bank, program)) {
        bank = use.drum ? kDrumBank : 0;
        program = use.drum ? 0 : use.program;
    }
    if (s.reader.presets.empty() || !hasPreset(s.reader, bank, program)) {
        ++counters.skipped;
        return;
    }
    // Instrument records lie in two places: numbers below kSc55RomInstruments in the main section,
    // later ones from the extra section's start, counted from 0 again.
    const uint64_t record = number < kSc55RomInstruments
                                ? kSc55InstrumentSectionOffset + uint64_t(kSc55InstrumentRecordSize) * number
                                : extraOffset + uint64_t(kSc55InstrumentRecordSize) * (number - kSc55RomInstruments);
    bool converted = false, notPlaced = false;
    for (size_t k = 0; k < 2 && !s.stop; ++k) {
        const size_t idOffset = size_t(record + kPartialOffset + kSc55PartialBlockSize * k + 2);
        const uint16_t groupId = sc55_read_be16(s.fixed, idOffset);
        const Sc55SampleGroup* romGroup = groupId != kNoGroup ? findGroup(s.rom_bank, groupId) : nullptr;
        // A partial without a group, or whose group the ROM bank lacks, stays untouched.
        if (!romGroup) continue;
        const PartialResult result = convertPartial(s, use, bank, program, *romGroup, idOffset);
        // One converted partial is enough to count the instrument as converted, even if the other
        // could not be placed.
        converted |= result == PartialResult::kConverted;
        notPlaced |= result == PartialResult::kNotPlaced;
        // A read error would affect later regions as well, so it ends the import instead of
        // counting as a miss.
        if (s.placements.read_failed) s.stop = kReadFailed;
    }
    if (converted) {
        ++counters.converted;
    } else if (notPlaced) {
        ++counters.failed;
    } else {
        ++counters.skipped;
    }
}

const char* importInto(Sc55SoundFontImport& result, ImportState& s, std::span<const uint8_t> blob,
                       std::span<const uint16_t> presets, std::span<const uint8_t> rhythm) {
    const Sc55SoundDataLayout layout = sc55_parse_sound_data_header(blob);
    if (!layout.ok || !sc55_read_sample_bank(s.rom_bank, blob.subspan(size_t(layout.sample_bank_offset)))) {
        return kUnreadable;
    }
    std::vector<Sc55InstrumentUse> uses;
    // Extra instruments are accepted for a version 15 blob alone; for others the lower limit makes
    // addUse drop their numbers.
    const uint32_t limit = layout.version == 15 ? kSc55RomInstruments + kSc55ExtraInstruments : kSc55RomInstruments;
    const std::vector<uint16_t> order = usedInstruments(presets, rhythm, limit, uses);
    // Everything ahead of the sample bank is copied unchanged and patched in place. The bank comes
    // last, so a rebuilt one of another size can be appended without moving any offset in this
    // part.
    s.fixed.assign(blob.begin(), blob.begin() + std::ptrdiff_t(layout.sample_bank_offset));
    s.groups = s.rom_bank.groups;
    s.samples = s.rom_bank.samples;
    // New ids continue after the highest ROM id, which keeps both lists in ascending order and
    // lets unconverted instruments go on using their ROM groups.
    s.next_group = s.groups.back().id + 1u;
    s.next_sample = s.samples.empty() ? 0 : s.samples.back().id + 1u;
    if (!sc55_load_sound_data(s.rom_data, blob) || !s.rom_data->tables.level_curves_present) return kUnreadable;
    const auto& amplitude = s.rom_data->tables.amplitude_curve;
    // The slope is averaged over the 64 entries from 191 to 255, in natural log units to match
    // sampleLevel.
    s.slope = (std::log(double(amplitude[255])) - std::log(double(amplitude[191]))) / 64.0;

    Counters counters{};
    for (uint16_t number : order) {
        convertInstrument(s, number, uses[number], layout.extra_offset, counters);
        if (s.stop) return s.stop;
    }
    result.instruments_converted = counters.converted;
    result.instruments_skipped = counters.skipped;
    result.instruments_failed = counters.failed;
    if (counters.converted == 0) return kNoGsPresets;
    Sc55SampleBank bank;
    // The lists are moved out here, so the state cannot be used for further conversions
    // afterwards.
    if (!sc55_build_sample_bank(bank, std::move(s.groups), std::move(s.samples))) return kDoNotFit;
    const std::vector<uint8_t> bankBlob = sc55_write_sample_bank(bank);
    result.sound_data = std::move(s.fixed);
    result.sound_data.insert(result.sound_data.end(), bankBlob.begin(), bankBlob.end());
    result.wave_banks = std::move(s.banks.banks);
    return nullptr;
}

}  // namespace

void sc55_sf2_import(Sc55SoundFontImport& result, std::span<const uint8_t> rom_blob,
                     std::span<const uint16_t> melodic_presets, std::span<const uint8_t> rhythm_block,
                     const std::array<std::span<const uint8_t>, 3>& wave_roms, const Sc55Sf2Reader& reader,
                     const char** message, uint32_t wave_bank_limit) {
    result = {};
    auto state = std::make_unique<ImportState>(reader);
    state->loudness.images = wave_roms;
    state->banks.max_banks = wave_bank_limit;
    // The placement cache keeps pointers to the wave banks in `state` and to the counter in
    // `result`, so both must stay where they are until the import returns, and `result` has to be
    // cleared before this line.
    state->placements = {{}, &reader, &state->banks, &result.waveforms_placed, false};
    const char* failure = importInto(result, *state, rom_blob, melodic_presets, rhythm_block);
    if (message) *message = failure;
    result.ok = failure == nullptr;
    if (!result.ok) {
        // Partial output is dropped on failure, while counters already written remain for the
        // caller.
        result.sound_data = {};
        result.wave_banks = {};
    }
}
