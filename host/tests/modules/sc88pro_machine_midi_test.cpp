// The SC-88Pro heard through the whole host: with the test kit's synthetic dumps in the data folder's "sc88pro"
// folder, a stand-in IPL program of ours (programs/standin_sc88pro_notes.s) sends a GS reset, a program change and
// three notes through the machine's MIDI interface board while the emulation, sound-module and audio output
// threads run as in the program. The device's output holds each note at the wave's pitch for its key, in the
// order and at the spacing sent, and falls to exact silence afterwards, which the module then skips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "host/tests/kit/sc88pro_host_setup.hpp"
#include "test_kit/sanitized_build.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

using test::kMidiRunRate;

// The synthetic tone's 64-sample sine plays at 500 Hz at its root key 60 (32000 Hz internally), and its key
// follow of 4000h moves it by the equal-tempered semitone.
const std::vector<test::SentNote> kSentNotes = {
    {60, 500.0, 400}, {67, 500.0 * std::exp2(7 / 12.0), 900}, {72, 1000.0, 1400}};

double window_amplitude(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, kMidiRunRate);
}

class Sc88ProMachineMidi : public test::MachineMidiRun {
protected:
    std::vector<double> run(const std::string& program, double ms) {
        play_program(program);
        sc88pro_.write_roms();
        return play_through_module(kSynthSc88Pro, ms);
    }

    test::Sc88ProHostSetup sc88pro_{folder.path()};
};

TEST_F(Sc88ProMachineMidi, TheProgramsNotesAreHeardAtTheirPitchesThenSilenceIsSkipped) {
    if (test_kit::kSanitizedBuild) GTEST_SKIP() << "the module cannot keep real time in a sanitized build";
    const std::vector<double> left = run(TAVRO_SC88PRO_NOTES_ROM, 2400);

    // The program's 500 ms apart, measured here within 2 ms; held within 0.5 % (8.6 cents) of the pitch.
    test::expect_sent_notes(left, kSentNotes, &window_amplitude, 8.6);

    // After the last release and the effects' decay: nothing at all, and the module no longer computes it.
    ASSERT_TRUE(test::eventually([] { return gs88_render_skipping(); }, std::chrono::seconds(30)));
    const std::vector<double> after = record(1000);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](double s) { return s == 0.0; }))
        << "peak " << test_kit::peak(after);
    EXPECT_TRUE(gs88_render_skipping());
}

// Random bytes assembled into messages by the board leave the module playing: the note sent after them is heard
// at its pitch and the module reports no failure.
TEST_F(Sc88ProMachineMidi, RandomBytesFromTheProgramLeaveTheModuleResponsive) {
    const std::vector<double> left = run(TAVRO_SC88PRO_RANDOM_ROM, 2400);
    const std::vector<double> onsets_1000 = test::onsets_ms(test::pitch_level(left, 1000.0, &window_amplitude));
    ASSERT_FALSE(onsets_1000.empty());
    const double at_ms = onsets_1000.back();
    // The note comes 1600 ms into the program, after the bursts end at 1300 ms; the machine starts its program a
    // little after the recording starts, later on a loaded host.
    EXPECT_GT(at_ms, 1300) << "the note after the bursts";
    EXPECT_LT(at_ms, 2000) << "the note after the bursts";
    const std::vector<double> held = test::held_after(left, at_ms);
    ASSERT_FALSE(held.empty());
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(held, kMidiRunRate), 1000.0, 5.0);
    EXPECT_GT(test_kit::peak(held), 300.0);
    EXPECT_EQ(module_status_copy(), "");
    EXPECT_EQ(active_module(), kSynthSc88Pro);
}

}  // namespace
}  // namespace mac
