/*
 * Checks how a SoundFont 2 file is opened and how a bank, program, key and velocity are resolved
 * to one playable zone. Small fonts are built in memory, written out as file bytes and opened
 * through a read callback; the lookup then walks preset zones and, through them, instrument zones
 * until one yields a usable sample. Opening reports failure as a message text and success as null,
 * which the helpers here turn into an empty string. Other tests damage the bytes or the opened
 * reader's index lists, and the last ones run over fonts installed on the system and skip when
 * these are absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::gen;
using sc55test::gen_instrument;
using sc55test::gen_key_range;
using sc55test::gen_sample;
using sc55test::gen_velocity_range;
using sc55test::MemorySource;
using sc55test::Sf2File;

// The tests that use these installed files skip when the file is absent, so a passing run does not
// prove that they were read.
constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kFluidGs = "/usr/share/sounds/sf2/FluidR3_GS.sf2";
constexpr const char* kMuseScoreSf3 = "/usr/share/sounds/sf3/MuseScore_General.sf3";

// Source and reader belong to the caller, so a test can go on to look up zones after a successful
// open.
std::string openMessage(MemorySource& source, Sc55Sf2Reader& reader) {
    const char* message = sc55_sf2_open(reader, source.source());
    return message ? message : "";
}

// For tests that need just the message; the reader is dropped with its source.
std::string openMessage(const Bytes& bytes) {
    MemorySource source(bytes);
    Sc55Sf2Reader reader{};
    return openMessage(source, reader);
}

// Two samples of 100 frames each: sample 0 looped over 40..90 at 44,100 Hz, sample 1 one-shot.
Sf2File twoSampleFont() {
    Sf2File f;
    // 100 frames, a gap of 46 and another 100 frames, so sample 1 starts at 146. Tests tell the
    // two samples apart by a zone start of 0 or 146.
    f.sample_data.assign(246, 0);
    f.samples.push_back({0, 100, 40, 90, 44100, 64, -7, 1});
    // The rate 0 and recorded pitch 200 are deliberately unusable, so that zones over this sample
    // exercise the fallbacks.
    f.samples.push_back({146, 246, 150, 200, 0, 200, 0, 1});
    // The sample generator comes last because it ends a zone's generator list in the format.
    f.instruments.push_back({{{gen(54, 1), gen(48, 100), gen(51, 2), gen(52, -30), gen_sample(0)}}});
    f.instruments.push_back({{{gen_sample(1)}}});
    return f;
}

// Writes and opens the font anew for each lookup, so a test may edit the font between calls. A
// failed open is reported here and not just as a zone that was not found.
Sc55Sf2Zone zoneOf(const Sf2File& file, uint8_t key, uint8_t velocity = 100, uint16_t bank = 0, uint16_t program = 0) {
    MemorySource source(sc55test::write_sf2(file));
    Sc55Sf2Reader reader{};
    EXPECT_EQ(openMessage(source, reader), "");
    return sc55_sf2_find_zone(reader, bank, program, key, velocity);
}

TEST(Sc55Sf2Reader, ResolvesALoopedZoneWithItsPitchAndLevel) {
    Sf2File f = twoSampleFont();
    f.presets.push_back({0, 0, {{gen(51, -1), gen(52, 5), gen(48, 20), gen_instrument(0)}}});
    MemorySource source(sc55test::write_sf2(f));
    Sc55Sf2Reader reader{};
    ASSERT_EQ(openMessage(source, reader), "");
    EXPECT_EQ(reader.sample_frame_count, 246u);
    // The sample data begins 8 bytes past the tag: four for the tag itself and four for the chunk
    // size.
    EXPECT_EQ(reader.sample_data_offset, sc55test::find_tag(source.bytes(), "smpl") + 8);
    ASSERT_EQ(reader.presets.size(), 1u);
    EXPECT_EQ(reader.samples.size(), 2u);

    const Sc55Sf2Zone z = sc55_sf2_find_zone(reader, 0, 0, 60, 100);
    ASSERT_TRUE(z.found);
    EXPECT_EQ(z.start, 0);
    EXPECT_EQ(z.end, 100);
    EXPECT_TRUE(z.looped);
    EXPECT_EQ(z.loop_start, 40);
    EXPECT_EQ(z.loop_end, 90);
    EXPECT_EQ(z.root_key, 64);
    // (2 - 1) semitones, -30 + 5 cents and the sample's -7.
    EXPECT_EQ(z.tune_cents, 100 - 25 - 7);
    EXPECT_EQ(z.scale_tuning, 100);
    EXPECT_EQ(z.sample_rate, 44100u);
    // The instrument's 100 plus the preset's 20.
    EXPECT_EQ(z.attenuation, 120);
    EXPECT_EQ(z.fixed_key, kSc55Sf2NoFixedKey);
    // A missing program or bank is simply not found; the reader does not fall back to another
    // preset. Any such fallback has to be made by its caller.
    EXPECT_FALSE(sc55_sf2_find_zone(reader, 0, 1, 60, 100).found);
    EXPECT_FALSE(sc55_sf2_find_zone(reader, 1, 0, 60, 100).found);
    // Freeing empties the lists, so the reader must be opened again before another lookup.
    sc55_sf2_reader_free(reader);
    EXPECT_TRUE(reader.presets.empty());
    EXPECT_TRUE(reader.instrument_generators.empty());
}

TEST(Sc55Sf2Reader, SampleFieldsFallBackAndClamp) {
    Sf2File f = twoSampleFont();
    // Scale tuning 1500 and attenuation 2000 lie above their limits and come back as 1200 and
    // 1440.
    f.instruments[1] = {{{gen(56, 1500), gen(48, 2000), gen(46, 40), gen_sample(1)}}};
    f.presets.push_back({0, 0, {{gen_instrument(1)}}});
    const Sc55Sf2Zone z = zoneOf(f, 60);
    ASSERT_TRUE(z.found);
    // The sample header has loop points 150..200, but the zone has no loop mode, so both loop
    // fields come back as 0.
    EXPECT_FALSE(z.looped);
    EXPECT_EQ(z.loop_start, 0);
    EXPECT_EQ(z.loop_end, 0);
    EXPECT_EQ(z.root_key, 60);  // recorded pitch 200 is no key
    EXPECT_EQ(z.sample_rate, 32000u);
    EXPECT_EQ(z.scale_tuning, 1200);
    EXPECT_EQ(z.attenuation, 1440);
    EXPECT_EQ(z.fixed_key, 40);

    // The root key override 72 beats the unusable recorded pitch. A fixed key of -1 counts as
    // unset, and the negative attenuation and scale tuning are raised to 0.
    f.instruments[1] = {{{gen(58, 72), gen(46, -1), gen(48, -50), gen(56, -3), gen_sample(1)}}};
    const Sc55Sf2Zone o = zoneOf(f, 60);
    EXPECT_EQ(o.root_key, 72);
    EXPECT_EQ(o.fixed_key, kSc55Sf2NoFixedKey);
    EXPECT_EQ(o.attenuation, 0);
    EXPECT_EQ(o.scale_tuning, 0);
}

TEST(Sc55Sf2Reader, KeyAndVelocityRangesWithGlobalZones) {
    Sf2File f = twoSampleFont();
    // Instrument 0: a global zone limiting velocity to 50..127, a zone for key 36 only, then one for all keys.
    f.instruments[0] = {{{gen_velocity_range(50, 127)}, {gen_key_range(36, 36), gen_sample(0)}, {gen_sample(1)}}};
    f.presets.push_back({0, 0, {{gen_instrument(0)}}});
    // Key 36 matches both instrument zones, and the first in file order wins. Keys 35 and 37 miss
    // the narrow zone and fall through to sample 1.
    EXPECT_EQ(zoneOf(f, 36).start, 0);
    EXPECT_EQ(zoneOf(f, 35).start, 146);
    EXPECT_EQ(zoneOf(f, 37).start, 146);
    EXPECT_FALSE(zoneOf(f, 36, 49).found);  // the global zone's velocity range holds for every later zone

    // A preset global zone's key range is inherited unless a zone sets its own.
    Sf2File p = twoSampleFont();
    p.presets.push_back(
        {0, 0, {{gen_key_range(60, 70)}, {gen_instrument(0)}, {gen_key_range(10, 20), gen_instrument(1)}}});
    // Key 65 reaches instrument 0 through the inherited range 60..70. Key 15 lies outside that
    // range but inside the second zone's own 10..20, so the own range replaces the inherited one
    // and is not intersected with it. Key 40 is in neither.
    EXPECT_EQ(zoneOf(p, 65).start, 0);
    EXPECT_EQ(zoneOf(p, 15).start, 146);
    EXPECT_FALSE(zoneOf(p, 40).found);
}

TEST(Sc55Sf2Reader, ZonesOutsideTheSampleDataAreSkipped) {
    Sf2File f = twoSampleFont();
    // End moved past the data, start moved below 0, start at end: each skipped for the next zone.
    f.instruments[0] = {{{gen(1, 1000), gen_sample(0)},
                         {gen(0, -1), gen_sample(0)},
                         {gen(0, 100), gen_sample(0)},
                         {gen(12, 32767), gen_sample(0)},
                         {gen(0, 10), gen(1, -10), gen_sample(0)}}};
    f.presets.push_back({0, 0, {{gen_instrument(0)}}});
    // The ends and starts work out as end 1100 of 246 frames, start -1, start 100 equal to the
    // end, and an end 32767 x 32768 frames further on. The fifth zone, 10..90, is the first usable
    // one.
    const Sc55Sf2Zone z = zoneOf(f, 60);
    ASSERT_TRUE(z.found);
    EXPECT_EQ(z.start, 10);
    EXPECT_EQ(z.end, 90);

    // Start offsets that would overflow 32 bits: a sample header far past the data with a coarse offset that
    // brings it back into range in 32-bit arithmetic.
    Sf2File w = twoSampleFont();
    // A coarse step is 32,768 frames, so two steps add 0x10000. In 32 bits the start 0xFFFF0000
    // would wrap to 0 and the end 0xFFFF0040 to 64, which looks like a valid region; the sums need
    // a wider type.
    w.samples[0] = {0xFFFF0000u, 0xFFFF0040u, 0xFFFF0000u, 0xFFFF0040u, 32000, 60, 0, 1};
    w.instruments[0] = {{{gen(4, 2), gen(12, 2), gen_sample(0)}}};
    w.presets.push_back({0, 0, {{gen_instrument(0)}}});
    EXPECT_FALSE(zoneOf(w, 60).found);
}

TEST(Sc55Sf2Reader, LoopsMustLieInsideTheRegionAndSpanMoreThanOneFrame) {
    struct Case {
        const char* name;
        std::vector<sc55test::Sf2Gen> gens;
        bool looped;
    };
    // Sample 0 is the region 0..100 with its loop at 40..90. The offsets give a loop end of 101, a
    // region start of 41 behind the loop start, a loop 88..89 that is refused and a loop 87..89
    // that is accepted. So the loop end must exceed the loop start by at least 2. A refused loop
    // still leaves a zone that plays once.
    const Case cases[] = {
        {"sample loop", {gen(54, 1)}, true},
        {"loop with release", {gen(54, 3)}, true},
        {"mode 2 is no loop", {gen(54, 2)}, false},
        {"no sample modes", {}, false},
        {"loop end past the end", {gen(54, 1), gen(3, 11)}, false},
        {"loop start before the start", {gen(54, 1), gen(0, 41)}, false},
        {"two-frame loop", {gen(54, 1), gen(2, 48), gen(3, -1)}, false},
        {"three-frame loop", {gen(54, 1), gen(2, 47), gen(3, -1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sf2File f = twoSampleFont();
        auto gens = c.gens;
        // Appended after the case's own generators, since the sample generator has to close the
        // zone.
        gens.push_back(gen_sample(0));
        f.instruments[0] = {{gens}};
        f.presets.push_back({0, 0, {{gen_instrument(0)}}});
        EXPECT_EQ(zoneOf(f, 60).looped, c.looped);
    }
}

TEST(Sc55Sf2Reader, PresetLevelGeneratorsAddOnlyTuneAndAttenuation) {
    Sf2File f = twoSampleFont();
    f.instruments[1] = {{{gen(51, 1), gen(52, 10), gen(48, 30), gen_sample(1)}}};
    // Sample offsets, loop mode, scale tuning and root key have no effect at preset level, so the
    // region stays 146..246 and the root key the fallback 60. Just the tuning and the attenuation
    // are added to the instrument's values.
    f.presets.push_back({0,
                         0,
                         {{gen(0, 5), gen(1, -5), gen(54, 1), gen(56, 50), gen(58, 40), gen(51, 3), gen(52, -4),
                           gen(48, 70), gen_instrument(1)}}});
    const Sc55Sf2Zone z = zoneOf(f, 60);
    ASSERT_TRUE(z.found);
    EXPECT_EQ(z.start, 146);
    EXPECT_EQ(z.end, 246);
    EXPECT_FALSE(z.looped);
    EXPECT_EQ(z.scale_tuning, 100);
    EXPECT_EQ(z.root_key, 60);
    // Semitones 1 + 3 make 400 cents, and the fine tuning adds 10 - 4.
    EXPECT_EQ(z.tune_cents, 400 + 6);
    EXPECT_EQ(z.attenuation, 100);
}

TEST(Sc55Sf2Reader, RomAndCompressedSamplesAreNotPlayed) {
    // The first type has the ROM bit 0x8000 set, the second the compression bit 0x10 beside the
    // mono bit. Either makes the reader pass over the zone and take the next one, sample 1 at
    // frame 146.
    for (uint16_t type : {uint16_t(0x8001), uint16_t(0x0011)}) {
        SCOPED_TRACE(type);
        Sf2File f = twoSampleFont();
        f.samples[0].sample_type = type;
        f.instruments[0] = {{{gen_sample(0)}, {gen_sample(1)}}};
        f.presets.push_back({0, 0, {{gen_instrument(0)}}});
        EXPECT_EQ(zoneOf(f, 60).start, 146);
    }
}

TEST(Sc55Sf2Reader, IndexesPastTheirListsAreNoZones) {
    Sf2File f = twoSampleFont();
    // The font has instruments 0 and 1, so 2 is the terminal record's index and 7 lies past the
    // list. Both zones are passed over, as is the one with sample 9, and the search goes on to
    // sample 0.
    f.presets.push_back({0, 0, {{gen_instrument(7)}, {gen_instrument(2)}, {gen_instrument(0)}}});
    f.instruments[0] = {{{gen_sample(9)}, {gen_sample(0)}}};
    const Sc55Sf2Zone z = zoneOf(f, 60);
    ASSERT_TRUE(z.found);
    EXPECT_EQ(z.start, 0);

    // Instrument bags that run backwards and generator indexes past the list give empty zones.
    MemorySource source(sc55test::write_sf2(f));
    Sc55Sf2Reader reader{};
    ASSERT_EQ(openMessage(source, reader), "");
    // The lists are changed after a successful open, so the lookup itself has to check its bounds.
    // Each entry is the first zone of an instrument and the next entry its end: instrument 0 would
    // run from 3 down to 1, which must count as empty and not as a huge range.
    reader.instruments = {3, 1, 3};
    EXPECT_FALSE(sc55_sf2_find_zone(reader, 0, 0, 60, 100).found);
    reader.instruments = {0, 2, 3};
    // Zone 0 now runs from generator 50 back to 40 and zone 1 from 40 to 1000, far past the few
    // generators the font has.
    reader.instrument_zones = {50, 40, 1000, 1000};
    EXPECT_FALSE(sc55_sf2_find_zone(reader, 0, 0, 60, 100).found);
}

TEST(Sc55Sf2Reader, ManyPresetZonesOverOneSilentInstrumentStillFindTheLastZone) {
    Sf2File f = twoSampleFont();
    // Walking the 3,000 useless instrument zones again for each of the 3,000 preset zones would
    // take 9 million steps. The lookup must neither give up after a fixed number of steps nor lose
    // the valid zone at the end.
    f.instruments[0].zones.assign(3000, {gen_sample(99)});
    f.presets.push_back({0, 0, std::vector<sc55test::Sf2Zone>(3000, {gen_instrument(0)})});
    f.presets[0].zones.push_back({gen(52, 9), gen_instrument(1)});
    const Sc55Sf2Zone z = zoneOf(f, 60);
    ASSERT_TRUE(z.found);
    EXPECT_EQ(z.start, 146);
    // The 9 cents come from the last preset zone alone; nothing from the zones passed over may
    // leak into the result.
    EXPECT_EQ(z.tune_cents, 9);
}

// A font whose pdta payload is changed by `edit` before it is wrapped again.
Bytes withPdta(const std::function<void(Bytes&)>& edit) {
    Sf2File f = twoSampleFont();
    f.presets.push_back({0, 0, {{gen_instrument(0)}}});
    Bytes pdta = sc55test::pdta_payload(f);
    edit(pdta);
    // 492 bytes are the font's 246 frames of 16 bits. The payload is wrapped after the edit, so
    // the damage stays inside the preset data.
    return sc55test::sfbk_file(
        {sc55test::list_chunk("sdta", {sc55test::riff_chunk("smpl", Bytes(492, 0))}), sc55test::pdta_list(pdta)});
}

// The checked access throws when an offset is wrong, so a bad edit stops the test and does not
// write past the buffer.
void setLe16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

TEST(Sc55Sf2Reader, DamagedPresetData) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
    };
    // Skips the 8-byte chunk header: the second preset header starts at 8 + 38 = 46 bytes past the
    // tag.
    const auto record = [](Bytes& p, const char* tag, size_t i, size_t size) {
        return sc55test::find_tag(p, tag) + 8 + i * size;
    };
    // The font has one preset zone and two instrument zones, and each zone list ends with a
    // terminal record. The valid bag indexes are therefore 0..1 and 0..2, and the 2 and 3 set
    // below are one past them.
    const Case cases[] = {
        {"phdr with only its terminal record",
         [](Bytes& p) {
             const size_t at = sc55test::find_tag(p, "phdr");
             p.erase(p.begin() + std::ptrdiff_t(at + 8), p.begin() + std::ptrdiff_t(at + 8 + 38));
             // The chunk size has to shrink with the erased record, or the test would hit a wrong
             // chunk boundary and not the missing preset.
             sc55test::put_le32(p, at + 4, 38);
         }},
        {"preset bag index running backwards",
         [&](Bytes& p) {
             // The zone index sits at byte 24 of the record, after a 20-byte name, the program and
             // the bank. The preset would then start at zone 1 and end at 0.
             setLe16(p, record(p, "phdr", 0, 38) + 24, 1);
             setLe16(p, record(p, "phdr", 1, 38) + 24, 0);
         }},
        {"preset bag index at the bag count", [&](Bytes& p) { setLe16(p, record(p, "phdr", 1, 38) + 24, 2); }},
        {"instrument bag index at the bag count", [&](Bytes& p) { setLe16(p, record(p, "inst", 2, 22) + 20, 3); }},
        {"igen not a whole number of records",
         [](Bytes& p) { sc55test::put_le32(p, sc55test::find_tag(p, "igen") + 4, 23); }},
        {"sub-chunk running past the data",
         [](Bytes& p) { sc55test::put_le32(p, sc55test::find_tag(p, "shdr") + 4, 200); }},
        {"shdr missing", [](Bytes& p) { p.at(sc55test::find_tag(p, "shdr")) = 'x'; }},
        {"last sub-chunk declaring one record more than remains",
         [](Bytes& p) {
             // igen moved to the end, its size a whole number of 4-byte records but 4 bytes past the data.
             const size_t at = sc55test::find_tag(p, "igen");
             // Two bytes of the size are enough, as the list holds just a few 4-byte records.
             const size_t size = size_t(p.at(at + 4)) | size_t(p.at(at + 5)) << 8;
             const Bytes igen(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + 8 + size));
             p.erase(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + 8 + size));
             p.insert(p.end(), igen.begin(), igen.end());
             // With igen last, its size field lies size + 4 bytes before the end. Had it stayed in
             // the middle, the extra 4 bytes would run into the next sub-chunk and not past the
             // data.
             sc55test::put_le32(p, p.size() - size - 4, uint32_t(size + 4));
         }},
    };
    // The unedited payload must open, which shows that the failures below come from the edits.
    EXPECT_EQ(openMessage(withPdta([](Bytes&) {})), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openMessage(withPdta(c.edit)), "SoundFont preset data is damaged");
    }
}

TEST(Sc55Sf2Reader, FileLevelMessages) {
    using sc55test::list_chunk;
    using sc55test::riff_chunk;
    using sc55test::sfbk_file;
    Sf2File font = sc55test::one_sample_font(0, 0, sc55test::sine_frames(64, 16, 1000));
    const Bytes good = sc55test::write_sf2(font);
    const Bytes pdtaList = sc55test::pdta_list(sc55test::pdta_payload(font));
    const Bytes smpl = list_chunk("sdta", {riff_chunk("smpl", Bytes(220, 0))});
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, "not a SoundFont 2 file"});
    Bytes wrongForm = good;
    // Bytes 8 to 11 hold the form type, so this spoils the last letter of "sfbk".
    wrongForm[11] = 'x';
    cases.push_back({"not sfbk", wrongForm, "not a SoundFont 2 file"});
    Bytes longRiff = good;
    sc55test::put_le32(longRiff, 4, uint32_t(good.size() + 100));
    cases.push_back({"RIFF size past the file", longRiff, "SoundFont cut short"});
    Bytes tinyPdta = sfbk_file({smpl});
    // A list's size includes its 4-byte type, so 3 is too small to be valid; subtracting the type
    // from it would wrap in unsigned arithmetic. It shares its message with sizes over the limit,
    // while a size of exactly 4 is an empty payload and counts as damaged.
    for (uint8_t b : Bytes{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'p', 'd', 't', 'a'}) tinyPdta.push_back(b);
    sc55test::put_le32(tinyPdta, 4, uint32_t(tinyPdta.size() - 8));
    cases.push_back({"pdta size 3", tinyPdta, "SoundFont preset data too large"});
    Bytes hugePdta = good;
    // A list's size stands just before its type tag, hence the -4. The value is one byte over 64
    // MiB.
    sc55test::put_le32(hugePdta, sc55test::find_tag(hugePdta, "pdta") - 4, 0x4000001);
    cases.push_back({"pdta beyond 64 MiB", hugePdta, "SoundFont preset data too large"});
    Bytes longPdta = good;
    // 48 MiB is under the limit, so the check against the file's real length has to catch it.
    sc55test::put_le32(longPdta, sc55test::find_tag(longPdta, "pdta") - 4, 0x3000000);
    cases.push_back({"pdta past the file", longPdta, "SoundFont cut short"});
    Bytes longSmpl = good;
    sc55test::put_le32(longSmpl, sc55test::find_tag(longSmpl, "smpl") + 4, 0xFFFFFFF0u);
    cases.push_back({"smpl past its list and the file", longSmpl, "SoundFont cut short"});
    cases.push_back({"no smpl", sfbk_file({list_chunk("sdta", {riff_chunk("sm24", Bytes(8, 0))}), pdtaList}),
                     "SoundFont has no sample data"});
    // One byte holds no whole 16-bit frame, so it counts as no sample data.
    cases.push_back({"one byte of smpl", sfbk_file({list_chunk("sdta", {riff_chunk("smpl", Bytes(1, 0))}), pdtaList}),
                     "SoundFont has no sample data"});
    cases.push_back({"no pdta", sfbk_file({smpl}), "SoundFont preset data is damaged"});
    cases.push_back({"pdta of size 4", sfbk_file({smpl, list_chunk("pdta", {})}), "SoundFont preset data is damaged"});
    Sf2File sf3 = font;
    sf3.version_major = 3;
    cases.push_back({"version 3", sc55test::write_sf2(sf3), "compressed SoundFont (SF3) not supported"});
    Sf2File sf1 = font;
    sf1.version_major = 1;
    cases.push_back({"version 1", sc55test::write_sf2(sf1), "SoundFont version not supported"});
    // Unknown chunks are passed over. The junk chunk has an odd size, so the reader must also step
    // over its RIFF pad byte to find the next chunk.
    cases.push_back(
        {"skipped chunks", sfbk_file({riff_chunk("junk", Bytes(5, 1)), smpl, list_chunk("xtra", {}), pdtaList}), ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openMessage(c.file), c.message);
    }
}

TEST(Sc55Sf2Reader, ACancelledReadLooksLikeAShortFile) {
    const Bytes file = sc55test::write_sf2(sc55test::one_sample_font(0, 0, sc55test::sine_frames(64, 16, 1000)));
    // Wherever the failure falls, the message must be the same. The larger values also rely on the
    // open making that many separate reads: a reader that got by with fewer would succeed there
    // and fail this test.
    for (uint64_t failing = 1; failing < 8; ++failing) {
        SCOPED_TRACE(failing);
        MemorySource source(file);
        source.fail_from_read = failing;
        Sc55Sf2Reader reader{};
        EXPECT_EQ(openMessage(source, reader), "SoundFont cut short");
    }
}

TEST(Sc55Sf2Reader, AFileSourceReachesNoOffsetItCannotHold) {
    const std::string path = ::testing::TempDir() + "sc55_sf2_reader_small.sf2";
    {
        // The inner scope closes the stream, so the bytes are on disk before the file is opened
        // for reading.
        std::ofstream out(path, std::ios::binary);
        const Bytes b = sc55test::write_sf2(sc55test::one_sample_font(0, 0, sc55test::sine_frames(64, 16, 1000)));
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    sc55test::FileSource file(path);
    ASSERT_TRUE(file.open());
    const SoundFontSource s = file.source();
    uint8_t byte = 0;
    EXPECT_TRUE(s.read(s.user, 0, &byte, 1));
    EXPECT_EQ(byte, 'R');
    // 2^63 does not fit a signed 64-bit file offset. 2^32 below would become 0 if cut to 32 bits,
    // and the read would wrongly succeed with the file's first byte.
    EXPECT_FALSE(s.read(s.user, uint64_t(1) << 63, &byte, 1));
    EXPECT_FALSE(s.read(s.user, (uint64_t(1) << 32) + 0, &byte, 1));
    std::filesystem::remove(path);
}

// Every zone of every preset, key and a few velocities lies inside the sample data with its loop inside it.
void checkEveryZone(const char* path, size_t minimumPresets) {
    // The skip returns from this helper and not from its caller, so a test should do nothing after
    // calling it. The function returns void because the skip and the ASSERT macros require it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed (scripts/deps.sh installs it)";
    sc55test::FileSource file(path);
    ASSERT_TRUE(file.open());
    Sc55Sf2Reader reader{};
    const char* message = sc55_sf2_open(reader, file.source());
    ASSERT_EQ(message, nullptr) << message;
    EXPECT_GE(reader.presets.size(), minimumPresets);
    size_t found = 0;
    for (const Sc55Sf2Preset& preset : reader.presets) {
        for (uint32_t key = 0; key < 128; ++key) {
            for (uint8_t velocity : {1, 64, 100, 127}) {
                const Sc55Sf2Zone z = sc55_sf2_find_zone(reader, preset.bank, preset.program, uint8_t(key), velocity);
                if (!z.found) continue;
                ++found;
                // These two checks come first because they prove the end positive, which makes the
                // unsigned comparison after them valid.
                ASSERT_GE(z.start, 0);
                ASSERT_LT(z.start, z.end);
                ASSERT_LE(uint32_t(z.end), reader.sample_frame_count);
                if (z.looped) {
                    ASSERT_LE(z.start, z.loop_start);
                    // The same rule as for the small fonts: the loop end is at least 2 past its
                    // start.
                    ASSERT_LT(z.loop_start + 1, z.loop_end);
                    ASSERT_LE(z.loop_end, z.end);
                }
                ASSERT_LT(z.root_key, 128);
                ASSERT_GE(z.attenuation, 0);
                ASSERT_LE(z.attenuation, 1440);
            }
        }
    }
    // Keeps the loop from passing with hardly any zones found: of the 512 lookups per preset, more
    // than 128 must succeed on average.
    EXPECT_GT(found, reader.presets.size() * 128);
}

TEST(Sc55Sf2Reader, DebianTimGm6mbZonesLieInsideTheSampleData) {
    checkEveryZone(kTimGm6mb, 129);
}

TEST(Sc55Sf2Reader, DebianFluidGsZonesLieInsideTheSampleData) {
    checkEveryZone(kFluidGs, 33);  // the GS variation tones and the sound-effect set
}

TEST(Sc55Sf2Reader, DebianMuseScoreSf3IsRefused) {
    if (!std::filesystem::exists(kMuseScoreSf3)) GTEST_SKIP() << kMuseScoreSf3 << " is not installed";
    sc55test::FileSource file(kMuseScoreSf3);
    ASSERT_TRUE(file.open());
    Sc55Sf2Reader reader{};
    const char* message = sc55_sf2_open(reader, file.source());
    // Stops here on a null message, since the file would then have been accepted and there is no
    // text to compare.
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "compressed SoundFont (SF3) not supported");
}

}  // namespace
