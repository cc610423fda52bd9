// The MU2000 in the host: its build from the "mu2000" folder, the messages of a folder it cannot build from and
// the notice of a program ROM of unknown version, the machine's MIDI heard through it and its LCD in the synth
// panel. Each case builds the process's one module, so ctest runs each in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/tests/kit/module_loader_cases.hpp"
#include "host/tests/kit/mu2000_host_setup.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

using smu2000::testing::module_roms;

// The next `frames` frames the module plays, left channel.
std::vector<double> play_left(size_t frames) {
    std::vector<StereoFrame> played;
    EXPECT_TRUE(test::play_until([&] { return played.size() >= frames; }, &played));
    std::vector<double> left;
    for (size_t i = 0; i < std::min(frames, played.size()); ++i) left.push_back(played[i].left);
    return left;
}

double cents_between(double hz, double reference) {
    return 1200.0 * std::log2(hz / reference);
}

// A key played for half a second on a MIDI channel, heard after its attack within `cents` of the synthetic voice's
// pitch `semitones` from the root; then let go.
void expect_key_heard(uint8_t channel, uint8_t key, double semitones, double cents) {
    const uint8_t on[] = {uint8_t(0x90 | channel), key, 100};
    on_midi_out(on, 3);
    const std::vector<double> left = play_left(24000);
    const std::vector<double> held(left.begin() + 4800, left.end());
    EXPECT_GT(test_kit::peak(held), 300.0);
    const double expected = module_roms::root_hz * std::exp2(semitones / 12.0);
    EXPECT_NEAR(cents_between(test_kit::zeroCrossingFrequency(held, 48000), expected), 0.0, cents);
    const uint8_t off[] = {uint8_t(0x80 | channel), key, 0};
    on_midi_out(off, 3);
    play_left(9600);
}

class Mu2000Host : public ::testing::Test {
protected:
    void TearDown() override { stop_module_thread(); }

    // The module chosen as the user would, its thread started, until it is the active one.
    void choose() {
        select_module(kSynthMu2000);
        start_module_thread();
        ASSERT_TRUE(test::play_until([] { return active_module() == kSynthMu2000; })) << module_status_copy();
    }

    test::TempFolder root_;
    test::Mu2000HostSetup mu2000_{root_.path()};
};

// What the loader reports for folders it cannot build from, one after another, then the build that succeeds.
TEST_F(Mu2000Host, TheLoaderSaysWhatIsMissingThenBuildsAndClearsTheStatus) {
    test::Mu2000HostSetup::know_the_version();
    const module_roms& roms = smu2000::testing::playable_module_roms();
    const test::LoaderCase cases[] = {
        {"no folder", [] {}, "no mu2000 folder"},
        {"an empty folder", [&] { std::filesystem::create_directories(mu2000_.folder()); },
         "no mu2000 program rom (mu2000_flash.bin)"},
        {"no ic53", [&] { mu2000_.write_roms(2); }, "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
        {"ic50 one byte short",
         [&] {
             mu2000_.write_roms();
             mu2000_.write_file(test::kMu2000WaveNames[1], std::vector<uint8_t>(roms.waves[1].begin(), roms.waves[1].end() - 1));
         },
         "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
        {"a wave ROM one byte too long is skipped, never cut",
         [&] {
             mu2000_.write_roms();
             std::vector<uint8_t> long_wave = roms.waves[3];
             long_wave.push_back(0);
             mu2000_.write_file(test::kMu2000WaveNames[3], long_wave);
         },
         "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
        {"no font", [&] {
             mu2000_.write_roms();
             std::filesystem::remove(mu2000_.folder() / test::kMu2000FontName);
         },
         "no mu2000 lcd font rom (hd44780u_b04.bin)"},
        {"a foreign program ROM", [&] {
             mu2000_.write_roms();
             mu2000_.write_file(test::kMu2000ProgramName, std::vector<uint8_t>(0x400000, 0x5A));
         },
         "mu2000 program rom not recognised"},
        {"the set beside other files of any size", [&] {
             mu2000_.write_roms();
             mu2000_.write_file("readme.txt", {'h', 'i'});
             mu2000_.write_file("empty.bin", {});
             mu2000_.write_file("big.bin", std::vector<uint8_t>(0x800001, 1));
         },
         ""},
    };
    test::expect_loader_cases(kSynthMu2000, mu2000_.folder(), cases, [] { return mu2000_ready(); });
}

// Without the version values (as shipped) the module builds, says once that its program ROM is not known, and
// plays no melodic note; the drum kit's notes, which need no voice map, sound at their pitches.
TEST_F(Mu2000Host, AnUnknownProgramVersionShowsItsNoticeOnceAndOnlyDrumsSound) {
    mu2000_.write_roms();
    choose();
    EXPECT_EQ(synth_backends[kSynthMu2000].ready.load(), 1);
    EXPECT_EQ(module_status_copy(), "mu2000 program rom version not known: no melodic voices");

    const uint8_t note[] = {0x90, 60, 100};
    on_midi_out(note, 3);
    EXPECT_LT(test_kit::peak(play_left(24000)), 8.0) << "no melodic voice";

    for (const module_roms::drum_key& d : module_roms::drum_keys) {
        SCOPED_TRACE(int(d.key));
        expect_key_heard(9, d.key, d.semitones, 1.5);
    }

    select_module(kSynthMu2000);
    EXPECT_TRUE(test::play_until([] { return module_status_copy().empty(); })) << "the notice comes once";
}

TEST_F(Mu2000Host, TheMachinesMidiIsHeardAtEachKeysPitch) {
    test::Mu2000HostSetup::know_the_version();
    mu2000_.write_roms();
    choose();
    EXPECT_EQ(module_status_copy(), "");
    struct Key {
        uint8_t key;
        double semitones;
    };
    for (const Key k : {Key{60, 0}, Key{67, 7}, Key{72, 12}}) {
        SCOPED_TRACE(int(k.key));
        expect_key_heard(0, k.key, k.semitones, 1.0);
    }
}

TEST_F(Mu2000Host, TheSynthPanelShowsTheLcd) {
    test::Mu2000HostSetup::know_the_version();
    mu2000_.write_roms();
    choose();
    std::vector<uint16_t> pixels(480 * 152, 0);
    ASSERT_TRUE(test::play_until([&] { return render_synth_panel(pixels.data(), 480, 152) == 2; }));
    const std::set<uint16_t> colours(pixels.begin(), pixels.end());
    EXPECT_GT(colours.size(), 2u) << "backlight, unlit and lit dots";
    std::vector<uint16_t> small(479 * 152);
    EXPECT_EQ(render_synth_panel(small.data(), 479, 152), 0);
    EXPECT_EQ(render_synth_panel(pixels.data(), 480, 151), 0);
}

}  // namespace
}  // namespace mac
