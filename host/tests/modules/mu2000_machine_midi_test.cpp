// The MU2000 heard through the whole host: with the test kit's playable synthetic set in the data folder's
// "mu2000" folder, a stand-in IPL program of ours (programs/standin_mu2000_notes.s) sends XG System On, a reverb
// type, a voice selection and three notes, then a GS reset, a GS part parameter (key shift +12) and two notes
// through the machine's MIDI interface board while the emulation, sound-module and audio output threads run as in
// the program. The device's output holds each note at the synthetic voice's pitch for its key (the GS notes an
// octave up), in the order and at the spacing sent, and the chosen reverb's tail after the XG notes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "host/tests/kit/mu2000_host_setup.hpp"
#include "test_kit/sanitized_build.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

using smu2000::testing::module_roms;
using test::kMidiRunRate;

const std::vector<test::SentNote> kSentNotes = {{60, module_roms::root_hz, 400},
                                                {67, module_roms::root_hz * std::exp2(7 / 12.0), 900},
                                                {72, module_roms::root_hz * 2, 1400},
                                                {62, module_roms::root_hz * std::exp2(14 / 12.0), 2900},
                                                {64, module_roms::root_hz * std::exp2(16 / 12.0), 3400}};
constexpr double kHeldMs = 300;

double window_amplitude(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, kMidiRunRate);
}

class Mu2000MachineMidi : public test::MachineMidiRun {
protected:
    std::vector<double> run(const std::string& program, double ms) {
        play_program(program);
        test::Mu2000HostSetup::know_the_version();
        mu2000_.write_roms();
        return play_through_module(kSynthMu2000, ms);
    }

    test::Mu2000HostSetup mu2000_{folder.path()};
};

TEST_F(Mu2000MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesInTheirOrder) {
    if (test_kit::kSanitizedBuild) GTEST_SKIP() << "the module cannot keep real time in a sanitized build";
    const std::vector<double> left = run(TAVRO_MU2000_NOTES_ROM, 4200);
    test::expect_sent_notes(left, kSentNotes, &window_amplitude, 1.0);
    EXPECT_EQ(module_status_copy(), "");

    // The last XG note's pitch after its note-off, when the dry voice has died away (the fastest release): the
    // reverb's tail, falling.
    const std::vector<double> level = test::pitch_level(left, kSentNotes[2].hz, &window_amplitude);
    const std::vector<double> onsets = test::onsets_ms(level);
    ASSERT_FALSE(onsets.empty());
    const auto level_at = [&](double ms) { return level.at(size_t(ms)); };
    const double held = level_at(onsets.front() + 100);
    const double off = onsets.front() + kHeldMs;
    EXPECT_GT(level_at(off + 40), 0.01 * held) << "the tail rings on";
    EXPECT_LT(level_at(off + 40), 0.5 * held);
    EXPECT_LT(level_at(off + 300), 0.5 * level_at(off + 40)) << "and decays";
}

}  // namespace
}  // namespace mac
