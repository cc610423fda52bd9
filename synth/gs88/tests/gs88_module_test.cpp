// The SC-88Pro module's face: the size checks of the four dumps and their messages, the wave-ROM names, MIDI
// through `gs88_midi_in` and the 48 kHz output of `gs88_render`, the error escape, and a second create.

#include "synth/gs88/gs88_module.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/tests/kit/module_dumps.hpp"
#include "test_kit/signal_measures.hpp"

namespace {

using gs88::testkit::moduleRomFiles;

// Frequencies are measured on what `gs88_render` delivers, so they use this rate and not the
// synth's internal 32000 Hz.
constexpr double kOutputRate = 48000;

// Hands one message to the module per call. The status byte has to be included, since nothing is
// carried over from an earlier call.
void midi(std::initializer_list<unsigned char> bytes) {
    gs88_midi_in(bytes.begin(), static_cast<int>(bytes.size()));
}

// `frames` output frames rendered in the host's 96-frame calls.
std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    // `done` counts frames while the buffer holds two samples per frame, hence the doubled offset.
    // The last call is shortened to the frames that remain, so the buffer is never overrun.
    for (int done = 0; done < frames; done += 96) gs88_render(out.data() + 2 * done, std::min(96, frames - done));
    return out;
}

std::vector<double> leftOf(const std::vector<int16_t>& stereo) {
    std::vector<double> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
}

// Peak of the left channel in 16-bit sample units, so a threshold of 300 is a little under one
// percent of full scale.
double peakOf(const std::vector<int16_t>& stereo) {
    const std::vector<double> left = leftOf(stereo);
    return test_kit::peak(left);
}

// The module keeps its synth in global state, so it is reset before and after each test; otherwise
// a synth or a sounding note would leak into the next one.
class Gs88Module : public ::testing::Test {
protected:
    void SetUp() override { gs88_module_reset(); }
    void TearDown() override { gs88_module_reset(); }

    // Returns void because the fatal assertion needs it. If that assertion fails, it leaves this
    // function only, and the calling test carries on without a new synth.
    static void create() {
        gs88::RomFiles files = moduleRomFiles();
        const char* message = nullptr;
        ASSERT_TRUE(gs88_create(files, &message)) << message;
        EXPECT_TRUE(files.controlRom.empty() && files.waveRomA.empty() && files.waveRomC.empty())
            << "the dumps are released once the synth holds its images";
    }
};

