// The module's face: set-up from the five ROM images and from a SoundFont with the fallback to the ROM data,
// the synth's own checks, and what sc55_render writes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/module/sc55_module.hpp"
#include "synth/sc55/module/sc55_synth_build.hpp"
#include "synth/sc55/sound_data/sc55_wave_unscramble.hpp"
#include "synth/sc55/tests/kit/sc55_module_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace {

using sc55test::ModuleRoms;

constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

const ModuleRoms& moduleRoms() {
    static const ModuleRoms roms = sc55test::build_module_roms();
    return roms;
}

// Gives each test an empty module. The module's state is global, so constructor and destructor
// both reset it; accepted_ is set up before the first reset and, as a member, torn down after the
// last, so it holds for the whole test. A successful create may set error_ too, when a SoundFont
// failed and the ROM data took over.
class Sc55Module : public testing::Test {
protected:
    Sc55Module() : accepted_(moduleRoms()) { sc55_module_reset(); }
    ~Sc55Module() override {
        // The notice is global as well; a callback left installed could be called during later
        // tests.
        sc55_set_failure_notice(nullptr);
        sc55_module_reset();
    }

    bool create(const SoundFontSource* source = nullptr) {
        Sc55RomSet set = sc55test::module_rom_set(moduleRoms());
        return sc55_create(set, &error_, source);
    }

    // The buffer is prefilled with a nonzero value, so a zero in the result was written by
    // sc55_render and is not left over. `frames` counts stereo frames of two samples.
    std::vector<int16_t> render(int32_t frames, int16_t fill = 0x1234) {
        std::vector<int16_t> out(size_t(2 * frames), fill);
        sc55_render(out.data(), frames);
        return out;
    }

    const char* error_ = nullptr;

private:
    sc55test::ModuleRomsAccepted accepted_;
};

bool allZero(const std::vector<int16_t>& samples, size_t from = 0) {
    return std::all_of(samples.begin() + std::ptrdiff_t(from), samples.end(), [](int16_t s) { return s == 0; });
}

TEST_F(Sc55Module, CreateNeedsAllFiveImages) {
    for (uint32_t missing = 0; missing < kSc55RomSlots; ++missing) {
        SCOPED_TRACE(missing);
        std::initializer_list<uint32_t> all = {0, 1, 2, 3, 4};
        std::vector<uint32_t> slots(all);
        slots.erase(slots.begin() + missing);
        Sc55RomSet set;
        for (uint32_t slot : slots) set.slots[slot] = moduleRoms().images[slot];
        EXPECT_FALSE(sc55_create(set, &error_, nullptr));
        EXPECT_STREQ(error_, kSc55RomsNotFoundMessage);
        // This is the first slot filled: slot 1 when 0 is missing, otherwise slot 0.
        EXPECT_FALSE(set.slots[slots[0]].empty()) << "a refused set keeps its images";
        EXPECT_FALSE(sc55_has_sound_data());
        EXPECT_FALSE(sc55_is_active());
    }
    EXPECT_TRUE(allZero(render(96)));
}

TEST_F(Sc55Module, CreateBuildsFromTheRomDataAndKeepsIt) {
    ASSERT_TRUE(create()) << error_;
    EXPECT_TRUE(sc55_has_sound_data());
    EXPECT_TRUE(sc55_is_active());
    EXPECT_EQ(sc55_soundfont_error(), nullptr);
    Sc55ImportStatus status{};
    sc55_import_status(&status);
    EXPECT_EQ(status.soundfont_used, 0);
    EXPECT_EQ(
        status.instruments_converted + status.instruments_skipped + status.instruments_failed + status.waveforms_placed,
        0u);
    Sc55Synth* synth = sc55_active_synth();
    EXPECT_EQ(synth->generator->voice_limit, kSc55DefaultVoiceLimit);
    EXPECT_EQ(synth->generator->wave_banks.size(), 3u);

    // A second create while a synth lives leaves the set alone.
    Sc55RomSet set = sc55test::module_rom_set(moduleRoms());
    EXPECT_TRUE(sc55_create(set, &error_, nullptr));
    EXPECT_FALSE(set.slots[kSc55ControlRom].empty());
    EXPECT_EQ(sc55_active_synth(), synth);

    // A rebuild replaces the synth from the kept data, with no ROM set at hand.
    ASSERT_TRUE(sc55_rebuild(nullptr, &error_)) << error_;
    EXPECT_TRUE(sc55_is_active());
}

