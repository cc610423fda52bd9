// The SC-55 heard through the whole host: a stand-in IPL program of ours (programs/standin_midi_notes.s) plays a
// timed sequence of notes through the machine's MIDI interface board while the emulation, sound-module and audio
// output threads run as in the program, and the device's output holds the notes at their pitches and times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/fake_audio_device.hpp"
#include "host/tests/kit/machine_folder.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace mac {
namespace {

constexpr double kRate = 48000;
constexpr double kCycleMs = 2000;

// The program's notes: key and note-on time in ms within its 2000 ms cycle; each is held for 300 ms.
struct ProgramNote {
    int key;
    double on_ms;
};
constexpr ProgramNote kNotes[] = {{60, 100}, {66, 600}, {71, 1100}};

double key_hz(int key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The level of one pitch through the recording: its amplitude over 20 ms windows (50 Hz wide, so the three keys,
// 5 and 6 semitones apart, stay apart), one window every millisecond.
std::vector<double> pitch_level(std::span<const double> left, double hz) {
    constexpr size_t kWindow = 960;
    constexpr size_t kHop = 48;
    std::vector<double> level;
    for (size_t at = 0; at + kWindow <= left.size(); at += kHop) {
        level.push_back(sc55test::tone_amplitude(left.subspan(at, kWindow), hz, kRate));
    }
    return level;
}

// Where the level rises through half its peak after having been below a tenth of it, in ms from the recording's
// start: a note already sounding when the recording starts has no onset.
std::vector<double> onsets_ms(const std::vector<double>& level) {
    const double peak = *std::max_element(level.begin(), level.end());
    std::vector<double> onsets;
    bool quiet = false;
    for (size_t ms = 0; ms < level.size(); ++ms) {
        if (level[ms] < 0.1 * peak) quiet = true;
        if (quiet && level[ms] >= 0.5 * peak) {
            onsets.push_back(double(ms));
            quiet = false;
        }
    }
    return onsets;
}

struct HeardNote {
    int key;
    double at_ms;
};

class Sc55MachineMidi : public test::MachineFolder {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        test::write_bytes(folder.file("iplrom.dat"), x68k::test::readWholeFile(TAVRO_MIDI_NOTES_ROM));
        set_audio_device(&device_);
    }
    void TearDown() override {
        stop_machine_thread();
        set_audio_device(nullptr);
    }

    // The left channel of what the device plays over the next `ms`, as 16-bit sample values.
    std::vector<double> record(double ms) {
        const size_t from = device_.played().size() / 2;
        const auto frames = size_t(ms * kRate / 1000);
        EXPECT_TRUE(eventually([&] { return device_.played().size() / 2 >= from + frames; }, std::chrono::seconds(60)));
        const std::vector<int32_t> played = device_.played();
        std::vector<double> left;
        for (size_t i = from; i < from + frames && 2 * i < played.size(); ++i) left.push_back(played[2 * i] / 65536.0);
        return left;
    }

    test::FakeDevice device_;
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
    ASSERT_TRUE(eventually([] { return active_module() == kSynthSc55; }, std::chrono::seconds(60)))
        << module_status_copy();
    start_machine_thread();
    // A whole cycle first, so that the flute's program change has reached the module.
    record(kCycleMs + 200);
    const std::vector<double> left = record(2 * kCycleMs + 600);

    std::vector<HeardNote> heard;
    for (const ProgramNote& note : kNotes) {
        for (double at : onsets_ms(pitch_level(left, key_hz(note.key)))) heard.push_back({note.key, at});
    }
    std::sort(heard.begin(), heard.end(), [](const HeardNote& a, const HeardNote& b) { return a.at_ms < b.at_ms; });
    // 4.6 s hold at least two cycles' onsets of each key.
    ASSERT_GE(heard.size(), 6u);

    // Each note in the program's order, at its own pitch.
    const auto first = std::find_if(std::begin(kNotes), std::end(kNotes),
                                    [&](const ProgramNote& note) { return note.key == heard[0].key; });
    const auto index = size_t(first - std::begin(kNotes));
    for (size_t n = 0; n < heard.size(); ++n) {
        const ProgramNote& expected = kNotes[(index + n) % std::size(kNotes)];
        SCOPED_TRACE(testing::Message() << "onset " << n << " at " << heard[n].at_ms << " ms");
        EXPECT_EQ(heard[n].key, expected.key);
        const auto held_from = size_t((heard[n].at_ms + 50) * kRate / 1000);
        if (held_from + 9600 > left.size()) continue;
        const std::span<const double> held(left.data() + held_from, 9600);
        const double hz = key_hz(expected.key);
        const double at_pitch = sc55test::tone_amplitude(held, hz, kRate);
        EXPECT_GT(at_pitch, 100.0);
        for (double semitone : {-1.0, 1.0}) {
            EXPECT_GT(at_pitch, 3 * sc55test::tone_amplitude(held, hz * std::exp2(semitone / 12.0), kRate));
        }
    }

    // Onsets as far apart as the program's timer puts the notes. Each thread hands time on in steps: the machine
    // paces itself by its ring in chunks of 128 frames (2.7 ms), the module drains MIDI once per 96-frame block
    // (2 ms), and the device takes up to a buffer of 480 frames (10 ms) from both rings at once, which each
    // refills after its own wait; an onset measured at half its peak in 20 ms windows moves with the attack of
    // its key by a few ms more. 25 ms covers their sum with room for the scheduling of a loaded host.
    for (size_t n = 1; n < heard.size(); ++n) {
        const size_t step = index + n;
        const double program_ms =
            kNotes[step % std::size(kNotes)].on_ms + kCycleMs * double(step / std::size(kNotes)) - kNotes[index].on_ms;
        SCOPED_TRACE(testing::Message() << "onset " << n);
        EXPECT_NEAR(heard[n].at_ms - heard[0].at_ms, program_ms, 25.0);
    }
}

}  // namespace
}  // namespace mac