// The sizes are checked in the order control, A, B, C, and the first wrong one gives the message.
// The accepted sizes are 1, 8, 8 and 4 MiB. Rows with two wrong dumps pin the order: with A empty
// and B one byte long, A is reported.
TEST_F(Gs88Module, TheFirstDumpOfAWrongSizeNamesTheFailure) {
    struct Case {
        const char* name;
        size_t control, a, b, c;
        const char* message;
    };
    constexpr size_t kMiB = 1048576;
    const Case cases[] = {
        {"wave ROM B one byte short", kMiB, 8 * kMiB, 8 * kMiB - 1, 4 * kMiB,
         "wave ROM B (Sample_ROM_B) is missing or has the wrong size"},
        {"no control ROM and no wave ROMs", 0, 0, 0, 0, "sc88pro_valid.bin is missing or has the wrong size"},
        {"a control ROM one byte long", kMiB + 1, 8 * kMiB, 8 * kMiB, 4 * kMiB,
         "sc88pro_valid.bin is missing or has the wrong size"},
        {"A before B", kMiB, 0, 1, 4 * kMiB, "wave ROM A (Sample_ROM_A) is missing or has the wrong size"},
        {"B before C", kMiB, 8 * kMiB, 4 * kMiB, 8 * kMiB,
         "wave ROM B (Sample_ROM_B) is missing or has the wrong size"},
        {"C the size of A", kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB,
         "wave ROM C (Sample_ROM_C) is missing or has the wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-filled buffers are enough here, because a wrong size is refused before the contents
        // matter.
        gs88::RomFiles files;
        files.controlRom.resize(c.control);
        files.waveRomA.resize(c.a);
        files.waveRomB.resize(c.b);
        files.waveRomC.resize(c.c);
        const char* message = nullptr;
        EXPECT_FALSE(gs88_create(files, &message));
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
        EXPECT_FALSE(gs88_is_active());
        EXPECT_EQ(files.waveRomA.size(), c.a) << "a refused set is left to its owner";
    }
}

// The search stops at the first marker and is case sensitive. "Sample_ROM_D Sample_ROM_A" gives -1
// because D follows the first marker, even though a valid letter comes later; a marker with
// nothing after it also gives -1.
TEST_F(Gs88Module, WaveRomsAreNamedByTheLetterAfterTheFirstMarker) {
    const std::pair<const char*, int> cases[] = {
        {"Sample_ROM_A.bin", 0},           {"sc88pro Sample_ROM_B (1).bin", 1},
        {"dump-Sample_ROM_C", 2},          {"Sample_ROM_a.bin", -1},
        {"sample_rom_A.bin", -1},          {"Sample_ROM_", -1},
        {"Sample_ROM_D Sample_ROM_A", -1}, {"Sample_ROM_BSample_ROM_C", 1},
        {"sc88pro_valid.bin", -1},
    };
    for (const auto& [name, index] : cases) EXPECT_EQ(gs88_wave_rom_index(name), index) << name;
    EXPECT_EQ(gs88_wave_rom_index(nullptr), -1);
}

TEST_F(Gs88Module, BeforeCreateTheOutputIsSilentAndMidiIsIgnored) {
    // The nonzero fill shows that silence is really written to the buffer and not just left there.
    std::vector<int16_t> out(2 * 96, 0x5555);
    gs88_render(out.data(), 96);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    // This note must be dropped, not queued: after the create there is no active voice and the
    // output is exactly zero.
    midi({0x90, 60, 100});
    EXPECT_EQ(gs88_voice_limit(), 0);
    EXPECT_EQ(gs88_active_voice_count(), 0);
    create();
    EXPECT_EQ(gs88_voice_limit(), 64);
    EXPECT_EQ(gs88_active_voice_count(), 0) << "the note sent before the synth existed";
    EXPECT_EQ(peakOf(render(4800)), 0.0);
}

TEST_F(Gs88Module, ANoteSoundsAtItsPitchAt48kHz) {
    create();
    // The key byte comes with its top bit set: data bytes are masked to 7 bits.
    midi({0x90, 0x80 | 60, 100});
    EXPECT_EQ(gs88_active_voice_count(), 1);
    // The first 100 ms are thrown away so the onset does not disturb the measurement. The next 200
    // ms hold about 100 periods of 500 Hz.
    render(4800);
    const std::vector<double> held = leftOf(render(9600));
    // The wave's own rate at the root key: 64 samples a period at 32000 Hz.
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(held, kOutputRate), 500.0, 2.5);
    EXPECT_GT(test_kit::peak(held), 300.0);
}

TEST_F(Gs88Module, MalformedAndIgnoredMessagesChangeNothing) {
    create();
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case ignored[] = {
        {"a note-on of two bytes", {0x90, 60}},
        {"a clock", {0xF8}},
        {"a running-status data byte", {60, 100}},
        {"a note-on of no bytes", {}},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        gs88_midi_in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(gs88_active_voice_count(), 0);
    }
    // A null pointer with a nonzero length has no expectation of its own; the call just has to
    // return.
    gs88_midi_in(nullptr, 3);

    // Part A01's level to 0 (40 11 19): ignored without its closing F7, heard with it.
    const std::vector<unsigned char> open = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x19, 0x00, 0x16};
    // The last byte of the SysEx above is its checksum: 0x40 + 0x11 + 0x19 + 0x00 is 0x6A, and
    // 0x80 - 0x6A is 0x16. The message is therefore valid except for the missing F7.
    midi({0x90, 60, 100});
    gs88_midi_in(open.data(), static_cast<int>(open.size()));
    // This render is discarded, so the peak below is taken from a settled note.
    render(4800);
    EXPECT_GT(peakOf(render(4800)), 300.0) << "the SysEx without F7";
    // Copying the open message and adding just the F7 leaves the terminator as the sole difference
    // between the two results.
    std::vector<unsigned char> closed = open;
    closed.push_back(0xF7);
    gs88_midi_in(closed.data(), static_cast<int>(closed.size()));
    render(4800);
    EXPECT_LT(peakOf(render(4800)), 10.0) << "the same SysEx closed";
}

