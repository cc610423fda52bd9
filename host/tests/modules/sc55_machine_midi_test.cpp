// The SC-55 heard through the whole host: a stand-in IPL program of ours (programs/standin_midi_notes.s) plays a
// timed sequence of notes through the machine's MIDI interface board while the emulation, sound-module and audio
// output threads run as in the program, and the device's output holds the notes at their pitches and times.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace mac {
namespace {

using test::kMidiRunCycleMs;
using test::kMidiRunRate;

double window_amplitude(const std::vector<double>& window, double hz) {
    return sc55test::tone_amplitude(window, hz, kMidiRunRate);
}

class Sc55MachineMidi : public test::MachineMidiRun {
protected:
    void SetUp() override {
        MachineMidiRun::SetUp();
        play_program(TAVRO_MIDI_NOTES_ROM);
    }

    test::Sc55HostSetup sc55_{folder.path()};
};

TEST_F(Sc55MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesWhereItsTimerPutsThem) {
    if (!std::filesystem::exists(test::kTimGm6mb)) {
        GTEST_SKIP() << test::kTimGm6mb << " is not installed (scripts/deps.sh)";
    }
    sc55_.write_roms(5);
    sc55_.install_soundfont();
    init();
    // The module is built before the machine starts, so that it hears the program from its first message.
    select_module(kSynthSc55);
    start_module_thread();
    ASSERT_TRUE(test::eventually([] { return active_module() == kSynthSc55; }, std::chrono::seconds(60)))
        << module_status_copy();
    start_machine_thread();
    // A whole cycle first, so that the flute's program change has reached the module.
    record(kMidiRunCycleMs + 200);
    const std::vector<double> left = record(2 * kMidiRunCycleMs + 600);

    const std::vector<test::HeardNote> heard = test::heard_notes(left, &window_amplitude);
    // 4.6 s hold at least two cycles' onsets of each key.
    ASSERT_GE(heard.size(), 6u);

    // Each note in the program's order, at its own pitch.
    const size_t index = test::first_note_index(heard);
    for (size_t n = 0; n < heard.size(); ++n) {
        const test::ProgramNote& expected = test::expected_note(index, n);
        SCOPED_TRACE(testing::Message() << "onset " << n << " at " << heard[n].at_ms << " ms");
        EXPECT_EQ(heard[n].key, expected.key);
        const auto held_from = size_t((heard[n].at_ms + 50) * kMidiRunRate / 1000);
        if (held_from + 9600 > left.size()) continue;
        const std::span<const double> held(left.data() + held_from, 9600);
        const double hz = test::key_hz(expected.key);
        const double at_pitch = sc55test::tone_amplitude(held, hz, kMidiRunRate);
        EXPECT_GT(at_pitch, 100.0);
        for (double semitone : {-1.0, 1.0}) {
            EXPECT_GT(at_pitch, 3 * sc55test::tone_amplitude(held, hz * std::exp2(semitone / 12.0), kMidiRunRate));
        }
    }
    test::expect_program_timing(heard, index);
}

}  // namespace
}  // namespace mac
