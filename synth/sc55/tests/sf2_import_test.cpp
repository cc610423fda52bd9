#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/soundfont/sc55_sf2_import.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_import_rom.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::gen;
using sc55test::gen_instrument;
using sc55test::gen_key_range;
using sc55test::gen_sample;
using sc55test::ImportRom;
using sc55test::MemorySource;
using sc55test::Sf2File;

constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct Imported {
    Sc55SoundFontImport result{};
    std::string message;
    std::unique_ptr<Sc55SoundData> data;
};

Imported importWith(const SoundFontSource& source, const ImportRom& rom, uint32_t bankLimit = 32) {
    Imported out;
    Sc55Sf2Reader reader{};
    const char* openMessage = sc55_sf2_open(reader, source);
    EXPECT_EQ(openMessage, nullptr) << openMessage;
    const char* message = nullptr;
    sc55_sf2_import(out.result, rom.blob, rom.presets, rom.rhythm, rom.wave_spans(), reader, &message, bankLimit);
    out.message = message ? message : "";
    if (out.result.ok) {
        EXPECT_TRUE(sc55_load_sound_data(out.data, out.result.sound_data));
    }
    return out;
}

Imported importFont(const Sf2File& font, const ImportRom& rom = sc55test::import_rom(sc55test::import_rom_bank())) {
    MemorySource source(sc55test::write_sf2(font));
    return importWith(source.source(), rom);
}

const Sc55SampleGroup& partialGroup(const Imported& in, uint32_t instrument, int partial = 0) {
    const Sc55Instrument* inst = sc55_instrument(*in.data, instrument);
    const Sc55Partial& p = inst->partials[size_t(partial)];
    const uint16_t id = uint16_t(p.raw[2] << 8 | p.raw[3]);
    const auto& groups = in.data->sample_bank.groups;
    const auto it = std::find_if(groups.begin(), groups.end(), [&](const Sc55SampleGroup& g) { return g.id == id; });
    EXPECT_NE(it, groups.end());
    return *it;
}

const Sc55Sample& sampleOf(const Imported& in, const Sc55SampleGroup& group, int zone) {
    const uint16_t id = sc55_zone_sample(group, zone);
    const auto& samples = in.data->sample_bank.samples;
    const auto it = std::find_if(samples.begin(), samples.end(), [&](const Sc55Sample& s) { return s.id == id; });
    EXPECT_NE(it, samples.end());
    return *it;
}

uint32_t be16(const std::array<uint8_t, 16>& d, size_t at) {
    return uint32_t(d[at] << 8 | d[at + 1]);
}

uint32_t addressOf(const Sc55Sample& s) {
    return uint32_t(s.extension[1]) << 24 | uint32_t(s.descriptor[1]) << 16 | be16(s.descriptor, 2);
}

// The values a voice plays from an imported sample (its delta words summed, looping as the descriptor says).
std::vector<int32_t> playSample(const Imported& in, const Sc55Sample& s, size_t count) {
    const uint32_t address = addressOf(s);
    const auto& bank = in.result.wave_banks.at(address / kSc55WaveBankWords - 16);
    const uint32_t first = address % kSc55WaveBankWords;
    const uint32_t last = first + (be16(s.descriptor, 6) | uint32_t(s.extension[0] & 0x0F) << 16);
    const uint32_t loop = last - (be16(s.descriptor, 8) | uint32_t(s.extension[0] >> 4) << 16);
    std::vector<int32_t> out;
    uint32_t value = 0;
    for (uint32_t a = first; out.size() < count; a = a == last ? loop : a + 1)
        out.push_back(int32_t(value += bank.at(a)));
    return out;
}