TEST_F(Gs88Module, AVelocityZeroNoteOnReleasesLikeANoteOff) {
    create();
    for (const std::vector<unsigned char>& off :
         {std::vector<unsigned char>{0x80, 60, 64}, std::vector<unsigned char>{0x90, 60, 0}}) {
        SCOPED_TRACE(static_cast<int>(off[0]));
        midi({0x90, 60, 100});
        render(4800);
        gs88_midi_in(off.data(), 3);
        // One second lets the release run out. The voice has to be freed and the output exactly
        // zero, which also gives the second form a silent start on the same synth.
        render(48000);
        EXPECT_EQ(gs88_active_voice_count(), 0);
        EXPECT_EQ(peakOf(render(4800)), 0.0);
    }
}

// Three output frames at 48000 Hz correspond to two internal frames at 32000 Hz, so a request is
// rounded down to a multiple of three: 100 renders 99, 301 renders 300 and 2 renders none. The
// frames left over are filled with zeros, which the nonzero fill of the buffer makes visible.
TEST_F(Gs88Module, OnlyWholeTriplesOfFramesAreRendered) {
    create();
    midi({0x90, 60, 100});
    render(4800);
    struct Case {
        int frames;
        int rendered;
    };
    for (const Case c : {Case{100, 99}, Case{2, 0}, Case{96, 96}, Case{301, 300}}) {
        SCOPED_TRACE(c.frames);
        std::vector<int16_t> out(2 * static_cast<size_t>(c.frames), 0x5555);
        gs88_render(out.data(), c.frames);
        const auto rendered = out.begin() + 2 * c.rendered;
        // For a request of 2 frames the rendered range is empty, and `any_of` on an empty range is
        // false.
        if (c.rendered > 0) {
            EXPECT_TRUE(std::any_of(out.begin(), rendered, [](int16_t s) { return s > 300; }));
        }
        EXPECT_TRUE(std::all_of(rendered, out.end(), [](int16_t s) { return s == 0; }));
    }
}

// The message arrives as a thrown `RomError`, so reaching the line after the call is a failure. Of
// the 200 characters sent, the first 159 must survive.
TEST_F(Gs88Module, ARaisedMessageKeepsItsFirst159Characters) {
    const std::string longMessage(200, 'x');
    try {
        gs88_raise_error(longMessage.c_str());
        FAIL() << "gs88_raise_error returned";
    } catch (const gs88::RomError& failure) {
        EXPECT_EQ(std::string(failure.what()), longMessage.substr(0, 159));
    }
}

TEST_F(Gs88Module, AFailedCreateKeepsTheEarlierSynthPlaying) {
    create();
    // Kept to show that the failed create leaves the very same object active, not an equal
    // replacement.
    const gs88::Synth* first = gs88_active_synth();
    midi({0x90, 60, 100});
    render(4800);
    const gs88::testkit::ScopedTableDescriptors descriptors;
    gs88::RomFiles unsupported = moduleRomFiles();
    unsupported.controlRom = gs88::testkit::foreignControlRom();
    const char* message = nullptr;
    EXPECT_FALSE(gs88_create(unsupported, &message));
    EXPECT_STREQ(message, "control ROM is not the supported SC-88Pro image (table descriptors differ)");
    EXPECT_EQ(gs88_active_synth(), first);
    // No new note is sent: the one started before the failed create must still be sounding at its
    // pitch.
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(leftOf(render(9600)), kOutputRate), 500.0, 2.5);
}

TEST_F(Gs88Module, ASecondCreatePublishesAFreshSynth) {
    create();
    midi({0x90, 60, 100});
    render(4800);
    create();
    EXPECT_EQ(gs88_active_voice_count(), 0);
    EXPECT_EQ(gs88_voice_limit(), 64);
    EXPECT_EQ(peakOf(render(4800)), 0.0);
    // Key 72 is an octave above the earlier note, so 1000 Hz can come only from the new synth's
    // note and not from a leftover of key 60.
    midi({0x90, 72, 100});
    render(4800);
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(leftOf(render(9600)), kOutputRate), 1000.0, 5.0);
}

}  // namespace
