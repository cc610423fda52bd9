/*
 * Checks how sample frames are packed into wave banks, levelled to a wanted loudness and measured
 * again as a voice would play them. The packing tests call sc55_pack_waveform on a bank set and
 * replay the result through played(), so they judge what is heard as well as the stored offsets.
 * The placement tests go through PlacementRig, which joins an in-memory font, its reader, the
 * banks and the cache that sc55_sf2_place_region fills. The ROM tests build descriptors with
 * romSample and compare the cached loudness with sums worked out from the same frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/soundfont/sc55_sample_loudness.hpp"
#include "synth/sc55/soundfont/sc55_waveform_placement.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

namespace {

using sc55test::MemorySource;

// The first `count` values a voice plays from a placement: delta words summed from the first frame, and
// after the last frame on from the loop start.
std::vector<int32_t> played(const Sc55WaveBankSet& set, const Sc55Placement& p, size_t count) {
    // Undoes the placement's addressing: the quotient is the hardware bank, counted from the first
    // import bank, and the remainder is the word inside it. Address 17 x 0x100000 + 1000 is word
    // 1000 of set.banks[1].
    const uint32_t bank = p.address / kSc55WaveBankWords - kSc55ImportWaveBankBase;
    const std::vector<uint32_t>& words = set.banks.at(bank);
    const uint32_t first = p.address % kSc55WaveBankWords;
    const uint32_t last = first + p.end_offset;
    std::vector<int32_t> out;
    uint32_t value = 0;
    // The running value is not reset at the jump back, so the loop repeats exactly only if its
    // loop_length + 1 deltas sum to zero. That holds when the frame before the loop start has the
    // same value as the last frame; otherwise each pass would drift. The sum is unsigned so that
    // negative deltas wrap with defined behaviour.
    for (uint32_t a = first; out.size() < count; a = a == last ? last - p.loop_length : a + 1) {
        out.push_back(int32_t(value += words.at(a)));
    }
    return out;
}

Sc55WaveBankSet bankSet(uint32_t maxBanks = kSc55ImportWaveBanks) {
    return {{}, 0, maxBanks};
}

TEST(Sc55WaveformPacking, AOneShotWaveformFadesAndLoopsOverSilence) {
    Sc55WaveBankSet set = bankSet();
    const std::vector<int32_t> frames = {100, -200, 300, 4000, 5000, -6000, 7000, 800, 90, 3200};
    const Sc55Placement p = sc55_pack_waveform(set, frames, 0, false);
    ASSERT_TRUE(p.placed);
    EXPECT_EQ(p.address, 16u * 0x100000);
    // 10 frames, 32 fade steps that end on 0 at index 41, and 4 silent frames make 46 words, so
    // the last is at offset 45. A loop length of 3 spans the 4 silent frames, 42 to 45.
    EXPECT_EQ(p.end_offset, 45u);
    EXPECT_EQ(p.loop_length, 3u);
    const std::vector<int32_t> out = played(set, p, 60);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out[i], frames[i]) << i;
    EXPECT_EQ(out[10], 3100);  // 3200 x 31 / 32
    EXPECT_EQ(out[25], 1600);  // 3200 x 16 / 32
    for (size_t i = 41; i < 60; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(set.fill, 46u);
}

TEST(Sc55WaveformPacking, ALoopClosesOnItsStartAndTheFirstPassStaysTrue) {
    struct Case {
        // Of the three starts, just the loop from frame 0 is stored one frame later: it has no
        // frame in front that could carry the loop's last value, so one is added.
        const char* name;
        uint32_t loopOffset;
        uint32_t storedOffset;  // the loop start as stored
    };
    const Case cases[] = {
        {"loop from the middle", 300, 300}, {"loop from the first frame", 0, 1}, {"loop after two frames", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sc55WaveBankSet set = bankSet();
        std::vector<int32_t> frames(500);
        // The rising 7 * i term keeps the two ends of the loop apart, so a loop that was not
        // closed would show up as drift in the later passes.
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = int32_t(20000 * std::sin(0.05 * double(i)) + 7 * i);
        const Sc55Placement p = sc55_pack_waveform(set, frames, c.loopOffset, true);
        ASSERT_TRUE(p.placed);
        // For the loop from frame 0 this is 500 + (1 - 0) = 501 words, giving an end offset of 500
        // and a loop length of 499. The other two cases stay at 500 words.
        const uint32_t stored = uint32_t(frames.size()) + (c.storedOffset - c.loopOffset);
        EXPECT_EQ(p.end_offset, stored - 1);
        EXPECT_EQ(p.loop_length, stored - 1 - c.storedOffset);
        const std::vector<int32_t> out = played(set, p, 3 * stored);
        // From the loop start on, every pass plays the loop exactly.
        const size_t shift = c.storedOffset - c.loopOffset;
        for (size_t i = c.storedOffset; i < stored; ++i) ASSERT_EQ(out[i], frames[i - shift]) << i;
        for (size_t i = stored; i < out.size(); ++i) {
            // Folds a later index back into the first pass. With the loop at 300 of 500 frames, i
            // = 700 gives 200 % 200 + 300 = 300, the loop start again.
            const size_t inLoop = (i - stored) % (stored - c.storedOffset) + c.storedOffset;
            ASSERT_EQ(out[i], frames[inLoop - shift]) << i;
        }
        // The frame before the loop start equals the loop's last frame.
        EXPECT_EQ(out[c.storedOffset - 1], frames.back());
    }
}

TEST(Sc55WaveformPacking, BankLimits) {
    Sc55WaveBankSet set = bankSet(2);
    // Exactly a full bank fits and one frame more does not, because a waveform must lie within a
    // single bank.
    EXPECT_TRUE(sc55_pack_waveform(set, std::vector<int32_t>(0x100000, 5), 10, true).placed);
    EXPECT_FALSE(sc55_pack_waveform(set, std::vector<int32_t>(0x100001, 5), 10, true).placed);
    // A one-shot needs 36 words beyond its frames, so 0x100000 - 35 frames come to 0x100001 words,
    // one too many even for an empty bank.
    EXPECT_FALSE(sc55_pack_waveform(set, std::vector<int32_t>(0x100000 - 35, 5), 0, false).placed);
    const Sc55Placement second = sc55_pack_waveform(set, std::vector<int32_t>(1000, 5), 10, true);
    ASSERT_TRUE(second.placed);
    EXPECT_EQ(second.address, 17u * 0x100000);
    const Sc55Placement third = sc55_pack_waveform(set, std::vector<int32_t>(1000, 5), 10, true);
    EXPECT_EQ(third.address, 17u * 0x100000 + 1000);
    // The second bank already holds 2000 words, so these frames do not fit there, and the limit of
    // 2 forbids a third. The refusal must leave the number of banks as it was.
    EXPECT_FALSE(sc55_pack_waveform(set, std::vector<int32_t>(0x100000 - 1000, 5), 10, true).placed);
    EXPECT_EQ(set.banks.size(), 2u);
    EXPECT_EQ(set.banks[0].size(), 0x100000u);
}

// A placement cache over a font whose sample data is `frames`.
struct PlacementRig {
    // The cache keeps pointers to this object's own reader, banks and counter, so a rig must stay
    // where it was built; a copy would still point into the original. The cache is filled in the
    // body, after the members it points to exist.
    explicit PlacementRig(const std::vector<int16_t>& frames, uint32_t maxBanks = kSc55ImportWaveBanks)
        : source(sc55test::write_sf2(sc55test::one_sample_font(0, 0, frames))), banks(bankSet(maxBanks)) {
        EXPECT_EQ(sc55_sf2_open(reader, source.source()), nullptr);
        cache = {{}, &reader, &banks, &placed, false};
    }
    const Sc55Placement* place(int32_t start, int32_t end, double reference, int16_t attenuation = 0,
                               int32_t loopStart = 0, int32_t loopEnd = 0) {
        // A loop is switched on by a loopEnd above 0, and a reference of 0 leaves the gain to the
        // attenuation. The result is null when the sample data can't be read, but non-null with
        // placed false when no bank can take the region.
        Sc55Sf2Zone zone{};
        zone.start = start, zone.end = end, zone.attenuation = attenuation;
        zone.looped = loopEnd > 0, zone.loop_start = loopStart, zone.loop_end = loopEnd;
        return sc55_sf2_place_region(cache, zone, reference);
    }
    MemorySource source;
    Sc55Sf2Reader reader{};
    Sc55WaveBankSet banks;
    uint32_t placed = 0;
    Sc55PlacementCache cache{};
};

// Sums in double because the square of an 18-bit value does not fit in 32 bits. The vector must
// not be empty, since the mean divides by its size.
double rmsOf(const std::vector<int32_t>& v) {
    double sum = 0;
    for (int32_t x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

TEST(Sc55WaveformPlacement, AWaveformIsLevelledToItsReference) {
    PlacementRig rig(sc55test::sine_frames(8192, 64, 1000));
    const Sc55Placement* p = rig.place(0, 8192, 50000.0);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->placed);
    EXPECT_EQ(rig.placed, 1u);
    const std::vector<int32_t> out = played(rig.banks, *p, 4096);
    EXPECT_NEAR(rmsOf(out), 50000.0, 50.0);
    EXPECT_NEAR(p->loudness, 50000.0, 1.0);
    // The peak of a sine is the square root of 2 times its RMS, so about 70711 here. This shows
    // that the wave was scaled evenly and not clipped.
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 50000.0 * std::sqrt(2.0), 100.0);
}

TEST(Sc55WaveformPlacement, WithoutAReferenceAttenuationSetsTheGainAndThePeakCapsIt) {
    std::vector<int16_t> frames(200, 0);
    frames[10] = 1000;
    frames[20] = -1000;
    frames[100] = 1;
    PlacementRig rig(frames);
    // 8 x 10^(-60/200) = 4.0095 at 6 dB of attenuation.
    const Sc55Placement* p = rig.place(0, 30, 0.0, 60);
    ASSERT_TRUE(p && p->placed);
    const std::vector<int32_t> out = played(rig.banks, *p, 30);
    EXPECT_EQ(out[10], 4009);
    EXPECT_EQ(out[20], -4009);
    // A region whose peak is 1 can be raised to 262,136, and no further.
    const Sc55Placement* one = rig.place(95, 105, 1e9);
    ASSERT_TRUE(one && one->placed);
    // Index 5 is source frame 100, since the region begins at 95. The huge reference forces the
    // cap, and 262136 is 8 x 32767.
    EXPECT_EQ(played(rig.banks, *one, 6)[5], 262136);
    // Silence stays silent.
    const Sc55Placement* zeros = rig.place(30, 90, 40000.0);
    ASSERT_TRUE(zeros && zeros->placed);
    EXPECT_EQ(zeros->loudness, 0.0);
    // 60 frames and the 36 words after them make 96, so 100 values also cover the fade and the
    // first frames of the loop.
    for (int32_t v : played(rig.banks, *zeros, 100)) ASSERT_EQ(v, 0);
}

TEST(Sc55WaveformPlacement, ARegionIsReadAndPlacedOnce) {
    PlacementRig rig(sc55test::sine_frames(4000, 50, 3000));
    const Sc55Placement* first = rig.place(100, 900, 20000.0, 0, 200, 800);
    const uint64_t reads = rig.source.reads;
    // The second call differs just in reference and attenuation, which are not part of what
    // identifies a region. The level of the first request therefore stays, and the loudness
    // checked below is still 20000.
    const Sc55Placement* again = rig.place(100, 900, 90000.0, 500, 200, 800);
    EXPECT_EQ(first, again);
    EXPECT_EQ(rig.source.reads, reads);
    EXPECT_NEAR(again->loudness, 20000.0, 1.0);
    EXPECT_NE(rig.place(100, 900, 20000.0), first);  // unlooped is another region
    EXPECT_EQ(rig.placed, 2u);
}

TEST(Sc55WaveformPlacement, ReadFailuresAndOversizedRegions) {
    PlacementRig rig(sc55test::sine_frames(1000, 50, 3000));
    EXPECT_EQ(rig.place(900, 1100, 1.0), nullptr);  // past the sample data
    EXPECT_TRUE(rig.cache.read_failed);
    // Nothing in a later successful call is relied on to clear the flag, so it is reset by hand to
    // make the next checks meaningful.
    rig.cache.read_failed = false;

    // A region no bank can take is refused before a byte of it is read.
    const uint64_t before = rig.source.bytes_read;
    const Sc55Placement* huge = rig.place(0, 0x7FFFFFFF, 1.0);
    ASSERT_NE(huge, nullptr);
    EXPECT_FALSE(huge->placed);
    EXPECT_EQ(rig.source.bytes_read, before);
    EXPECT_FALSE(rig.cache.read_failed);
    EXPECT_TRUE(rig.banks.banks.empty());

    rig.source.fail_from_read = rig.source.reads;
    EXPECT_EQ(rig.place(0, 100, 1.0), nullptr);
    EXPECT_TRUE(rig.cache.read_failed);
}

TEST(Sc55WaveformPlacement, ABankBeyondTheLimitIsNotPlaced) {
    PlacementRig rig(sc55test::sine_frames(600000, 50, 3000), 1);
    ASSERT_TRUE(rig.place(0, 600000, 1.0)->placed);
    // Starting one frame later makes this a new region, so the cache can't answer with the first
    // one. Its 599999 frames don't fit in the 448540 words left, and a second bank is not allowed.
    const Sc55Placement* second = rig.place(1, 600000, 1.0);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->placed);
    EXPECT_EQ(rig.placed, 1u);
    EXPECT_EQ(rig.banks.banks.size(), 1u);
}

// A ROM sample descriptor: image `image`, first frame at `start`, last at start + endOffset, loop length.
Sc55Sample romSample(uint16_t id, uint32_t image, uint32_t start, uint32_t endOffset, uint32_t loopLength,
                     bool oneShot) {
    Sc55Sample s{};
    s.id = id;
    // The image number sits above a 21-bit start, so start must stay below 0x200000 and image
    // below 8 to fit the three address bytes. Image 1 with start 0x10000 gives 0x210000, stored as
    // 0x21, 0x00, 0x00.
    const uint32_t address = image << 21 | start;
    s.descriptor[1] = uint8_t(address >> 16), s.descriptor[2] = uint8_t(address >> 8);
    s.descriptor[3] = uint8_t(address);
    s.descriptor[6] = uint8_t(endOffset >> 8), s.descriptor[7] = uint8_t(endOffset);
    s.descriptor[8] = uint8_t(loopLength >> 8), s.descriptor[9] = uint8_t(loopLength);
    // Both lengths are 20 bits wide: their low 16 bits are in the descriptor, and this byte takes
    // the top four bits of the loop length in its high half and those of the end offset in its low
    // half.
    s.extension[0] = uint8_t((loopLength >> 16) << 4 | endOffset >> 16);
    s.descriptor[10] = oneShot ? 0x02 : 0x00;
    return s;
}

TEST(Sc55RomSampleLoudness, MeasuresTheFramesAsPlayed) {
    sc55test::WaveImageBuilder builder;
    const std::vector<int32_t> sine = sc55test::sine_samples(1024, 64, 100000, 8);
    builder.place(0x10000, sine);
    builder.place(0x20000, sc55test::dc_samples(100, 2048));
    const std::vector<uint8_t> empty(0x100000, 0);
    Sc55LoudnessCache cache{{}, {std::span<const uint8_t>(empty), builder.image(), empty}, {}};

    const Sc55Sample looped = romSample(1, 1, 0x10000, 1023, 1023, false);
    EXPECT_NEAR(sc55_rom_sample_loudness(cache, looped), rmsOf(sine), 1.0);
    EXPECT_NEAR(sc55_rom_sample_loudness(cache, looped), 100000 / std::sqrt(2.0), 800.0);
    // A loop length of 0 repeats the last frame up to 4096 frames.
    const Sc55Sample held = romSample(2, 1, 0x10000, 999, 0, false);
    double sum = 0;
    for (size_t i = 0; i < 1000; ++i) sum += double(sine[i]) * sine[i];
    // 1000 frames of its own leave 4096 - 1000 = 3096 repeats of the last one. The assertion that
    // follows makes sure this frame is large enough for the repeats to matter.
    sum += 3096.0 * double(sine[999]) * sine[999];
    ASSERT_GT(std::abs(sine[999]), 10000);
    EXPECT_NEAR(sc55_rom_sample_loudness(cache, held), std::sqrt(sum / 4096), 0.01);
    // A one-shot sample is measured over its own frames only.
    const Sc55Sample shot = romSample(3, 1, 0x20000, 99, 0, true);
    EXPECT_NEAR(sc55_rom_sample_loudness(cache, shot), 2048.0, 1e-9);
    // Four measurements leave three entries, because the looped sample was asked for twice under
    // the same id. The ids in these tests must differ for that reason.
    EXPECT_EQ(cache.loudness.size(), 3u);

    const Sc55Sample decoded = romSample(4, 1, 0x10000, 1023, 1000, false);
    const Sc55DecodedSample d = sc55_decode_rom_sample(cache, decoded);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.frames, sine);
    // The loop start is the end offset less the loop length: 1023 - 1000 = 23.
    EXPECT_EQ(d.loop_offset, 23u);
}

TEST(Sc55RomSampleLoudness, UndecodableSamplesAreSilent) {
    const std::vector<uint8_t> image(0x100000, 0x11);
    const std::vector<uint8_t> shortImage(0xFFFFF, 0x11);
    Sc55LoudnessCache cache{{}, {std::span<const uint8_t>(image), shortImage, image}, {}};
    EXPECT_EQ(sc55_rom_sample_loudness(cache, romSample(1, 3, 0x1000, 10, 5, false)), 0.0);    // no image 3
    EXPECT_EQ(sc55_rom_sample_loudness(cache, romSample(2, 1, 0x1000, 10, 5, false)), 0.0);    // short image
    EXPECT_EQ(sc55_rom_sample_loudness(cache, romSample(3, 0, 0x1000, 10, 11, false)), 0.0);   // loop before start
    EXPECT_FALSE(sc55_decode_rom_sample(cache, romSample(4, 0, 0xFFFF0, 0x20, 1, false)).ok);  // end wraps
    // The same start, end and loop as in the first two cases, but in a full-sized image, which
    // shows that the zeros above come from the image and not from the data.
    EXPECT_GT(sc55_rom_sample_loudness(cache, romSample(5, 2, 0x1000, 10, 5, false)), 0.0);
}

}  // namespace
