// The CM-32L and the MT-32 heard through the whole host: a stand-in IPL program of ours
// (host/tests/programs/standin_la_notes.s) plays a timed sequence of notes and program changes through the machine's
// MIDI interface board while the emulation, sound-module and audio output threads run as in the program, with a
// synthetic ROM set in the data folder's "cm64" folder; the device's output holds the notes at their pitches, in their
// order and at their times, and the host names the model, its note and the timbre the program chose.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/tests/kit/cm64_host_setup.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

using test::kMidiRunCycleMs;
using test::kMidiRunRate;

double window_amplitude(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, kMidiRunRate);
}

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

class Cm64MachineMidi : public test::MachineMidiRun, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        MachineMidiRun::SetUp();
        play_program(TAVRO_LA_NOTES_ROM);
    }

    static std::string panel_instrument() {
        std::lock_guard<std::mutex> lock(module_mutex());
        PanelDisplay display = preset_panel_display();
        if (!synth_panel_exports[kSynthCm64].character(&display, 1000)) return "";
        return std::string(reinterpret_cast<const char*>(display.instrument), sizeof display.instrument);
    }

    test::Cm64HostSetup cm64_{folder.path()};
};

TEST_P(Cm64MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesInTheirOrderAndTimes) {
    const ModelCase& model = GetParam();
    cm64_.write_roms(model.files());
    init();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(test::eventually([] { return active_module() == kSynthCm64; }, std::chrono::seconds(60)))
        << module_status_copy();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        EXPECT_EQ(cm64_status_text(), model.note);
    }
    start_machine_thread();
    // A whole cycle first, so that the program change has reached the module.
    record(kMidiRunCycleMs + 200);
    const std::vector<double> left = record(2 * kMidiRunCycleMs + 600);
    // The panel asks, a render publishes, a later ask shows it: part 2's line names the timbre program 5 chose.
    EXPECT_TRUE(test::eventually([] { return panel_instrument() == "  6 TONE 5      "; }, std::chrono::seconds(10)))
        << panel_instrument();

    const std::vector<test::HeardNote> heard = test::heard_notes(left, &window_amplitude);
    ASSERT_GE(heard.size(), 6u);

    // Each note in the program's order, at its pitch within 3 cents over 200 ms of it from 50 ms after its onset.
    const size_t index = test::first_note_index(heard);
    for (size_t n = 0; n < heard.size(); ++n) {
        const test::ProgramNote& expected = test::expected_note(index, n);
        SCOPED_TRACE(testing::Message() << "onset " << n << " at " << heard[n].at_ms << " ms");
        EXPECT_EQ(heard[n].key, expected.key);
        const auto held_from = size_t((heard[n].at_ms + 50) * kMidiRunRate / 1000);
        if (held_from + 9600 > left.size()) continue;
        const std::vector<double> held(left.begin() + std::ptrdiff_t(held_from),
                                       left.begin() + std::ptrdiff_t(held_from + 9600));
        const double hz = test_kit::zeroCrossingFrequency(held, kMidiRunRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / test::key_hz(expected.key)), 0.0, 3.0) << hz << " Hz";
    }
    test::expect_program_timing(heard, index);
}

INSTANTIATE_TEST_SUITE_P(Models, Cm64MachineMidi, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mac
