// The CM-32L, the MT-32 and the full CM-64 heard through the whole host: a stand-in IPL program of ours
// (host/tests/programs/standin_cm64_notes.s) plays a timed sequence of notes and program changes through the machine's
// MIDI interface board while the emulation, sound-module and audio output threads run as in the program, with a
// synthetic ROM set (and for the CM-64 a PCM card, chosen in the settings) in the data folder's "cm64" folder; the
// device's output holds the LA notes at their pitches, in their order and at their times, the CM-64 also the PCM
// part's notes at their samples' pitches, and the host names the model, its note and the timbre the program chose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/tests/kit/cm64_host_setup.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "synth/cm64/cm64_panel.hpp"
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
    bool full_cm64 = false;
};

constexpr const char* kCardFile = "card.bin";

std::vector<cm64_kit::RomFile> cm64_with_card() {
    std::vector<cm64_kit::RomFile> files = cm64_kit::cm64_files();
    files.push_back({kCardFile, cm64_kit::pcm_card()});
    return files;
}

// The program's notes for the CM-32P part: a looping triangle of period P at key n over root 60 sounds at
// (32000 / P) x 2^((n - 60) / 12) Hz. Internal tone 1 has period 48, the card's tone 0 period 40.
struct PcmNote {
    double hz;
    double on_ms;
};
const PcmNote kPcmNotes[] = {{32000.0 / 48, 1450}, {32000.0 / 40 * std::exp2(2 / 12.0), 1720}};

const ModelCase kModels[] = {
    {"Cm64", cm64_with_card, "CM-64", "", true},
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
        play_program(TAVRO_CM64_NOTES_ROM);
    }

    static std::string panel_instrument() {
        std::lock_guard<std::mutex> lock(module_mutex());
        PanelDisplay display = preset_panel_display();
        if (!synth_panel_exports[kSynthCm64].character(&display, 1000)) return "";
        return std::string(reinterpret_cast<const char*>(display.instrument), sizeof display.instrument);
    }

    // What the panel would name a channel no LA part uses.
    static std::string free_channel_name() {
        std::lock_guard<std::mutex> lock(module_mutex());
        Cm64PanelChannel record{};
        cm64_panel_channel_name(*cm64_active_module(), cm64_kit::kPcmFirstChannel, record);
        return record.name;
    }

    // Each onset of the PCM notes in time order, as the index of its note. The onset of an LA note is a click that
    // every pitch's level feels for a few ms: only a level still at half its peak 100 ms on is a note.
    static std::vector<std::pair<size_t, double>> pcm_onsets(const std::vector<double>& left) {
        std::vector<std::pair<size_t, double>> heard;
        for (size_t k = 0; k < std::size(kPcmNotes); ++k) {
            const std::vector<double> level = test::pitch_level(left, kPcmNotes[k].hz, &window_amplitude);
            const double peak = *std::max_element(level.begin(), level.end());
            for (double at : test::onsets_ms(level)) {
                const size_t later = size_t(at) + 100;
                if (later < level.size() && level[later] >= 0.5 * peak) heard.push_back({k, at});
            }
        }
        std::sort(heard.begin(), heard.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return heard;
    }

    test::Cm64HostSetup cm64_{folder.path()};
};

void expect_pcm_notes(const std::vector<double>& left, const std::vector<std::pair<size_t, double>>& heard) {
    ASSERT_GE(heard.size(), 4u);
    for (size_t n = 0; n < heard.size(); ++n) {
        const auto [note, at_ms] = heard[n];
        SCOPED_TRACE(testing::Message() << "PCM onset " << n << " at " << at_ms << " ms");
        if (n > 0) {
            // In the order sent, as far apart as the program put them.
            EXPECT_EQ(note, (heard[n - 1].first + 1) % std::size(kPcmNotes));
            const double gap = kPcmNotes[note].on_ms - kPcmNotes[heard[n - 1].first].on_ms;
            EXPECT_NEAR(at_ms - heard[n - 1].second, gap < 0 ? gap + test::kMidiRunCycleMs : gap, 25.0);
        }
        const auto held_from = size_t((at_ms + 50) * kMidiRunRate / 1000);
        if (held_from + 7200 > left.size()) continue;
        const std::vector<double> held(left.begin() + std::ptrdiff_t(held_from),
                                       left.begin() + std::ptrdiff_t(held_from + 7200));
        const double hz = test_kit::zeroCrossingFrequency(held, kMidiRunRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / kPcmNotes[note].hz), 0.0, 3.0) << hz << " Hz";
    }
}

TEST_P(Cm64MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesInTheirOrderAndTimes) {
    const ModelCase& model = GetParam();
    cm64_.write_roms(model.files());
    init();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    EXPECT_EQ(cm64_is_full_cm64(), model.full_cm64);
    // The card list holds the card file and none of the ROMs.
    ASSERT_EQ(cm64_card_count(), model.full_cm64 ? 1 : 0);
    if (model.full_cm64) {
        EXPECT_STREQ(cm64_card_name(0), kCardFile);
        select_cm64_card(0);
    }
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(test::eventually([] { return active_module() == kSynthCm64; }, std::chrono::seconds(60)))
        << module_status_copy();
    EXPECT_STREQ(module_display_name(kSynthCm64), model.display_name);
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        EXPECT_EQ(cm64_status_text(), model.note);
    }
    EXPECT_EQ(cm64_is_full_cm64(), model.full_cm64);
    EXPECT_EQ(free_channel_name(), model.full_cm64 ? "PCM" : "");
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

    const auto pcm = pcm_onsets(left);
    if (model.full_cm64) {
        expect_pcm_notes(left, pcm);
    } else {
        EXPECT_TRUE(pcm.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Cm64MachineMidi, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mac
