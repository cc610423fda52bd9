// The SC-88Pro in the host: its build from the "sc88pro" folder and the messages of a folder it cannot build from,
// the machine's MIDI heard through it, its display in the synth panel, and the panel export running on the UI
// thread against the sound-module thread's renders, MIDI and a second build.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/tests/kit/module_loader_cases.hpp"
#include "host/tests/kit/sc88pro_host_setup.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

namespace fs = std::filesystem;

std::string field(const uint8_t* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The panel record as the synth panel would get it now; empty fields when the export gives nothing.
PanelDisplay panel_record() {
    std::lock_guard<std::mutex> lock(module_mutex());
    PanelDisplay display = preset_panel_display();
    if (!synth_panel_exports[kSynthSc88Pro].character(&display, 0)) display.on = 0xFF;
    return display;
}

class Sc88ProHost : public ::testing::Test {
protected:
    void TearDown() override { stop_module_thread(); }

    test::TempFolder root_;
    test::Sc88ProHostSetup sc88pro_{root_.path()};
};

TEST_F(Sc88ProHost, TheLoaderBuildsFromTheFolderOrSaysWhatIsMissing) {
    const gs88::testkit::ModuleDumps& dumps = gs88::testkit::moduleDumps();
    std::vector<uint8_t> long_b = dumps.waveRomB;
    long_b.push_back(0);
    const test::LoaderCase cases[] = {
        {"no folder", [] {}, "no sc88pro folder"},
        {"no control ROM", [&] { sc88pro_.write_roms(false, true); },
         "sc88pro_valid.bin is missing or has the wrong size"},
        {"wave ROM B one byte too long",
         [&] {
             sc88pro_.write_roms();
             sc88pro_.write_file(test::kSc88ProWaveNames[1], long_b);
         },
         "wave ROM B (Sample_ROM_B) is missing or has the wrong size"},
        {"two files name wave ROM A: the first in sorted order fills the slot",
         [&] {
             sc88pro_.write_roms();
             sc88pro_.write_file("0 Sample_ROM_A.bin", {1, 2, 3});
         },
         "wave ROM A (Sample_ROM_A) is missing or has the wrong size"},
        {"the control ROM in capitals beside other files",
         [&] {
             sc88pro_.write_roms(false, true);
             sc88pro_.write_file("SC88PRO_VALID.BIN", dumps.controlRom);
             sc88pro_.write_file("readme.txt", {'h', 'i'});
         },
         ""},
    };
    test::expect_loader_cases(kSynthSc88Pro, sc88pro_.folder(), cases, [] { return gs88_is_active(); });
}

TEST_F(Sc88ProHost, TheMachinesMidiIsHeardAndThePanelShowsTheDisplay) {
    sc88pro_.write_roms();
    select_module(kSynthSc88Pro);
    start_module_thread();
    ASSERT_TRUE(test::play_until([] { return active_module() == kSynthSc88Pro; })) << module_status_copy();
    EXPECT_EQ(gs88_voice_limit(), 64);

    ASSERT_TRUE(test::play_until([] { return field(panel_record().instrument, 16) == "COMPUTER SW:MIDI"; }))
        << field(panel_record().instrument, 16);
    std::vector<uint16_t> pixels(741 * 268);
    EXPECT_EQ(render_synth_panel(pixels.data(), 741, 268), 1);
    ASSERT_TRUE(test::play_until([] { return field(panel_record().part, 3) == "A01"; })) << "the power-on sequence ends";
    const PanelDisplay display = panel_record();
    EXPECT_EQ(display.on, 1);
    EXPECT_EQ(field(display.instrument, 16), "001 Rig Tone    ");
    EXPECT_EQ(field(display.level, 3), "100");
    EXPECT_EQ(field(display.pan, 3), "  0");
    EXPECT_EQ(field(display.reverb, 3), " 40");
    EXPECT_EQ(field(display.chorus, 3), "  0");
    EXPECT_EQ(field(display.midi_channel, 3), "A01");
    EXPECT_EQ(display.bars_show_glyphs, 1);

    // Key 72 on MIDI channel 1 from the machine's sink: the wave's rate an octave over its root, 1000 Hz.
    const uint8_t note[] = {0x90, 72, 100};
    on_midi_out(note, 3);
    std::vector<StereoFrame> played;
    ASSERT_TRUE(test::play_until([&] { return played.size() >= 48000; }, &played));
    std::vector<double> left;
    for (size_t i = 24000; i < played.size(); ++i) left.push_back(played[i].left);
    EXPECT_GT(test_kit::peak(left), 300.0);
    EXPECT_NEAR(test_kit::zeroCrossingFrequency(left, 48000), 1000.0, 5.0);
}

// The UI thread paints the panel while a stand-in sound-module thread renders, takes MIDI and builds the module a
// second time under the module mutex, as the host's loader holds it.
TEST_F(Sc88ProHost, ThePanelExportRunsAgainstRendersMidiAndASecondBuild) {
    {
        gs88::RomFiles files = gs88::testkit::moduleRomFiles();
        const char* message = nullptr;
        ASSERT_TRUE(gs88_create(files, &message)) << message;
    }
    synth_backends[kSynthSc88Pro].ready = 1;
    module_host_state().active_kind = kSynthSc88Pro;
    std::atomic<bool> done{false};
    std::thread sound([&] {
        int16_t out[2 * 96];
        for (int call = 0; call < 3000; ++call) {
            const unsigned char note[] = {0x90, static_cast<unsigned char>(48 + call % 24), 100};
            if (call % 10 == 0) gs88_midi_in(note, 3);
            gs88_render(out, 96);
            if (call == 2250) {
                gs88::RomFiles files = gs88::testkit::moduleRomFiles();
                const char* message = nullptr;
                std::lock_guard<std::mutex> lock(module_mutex());
                EXPECT_TRUE(gs88_create(files, &message));
            }
        }
        done = true;
    });
    std::vector<uint16_t> pixels(741 * 268);
    int painted = 0;
    // Painted at a pace, as the UI thread does once a frame: a loop that takes the mutex back the moment it lets it
    // go can starve the loader's blocking lock for minutes on a loaded or instrumented build.
    while (!done) {
        painted += render_synth_panel(pixels.data(), 741, 268) == 1 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    sound.join();
    EXPECT_GT(painted, 0);
    EXPECT_EQ(field(panel_record().instrument, 16), "COMPUTER SW:MIDI") << "the second synth's power-on, 1.5 s into it";
}

}  // namespace
}  // namespace mac