TEST_F(Sc55Module, AFailedImportLeavesNoSoundData) {
    Sc55RomSet set = sc55test::module_rom_set(moduleRoms());
    {
        // The override ends with the block, so the rebuild below fails for lack of kept data and
        // not because of a digest.
        sc55test::DigestOverride other(std::vector<uint8_t>{1, 2, 3});
        EXPECT_FALSE(sc55_create(set, &error_, nullptr));
    }
    EXPECT_STREQ(error_, "Generated native sound data failed verification");
    EXPECT_FALSE(sc55_has_sound_data());
    EXPECT_FALSE(sc55_rebuild(nullptr, &error_));
}

TEST_F(Sc55Module, TheSynthChecksItsWavesAndVoiceLimit) {
    std::array<std::vector<uint8_t>, 3> waves;
    for (uint32_t k = 0; k < 3; ++k) waves[k] = sc55_unscramble_wave_rom(moduleRoms().images[kSc55WaveRomA + k]);
    // Answers the set-up error's text, or an empty string when the synth was built with the limit
    // asked for. Only the first wave is cut to size; the others stay whole.
    const auto init = [&](uint32_t limit, size_t wave_a_size) -> std::string {
        std::vector<uint8_t> wave_a(waves[0].begin(), waves[0].begin() + std::ptrdiff_t(wave_a_size));
        const Sc55SynthRoms roms = {moduleRoms().images[0], moduleRoms().images[1], wave_a, waves[1], waves[2]};
        Sc55Synth synth;
        try {
            sc55_synth_init(synth, moduleRoms().generated_blob, roms, limit, {});
        } catch (const Sc55SetupError& failure) {
            return failure.what();
        }
        return synth.generator->voice_limit == limit ? "" : "wrong limit";
    };
    // 26 lies between the accepted 24 and 128 and is refused all the same, so the rule is more
    // than a range.
    for (uint32_t limit : {20u, 130u, 26u, 0u}) EXPECT_EQ(init(limit, kSc55WaveRomSize), "Invalid native voice limit");
    for (uint32_t limit : {24u, 64u, 128u}) EXPECT_EQ(init(limit, kSc55WaveRomSize), "") << limit;
    // One byte short, with a limit that passed above, so the refusal comes from the wave check.
    EXPECT_EQ(init(24, kSc55WaveRomSize - 1), "Invalid v1.21 waveform data");
}

TEST_F(Sc55Module, ASoundFontThatFailsFallsBackToTheRomData) {
    sc55test::MemorySource notAFont(std::vector<uint8_t>(4096, 0x5A));
    const SoundFontSource source = notAFont.source();
    ASSERT_TRUE(create(&source));
    // Success with a message set means the font was refused but a synth was built from the ROM
    // data. The check is fatal because a std::string must not be built from null.
    ASSERT_NE(error_, nullptr);
    const std::string message = error_;
    EXPECT_FALSE(message.empty());
    EXPECT_STREQ(sc55_soundfont_error(), error_);
    Sc55ImportStatus status{};
    EXPECT_EQ(sc55_import_status(&status)->soundfont_used, 0);
    EXPECT_TRUE(sc55_is_active());

    // A rebuild without a source forgets the SoundFont's message.
    ASSERT_TRUE(sc55_rebuild(nullptr, &error_));
    EXPECT_EQ(sc55_soundfont_error(), nullptr);
}

TEST_F(Sc55Module, RenderWritesZerosWithoutASynth) {
    EXPECT_TRUE(allZero(render(96)));
    // 100 is not a multiple of three, so this also covers the frame left over after 33 triples.
    EXPECT_TRUE(allZero(render(100)));
    sc55_midi_in(nullptr, 3);  // no synth, no pointer: nothing happens
}

