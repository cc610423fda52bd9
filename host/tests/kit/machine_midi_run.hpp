#pragma once
// A sound module heard through the whole host: the machine runs a stand-in IPL program of ours that plays the
// notes of host/tests/programs/ through the MIDI interface board while the emulation, sound-module and audio
// output threads run as in the program, and a stand-in audio device records what it plays. The notes are then
// found in the recording by the rise of their pitch's level, in the program's order and at its times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/fake_audio_device.hpp"
#include "host/tests/kit/machine_folder.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac::test {

inline constexpr double kMidiRunRate = 48000;
inline constexpr double kMidiRunCycleMs = 2000;

// The stand-in programs' notes: key and note-on time in ms within their 2000 ms cycle; each is held 300 ms.
struct ProgramNote {
    int key;
    double on_ms;
};
inline constexpr ProgramNote kProgramNotes[] = {{60, 100}, {66, 600}, {71, 1100}};

inline double key_hz(int key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Where a level taken once a millisecond rises through half its peak after having been below a tenth of it, in
// ms from the recording's start: a note already sounding when the recording starts has no onset.
inline std::vector<double> onsets_ms(const std::vector<double>& level) {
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

// The amplitude of a pitch over one window of a recording.
using WindowAmplitude = std::function<double(const std::vector<double>& window, double hz)>;

// The level of one pitch through the recording: its amplitude over 20 ms windows (50 Hz wide, so the three keys,
// 5 and 6 semitones apart, stay apart), one window every millisecond.
inline std::vector<double> pitch_level(const std::vector<double>& left, double hz, const WindowAmplitude& amplitude) {
    constexpr size_t kWindow = 960;
    constexpr size_t kHop = 48;
    std::vector<double> level;
    for (size_t at = 0; at + kWindow <= left.size(); at += kHop) {
        const std::vector<double> window(left.begin() + std::ptrdiff_t(at),
                                         left.begin() + std::ptrdiff_t(at + kWindow));
        level.push_back(amplitude(window, hz));
    }
    return level;
}

struct PitchOnset {
    size_t pitch;  // index into the pitches asked for
    double at_ms;
};

// Every onset of each of the pitches, in time order.
inline std::vector<PitchOnset> pitch_onsets(const std::vector<double>& left, const std::vector<double>& pitches,
                                            const WindowAmplitude& amplitude) {
    std::vector<PitchOnset> heard;
    for (size_t n = 0; n < pitches.size(); ++n) {
        for (double at : onsets_ms(pitch_level(left, pitches[n], amplitude))) heard.push_back({n, at});
    }
    std::sort(heard.begin(), heard.end(), [](const PitchOnset& a, const PitchOnset& b) { return a.at_ms < b.at_ms; });
    return heard;
}

// Every onset of the program's keys, in time order.
inline std::vector<HeardNote> heard_notes(const std::vector<double>& left, const WindowAmplitude& amplitude) {
    std::vector<HeardNote> heard;
    for (const ProgramNote& note : kProgramNotes) {
        for (double at : onsets_ms(pitch_level(left, key_hz(note.key), amplitude))) heard.push_back({note.key, at});
    }
    std::sort(heard.begin(), heard.end(), [](const HeardNote& a, const HeardNote& b) { return a.at_ms < b.at_ms; });
    return heard;
}

// The program's note the first onset belongs to.
inline size_t first_note_index(const std::vector<HeardNote>& heard) {
    const auto first = std::find_if(std::begin(kProgramNotes), std::end(kProgramNotes),
                                    [&](const ProgramNote& note) { return note.key == heard[0].key; });
    return size_t(first - std::begin(kProgramNotes));
}

inline const ProgramNote& expected_note(size_t index, size_t n) {
    return kProgramNotes[(index + n) % std::size(kProgramNotes)];
}

// The 200 ms of a note held from 30 ms after its onset, clear of its attack; empty when the recording ends first.
inline std::vector<double> held_after(const std::vector<double>& left, double onset_ms) {
    constexpr size_t kHeld = 9600;
    const auto from = size_t((onset_ms + 30) * kMidiRunRate / 1000);
    if (from + kHeld > left.size()) return {};
    return std::vector<double>(left.begin() + std::ptrdiff_t(from), left.begin() + std::ptrdiff_t(from + kHeld));
}

// A note a stand-in program sends, with the pitch it should sound at and when the program sends it.
struct SentNote {
    int key;
    double hz;
    double on_ms;
};

// Each sent note heard once, in the order sent and as far apart within 8 ms (the module's 96-frame call in which
// the note-on arrives, 2 ms; the wire time of a note-on, 1 ms; where the module's ring stands in the output's
// 256-frame mixing chunks, 5.3 ms), and held within `cents` of its pitch.
inline void expect_sent_notes(const std::vector<double>& left, const std::vector<SentNote>& notes,
                              const WindowAmplitude& amplitude, double cents) {
    std::vector<double> pitches;
    for (const SentNote& note : notes) pitches.push_back(note.hz);
    const std::vector<PitchOnset> heard = pitch_onsets(left, pitches, amplitude);
    ASSERT_EQ(heard.size(), notes.size());
    for (size_t n = 0; n < heard.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "onset " << n << " at " << heard[n].at_ms << " ms");
        EXPECT_EQ(heard[n].pitch, n) << "in the order sent";
        if (n > 0) {
            EXPECT_NEAR(heard[n].at_ms - heard[n - 1].at_ms, notes[n].on_ms - notes[n - 1].on_ms, 8.0);
        }
        const std::vector<double> held = held_after(left, heard[n].at_ms);
        ASSERT_FALSE(held.empty());
        const double hz = test_kit::zeroCrossingFrequency(held, kMidiRunRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / notes[n].hz), 0.0, cents) << "key " << notes[n].key;
    }
}

