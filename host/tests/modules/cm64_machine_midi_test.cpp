// The CM-32L and the MT-32 heard through the whole host: a stand-in IPL program of ours
// (host/tests/programs/standin_la_notes.s) plays a timed sequence of notes and program changes through the machine's MIDI interface
// board while the emulation, sound-module and audio output threads run as in the program, with a synthetic ROM set
// in the data folder's "cm64" folder; the device's output holds the notes at their pitches, in their order and at
// their times, and the host names the model, its note and the timbre the program chose.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/tests/cm64_host_setup.hpp"
#include "host/tests/fake_audio_device.hpp"
#include "host/tests/machine_folder.hpp"
#include "machine/sample_rate/tests/tone_measure.hpp"

namespace mac {
namespace {

constexpr double kRate = 48000;
constexpr double kCycleMs = 2000;

// The program's notes on channel 2: key and note-on time in ms within its 2000 ms cycle; each is held 300 ms.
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
std::vector<double> pitch_level(const std::vector<double>& left, double hz) {
    constexpr size_t kWindow = 960;
    constexpr size_t kHop = 48;
    std::vector<double> level;
    for (size_t at = 0; at + kWindow <= left.size(); at += kHop) {
        const std::vector<double> window(left.begin() + std::ptrdiff_t(at),
                                         left.begin() + std::ptrdiff_t(at + kWindow));
        level.push_back(srctest::toneAmplitude(window, hz, kRate));
    }
    return level;
}

// Where the level rises through half its peak after having been below a tenth of it, in ms from the recording's
// start.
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

struct ModelCase {
    const char* name;
    std::vector<cm64_kit::RomFile> (*files)();
    const char* display_name;
    const char* note;
};

const ModelCase kModels[] = {
    {"Cm32l", [] { return cm64_kit::cm32l_files(); }, "CM-32L", ""},
    {"Mt32OwnReverb", [] { return cm64_kit::mt32_files(cm64_kit::Mt32Reverb::Own); }, "MT-32",
     "MT-32 control v1.07, reverb MT-32 ROM"},
    {"Mt32Cm32lReverb", [] { return cm64_kit::mt32_files(cm64_kit::Mt32Reverb::Cm32l); }, "MT-32",
     "MT-32 control v1.07, reverb CM-32L ROM"},
    {"Mt32NoReverb", [] { return cm64_kit::mt32_files(cm64_kit::Mt32Reverb::None); }, "MT-32",
     "MT-32 control v1.07, reverb none"},
};

class Cm64MachineMidi : public test::MachineFolder, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        test::write_bytes(folder.file("iplrom.dat"), x68k::test::readWholeFile(TAVRO_LA_NOTES_ROM));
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

    static std::string panel_instrument() {
        std::lock_guard<std::mutex> lock(module_mutex());
        PanelDisplay display = preset_panel_display();
        if (!synth_panel_exports[kSynthCm64].character(&display, 1000)) return "";
        return std::string(reinterpret_cast<const char*>(display.instrument), sizeof display.instrument);
    }

    test::FakeDevice device_;
    test::Cm64HostSetup cm64_{folder.path()};
};

TEST_P(Cm64MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesInTheirOrderAndTimes) {
    const ModelCase& model = GetParam();
    cm64_.write_roms(model.files());
    init();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(eventually([] { return active_module() == kSynthCm64; }, std::chrono::seconds(60)))
        << module_status_copy();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        EXPECT_EQ(cm64_status_text(), model.note);
    }
    start_machine_thread();
    // A whole cycle first, so that the program change has reached the module.
    record(kCycleMs + 200);
    const std::vector<double> left = record(2 * kCycleMs + 600);
    // The panel asks, a render publishes, the next ask shows it.
    panel_instrument();
    ASSERT_TRUE(eventually([] { return panel_instrument() == "  6 TONE 5      "; }, std::chrono::seconds(10)))
        << panel_instrument();

    std::vector<HeardNote> heard;
    for (const ProgramNote& note : kNotes) {
        for (double at : onsets_ms(pitch_level(left, key_hz(note.key)))) heard.push_back({note.key, at});
    }
    std::sort(heard.begin(), heard.end(), [](const HeardNote& a, const HeardNote& b) { return a.at_ms < b.at_ms; });
    ASSERT_GE(heard.size(), 6u);

    const auto first = std::find_if(std::begin(kNotes), std::end(kNotes),
                                    [&](const ProgramNote& note) { return note.key == heard[0].key; });
    const auto index = size_t(first - std::begin(kNotes));
    for (size_t n = 0; n < heard.size(); ++n) {
        const ProgramNote& expected = kNotes[(index + n) % std::size(kNotes)];
        SCOPED_TRACE(testing::Message() << "onset " << n << " at " << heard[n].at_ms << " ms");
        EXPECT_EQ(heard[n].key, expected.key);
        // 200 ms of the held note, from 50 ms after its onset.
        const auto held_from = size_t((heard[n].at_ms + 50) * kRate / 1000);
        if (held_from + 9600 > left.size()) continue;
        const std::vector<double> held(left.begin() + std::ptrdiff_t(held_from),
                                       left.begin() + std::ptrdiff_t(held_from + 9600));
        const double hz = srctest::zeroCrossingFrequency(held, kRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / key_hz(expected.key)), 0.0, 3.0) << hz << " Hz";
    }

    // Onsets as far apart as the program's timer puts them; the threads hand time on in steps of a few ms each
    // (the machine's ring chunks, the module's 96-frame blocks, the device's buffer), and the module's own wire
    // and firmware timing moves every note by the same amount.
    for (size_t n = 1; n < heard.size(); ++n) {
        const size_t step = index + n;
        const double program_ms =
            kNotes[step % std::size(kNotes)].on_ms + kCycleMs * double(step / std::size(kNotes)) - kNotes[index].on_ms;
        SCOPED_TRACE(testing::Message() << "onset " << n);
        EXPECT_NEAR(heard[n].at_ms - heard[0].at_ms, program_ms, 25.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Cm64MachineMidi, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mac