double rms(const std::vector<int32_t>& v) {
    double sum = 0;
    for (int32_t x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

// One preset per (bank, program) over one looped sine sample, each its own instrument.
Sf2File sineFont(const std::vector<std::pair<uint16_t, uint16_t>>& presets, uint32_t rate = 32000) {
    Sf2File f;
    f.sample_data = sc55test::sine_frames(2048, 32, 8000);
    f.sample_data.resize(2048 + 46, 0);
    f.samples.push_back({0, 2048, 1024, 2048, rate, 60, 0, 1});
    f.instruments.push_back({{{gen(54, 1), gen_sample(0)}}});
    for (const auto& [bank, program] : presets) f.presets.push_back({program, bank, {{gen_instrument(0)}}});
    return f;
}

TEST(Sc55Sf2Import, A44kHzZoneKeepsItsPitchInTheNewSample) {
    const Imported in = importFont(sineFont({{0, 0}}, 44100));
    ASSERT_TRUE(in.result.ok) << in.message;
    const Sc55Sample& s = sampleOf(in, partialGroup(in, 0), 0);
    // P = lround(60,000 - 12,000 x log2(44,100 / 32,000)) = 54,448.
    EXPECT_EQ(s.descriptor[11], 54);
    EXPECT_EQ(be16(s.descriptor, 12), 576u);
    EXPECT_EQ(be16(s.descriptor, 14), 1024u);
    EXPECT_EQ(s.descriptor[10] & 0x02, 0);  // looped
    EXPECT_GE(s.id, 3);                     // after the ROM samples
}

TEST(Sc55Sf2Import, WaveformsAreLevelledAgainstTheRomSamplesTheyReplace) {
    const Imported in = importFont(sineFont({{0, 0}}));
    ASSERT_TRUE(in.result.ok) << in.message;
    const Sc55SampleGroup& g = partialGroup(in, 0);
    // One zone over all keys is one run; its reference is the ROM sample at its middle key 63: the sine
    // 12 dB below the one of keys 0..59.
    EXPECT_EQ(g.zone_top_key[0], 127);
    const Sc55Sample& s = sampleOf(in, g, 0);
    const double measured = rms(playSample(in, s, 4096));
    const double reference = sc55test::kSineAmplitude / 4 / std::sqrt(2.0);
    EXPECT_NEAR(measured, reference, 0.01 * reference);
    EXPECT_EQ(s.descriptor[0], 100);  // as loud as the reference: the reference's level
    EXPECT_EQ(in.result.waveforms_placed, 1u);
    ASSERT_EQ(in.result.wave_banks.size(), 1u);
    EXPECT_EQ(in.result.wave_banks[0].size(), 2048u);  // a loop from the middle needs no extra frame
}

TEST(Sc55Sf2Import, ACappedGainLowersTheLevelBeneathTheReference) {
    // An impulse train: its peak caps the gain far below what the reference loudness asks for.
    Sf2File f = sineFont({{0, 0}});
    std::fill(f.sample_data.begin(), f.sample_data.end(), 0);
    for (size_t i = 0; i < 2048; i += 1024) f.sample_data[i] = 30000;
    const Imported in = importFont(f);
    ASSERT_TRUE(in.result.ok) << in.message;
    const Sc55Sample& s = sampleOf(in, partialGroup(in, 0), 0);
    const std::vector<int32_t> played = playSample(in, s, 4096);
    EXPECT_EQ(*std::max_element(played.begin(), played.end()), 262136);
    // Loudness ratio to the reference in level steps of ln(255/16)/64, on an attenuation of 2 per step.
    const double ratio = rms(played) / (sc55test::kSineAmplitude / 4 / std::sqrt(2.0));
    const double slope = (std::log(255.0) - std::log(16.0)) / 64.0;
    const double target = 2 * (127 - 100) + std::log(ratio) / slope;
    EXPECT_LT(ratio, 0.6);
    EXPECT_EQ(s.descriptor[0], uint8_t(127 - std::lround(target / 2)));
}

TEST(Sc55Sf2Import, KeyMapsFillGapsAndJoinTheNarrowestRuns) {
    Sf2File f = sineFont({});
    f.samples.push_back({0, 1024, 512, 1024, 32000, 60, 0, 1});
    // Zones from key 41 up only, alternating the two samples in 20 zones: 41..45, 46..50, ...
    f.instruments[0].zones.clear();
    for (int z = 0; z < 20; ++z) {
        const uint8_t low = uint8_t(41 + 4 * z), high = uint8_t(z == 19 ? 127 : 44 + 4 * z);
        f.instruments[0].zones.push_back({gen_key_range(low, high), gen(54, 1), gen_sample(uint16_t(z % 2))});
    }
    f.presets.push_back({0, 0, {{gen_instrument(0)}}});
    const Imported in = importFont(f);
    ASSERT_TRUE(in.result.ok) << in.message;
    const Sc55SampleGroup& g = partialGroup(in, 0);
    // Keys 0..40 take key 41's zone, so the first run is 0..44 (45 keys) and the last 117..127. Of the 20
    // runs, the four narrowest neighbouring pairs (4 + 4 keys) join, the first such pair each time.
    const std::array<uint8_t, 16> tops = {44, 52, 60, 68, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 127};
    EXPECT_EQ(g.zone_top_key, tops);
    // A joined pair of equal widths keeps its lower run's zone: 45..48 (sample 1) wins over 49..52 (sample 0).
    // Sample 0 is stored as 2048 frames, sample 1 as 1024.
    const std::array<int, 16> sample = {0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    for (int z = 0; z < 16; ++z) {
        SCOPED_TRACE(z);
        EXPECT_EQ(be16(sampleOf(in, g, z).descriptor, 6), sample[size_t(z)] == 0 ? 2047u : 1023u);
    }
}

TEST(Sc55Sf2Import, DrumsFallBackToTheStandardSet) {
    // Only a drum preset at bank 128 program 0: melodic instruments have nothing to take.
    const Imported in = importFont(sineFont({{128, 0}}));
    ASSERT_TRUE(in.result.ok) << in.message;
    EXPECT_EQ(in.result.instruments_converted, 11u);  // 200..209 from set 0 and 210 from program 25's set
    EXPECT_EQ(in.result.instruments_skipped, sc55test::kUsedInstruments - 11);
    EXPECT_EQ(in.result.instruments_failed, 0u);
    const Sc55SampleGroup& drum = partialGroup(in, 210);
    EXPECT_EQ(drum.zone_top_key[0], 127);
    const Sc55Sample& s = sampleOf(in, drum, 0);
    // Play key 38, the zone's root 60 at 100 cents per key from drum key 36: 38,000 - 1,000 x (36 - 60).
    EXPECT_EQ(s.descriptor[11], 62);
    EXPECT_EQ(be16(s.descriptor, 12), 1024u);
    EXPECT_EQ(partialGroup(in, 0).id, sc55test::kMelodicGroup);  // unconverted: keeps its ROM group

    const Imported none = importFont(sineFont({{5, 3}}));
    EXPECT_FALSE(none.result.ok);
    EXPECT_EQ(none.message, "SoundFont has no GS presets");
    EXPECT_TRUE(none.result.sound_data.empty());
}

TEST(Sc55Sf2Import, ACapitalToneKeepsItsBankZeroUse) {
    ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    rom.presets[8 * 128 + 3] = 4;  // a variation reaches instrument 4 again
    Sf2File f = sineFont({{0, 4}});
    f.samples.push_back({0, 1000, 500, 1000, 32000, 60, 0, 1});
    f.instruments.push_back({{{gen(54, 1), gen_sample(1)}}});
    f.presets.push_back({3, 8, {{gen_instrument(1)}}});
    f.presets.push_back({4, 8, {{gen_instrument(1)}}});
    const Imported in = importFont(f, rom);
    ASSERT_TRUE(in.result.ok) << in.message;
    EXPECT_EQ(be16(sampleOf(in, partialGroup(in, 4), 0).descriptor, 6), 2047u);  // bank 0's sample
    // Instrument 150 only has its variation use, and bank 8 program 4 exists.
    EXPECT_EQ(be16(sampleOf(in, partialGroup(in, 150), 0).descriptor, 6), 999u);
}

TEST(Sc55Sf2Import, PitchesOutOfRangeAndSilentReferences) {
    // At 1 Hz no key's pitch can be expressed: nothing converts.
    const Imported slow = importFont(sineFont({{0, 0}}, 1));
    EXPECT_EQ(slow.message, "SoundFont has no GS presets");

    // Instrument 5's second partial has only silent ROM zones; here its first one too, so that the region
    // they share is placed without a reference: level 127 and the attenuation's gain.
    ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    rom.blob.at(8 + 216 * 5 + 34) = 0;
    rom.blob.at(8 + 216 * 5 + 35) = sc55test::kSilentGroup;
    Sf2File f = sineFont({{0, 5}});
    f.instruments[0].zones[0].insert(f.instruments[0].zones[0].begin(), gen(48, 200));
    const Imported in = importFont(f, rom);
    ASSERT_TRUE(in.result.ok) << in.message;
    const Sc55Sample& s = sampleOf(in, partialGroup(in, 5, 1), 0);
    EXPECT_EQ(s.descriptor[0], 127);
    EXPECT_EQ(sampleOf(in, partialGroup(in, 5, 0), 0).descriptor[0], 127);
    const std::vector<int32_t> played = playSample(in, s, 2048);
    // 8 x 10^(-200 / 200) = 0.8 of the 8000 peak.
    EXPECT_NEAR(*std::max_element(played.begin(), played.end()), 6400, 2);
    EXPECT_EQ(in.result.instruments_converted, 1u);
}

TEST(Sc55Sf2Import, FailuresLeaveNoBlob) {
    const ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    {
        MemorySource source(sc55test::write_sf2(sineFont({{0, 0}})));
        Sc55Sf2Reader reader{};
        ASSERT_EQ(sc55_sf2_open(reader, source.source()), nullptr);
        source.fail_from_read = source.reads;
        Sc55SoundFontImport result{};
        const char* message = nullptr;
        sc55_sf2_import(result, rom.blob, rom.presets, rom.rhythm, rom.wave_spans(), reader, &message, 32);
        EXPECT_FALSE(result.ok);
        EXPECT_STREQ(message, "SoundFont sample data could not be read");
        EXPECT_TRUE(result.wave_banks.empty());
    }
    {
        Bytes broken = rom.blob;
        broken.resize(broken.size() - 1);
        ImportRom bad = rom;
        bad.blob = broken;
        EXPECT_EQ(importFont(sineFont({{0, 0}}), bad).message, "SC-55 sound data unreadable");
    }
    {
        Sc55SampleBank bank = sc55test::import_rom_bank();
        bank.samples.back().id = 0x7FFE;
        bank.groups[1].zone_sample = {};  // the drum group now plays sample 0
        EXPECT_EQ(importFont(sineFont({{0, 0}}), sc55test::import_rom(bank)).message, "too many SoundFont samples");
    }
    {
        Sc55SampleBank bank = sc55test::import_rom_bank();
        std::vector<Sc55SampleGroup> groups = bank.groups;
        groups.push_back(groups[0]);
        groups.back().id = 0xFFFE;
        Sc55SampleBank wide;
        ASSERT_TRUE(sc55_build_sample_bank(wide, groups, bank.samples));
        EXPECT_EQ(importFont(sineFont({{0, 0}}), sc55test::import_rom(wide)).message, "too many SoundFont groups");
    }
}

// Every converted group's zones play samples inside the returned banks.
void checkSamplesInsideBanks(const Imported& in) {
    const uint16_t firstNew = 3;
    for (const Sc55Sample& s : in.data->sample_bank.samples) {
        if (s.id < firstNew) continue;
        const uint32_t address = addressOf(s);
        ASSERT_GE(address, 16u * 0x100000);
        const uint32_t bank = address / 0x100000 - 16;
        ASSERT_LT(bank, in.result.wave_banks.size());
        const uint32_t end = address % 0x100000 + (be16(s.descriptor, 6) | uint32_t(s.extension[0] & 0x0F) << 16);
        ASSERT_LT(end, in.result.wave_banks[bank].size());
    }
}

TEST(Sc55Sf2Import, DebianTimGm6mbOntoTheSyntheticRomData) {
    if (!std::filesystem::exists(kTimGm6mb)) GTEST_SKIP() << kTimGm6mb << " is not installed (scripts/deps.sh)";
    const ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    sc55test::FileSource file(kTimGm6mb);
    ASSERT_TRUE(file.open());
    const Imported in = importWith(file.source(), rom);
    ASSERT_TRUE(in.result.ok) << in.message;
    // All but program 126 (Applause): its sample, root key 111 at 11,025 Hz, would have to play 129,750
    // thousandths of a semitone, above the highest pitch a sample's fine tune can express.
    EXPECT_EQ(in.result.instruments_converted, sc55test::kUsedInstruments - 1);
    EXPECT_EQ(in.result.instruments_skipped, 1u);
    EXPECT_EQ(in.result.instruments_failed, 0u);
    EXPECT_EQ(partialGroup(in, 126).id, sc55test::kMelodicGroup);
    EXPECT_GT(in.result.waveforms_placed, 100u);
    EXPECT_LE(in.result.wave_banks.size(), 32u);
    for (const auto& bank : in.result.wave_banks) EXPECT_LE(bank.size(), kSc55WaveBankWords);
    checkSamplesInsideBanks(in);
    // The piano's middle C plays a real waveform at about the loudness of the ROM sine it replaces.
    const Sc55SampleGroup& piano = partialGroup(in, 0);
    const int zone = sc55_group_zone(piano, 60);
    const double loud = rms(playSample(in, sampleOf(in, piano, zone), 4096));
    EXPECT_GT(loud, 0.2 * sc55test::kSineAmplitude / 4);

    // With a single bank the waveforms that do not fit fail their instruments, and the rest still convert.
    sc55test::FileSource again(kTimGm6mb);
    const Imported one = importWith(again.source(), rom, 1);
    ASSERT_TRUE(one.result.ok) << one.message;
    EXPECT_EQ(one.result.wave_banks.size(), 1u);
    EXPECT_GT(one.result.instruments_failed, 0u);
    EXPECT_GT(one.result.instruments_converted, 0u);
    EXPECT_EQ(one.result.instruments_converted + one.result.instruments_failed + one.result.instruments_skipped,
              sc55test::kUsedInstruments);
    checkSamplesInsideBanks(one);
}

}  // namespace