// The left channel of interleaved 16-bit frames.
std::vector<double> leftOf(const std::vector<int16_t>& frames) {
    std::vector<double> left(frames.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
    return left;
}

// Runs on a real SoundFont. A skip or a failed assertion in SetUp keeps the test body from
// running, so the tests can count on an imported font.
class Sc55ModuleOnTimGm6mb : public Sc55Module {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kTimGm6mb)) GTEST_SKIP() << kTimGm6mb << " is not installed (scripts/deps.sh)";
        ASSERT_TRUE(file_.open());
        const SoundFontSource source = file_.source();
        ASSERT_TRUE(create(&source)) << error_;
        // create() also succeeds after falling back to the ROM data; the null message is what
        // shows that the font itself was taken.
        ASSERT_EQ(error_, nullptr) << error_;
    }

    // Flute A4 on part 1, dry, after a settling render.
    void holdFlute() {
        for (const std::vector<uint8_t>& message : {std::vector<uint8_t>{0xB0, 91, 0}, {0xB0, 93, 0}, {0xC0, 73}}) {
            sc55_midi_in(message.data(), uint32_t(message.size()));
        }
        render(960);
        const uint8_t on[] = {0x90, 69, 110};
        sc55_midi_in(on, 3);
    }

    sc55test::FileSource file_{kTimGm6mb};
};

TEST_F(Sc55ModuleOnTimGm6mb, ANoteSoundsAtItsPitchAt48kHz) {
    Sc55ImportStatus status{};
    EXPECT_EQ(sc55_import_status(&status)->soundfont_used, 1);
    EXPECT_GT(status.instruments_converted, 0u);
    holdFlute();
    render(4800);
    const std::vector<double> held = leftOf(render(9600));
    const double at = sc55test::tone_amplitude(held, 440.0, 48000);
    EXPECT_GT(at, 100.0);
    // The neighbours a semitone away are about 415.3 and 466.2 Hz. The 9600 frames last 200 ms,
    // enough to separate tones about 5 Hz apart, so a note off by a semitone would fail here.
    for (double off : {-1.0, 1.0})
        EXPECT_GT(at, 3 * sc55test::tone_amplitude(held, 440.0 * std::exp2(off / 12), 48000));
    EXPECT_GT(sc55_active_voice_count(), 0);
}

TEST_F(Sc55ModuleOnTimGm6mb, OnlyWholeTriplesOfFramesAreRendered) {
    holdFlute();
    render(4800);
    const std::vector<int16_t> out = render(100);
    // 100 frames hold 33 triples, or 99 frames. Frames 96 to 98 are samples 192 to 197 and must
    // sound; frame 99, samples 198 and 199, is left over and written as zero.
    EXPECT_FALSE(allZero(std::vector<int16_t>(out.begin() + 2 * 96, out.begin() + 2 * 99)))
        << "the last whole triple is rendered";
    EXPECT_EQ(out[198], 0);
    EXPECT_EQ(out[199], 0);
    // Fewer than three frames make no triple, so even a sounding note gives zeros.
    for (int32_t frames : {1, 2}) EXPECT_TRUE(allZero(render(frames))) << frames;
}

TEST_F(Sc55ModuleOnTimGm6mb, AStoppedControllerFallsSilentAndIsReportedOnce) {
    // A lambda without captures can still reach a static. It is zeroed separately because a static
    // keeps its value when the test is repeated in one process.
    static int notices = 0;
    notices = 0;
    sc55_set_failure_notice([](const char* message) {
        EXPECT_STREQ(message, kSc55StoppedMessage);
        ++notices;
    });
    holdFlute();
    render(4800);
    ASSERT_FALSE(allZero(render(96)));
    // One render has to see this flag: that raises the notice and latches the stop in the synth,
    // which then stays silent after the flag is cleared.
    sc55_active_synth()->controller->failed = 1;
    render(96);
    sc55_active_synth()->controller->failed = 0;  // the flag of the synth stays
    EXPECT_TRUE(allZero(render(96 * 100)));
    EXPECT_EQ(notices, 1);

    // The rebuilt synth starts without the latched stop, so it sounds again and the notice count
    // stays at 1. The source is passed again because a rebuild without one uses the ROM data.
    const SoundFontSource source = file_.source();
    ASSERT_TRUE(sc55_rebuild(&source, &error_));
    holdFlute();
    render(4800);
    EXPECT_FALSE(allZero(render(96)));
    EXPECT_EQ(notices, 1);
}

}  // namespace