// Onsets as far apart as the program's timer puts the notes. Each thread hands time on in steps: the machine
// paces itself by its ring in chunks of 128 frames (2.7 ms), the module drains MIDI once per 96-frame block
// (2 ms), and the device takes up to a buffer of 480 frames (10 ms) from both rings at once, which each refills
// after its own wait; an onset measured at half its peak in 20 ms windows moves with the attack of its key by a
// few ms more. 25 ms covers their sum with room for the scheduling of a loaded host.
inline void expect_program_timing(const std::vector<HeardNote>& heard, size_t index) {
    for (size_t n = 1; n < heard.size(); ++n) {
        const size_t step = index + n;
        const double program_ms = kProgramNotes[step % std::size(kProgramNotes)].on_ms +
                                  kMidiRunCycleMs * double(step / std::size(kProgramNotes)) -
                                  kProgramNotes[index].on_ms;
        SCOPED_TRACE(testing::Message() << "onset " << n);
        EXPECT_NEAR(heard[n].at_ms - heard[0].at_ms, program_ms, 25.0);
    }
}

class MachineMidiRun : public MachineFolder {
protected:
    // The data folder's IPL ROM becomes the stand-in program at `ipl_rom`; the device records from now on.
    void play_program(const std::string& ipl_rom) {
        write_bytes(folder.file("iplrom.dat"), x68k::test::readWholeFile(ipl_rom));
        set_audio_device(&device_);
    }
    void TearDown() override {
        stop_machine_thread();
        set_audio_device(nullptr);
    }

    // The module of `kind`, its ROMs already in the data folder, built before the machine starts the program so
    // that it hears the program from its first message; then the first `ms` of what the device plays.
    std::vector<double> play_through_module(int32_t kind, double ms) {
        init();
        machine_set_up();
        select_module(kind);
        start_module_thread();
        EXPECT_TRUE(eventually([kind] { return active_module() == kind; }, std::chrono::seconds(60)))
            << module_status_copy();
        start_machine_thread();
        return record(ms);
    }

    // Called once the machine is set up, before the module is chosen.
    virtual void machine_set_up() {}

    // The left channel of what the device plays over the next `ms`, as 16-bit sample values.
    std::vector<double> record(double ms) {
        const size_t from = device_.played().size() / 2;
        const auto frames = size_t(ms * kMidiRunRate / 1000);
        EXPECT_TRUE(eventually([&] { return device_.played().size() / 2 >= from + frames; }, std::chrono::seconds(60)));
        const std::vector<int32_t> played = device_.played();
        std::vector<double> left;
        for (size_t i = from; i < from + frames && 2 * i < played.size(); ++i) left.push_back(played[2 * i] / 65536.0);
        return left;
    }

    FakeDevice device_;
};

}  // namespace mac::test
