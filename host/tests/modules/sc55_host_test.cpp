// The SC-55 in the host: its build from the "sc55" folder, with the "fluidsynth" folder's SoundFont, and MIDI
// from the machine's sink reaching it on the sound-module thread, its output arriving in the audio ring.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/roms/rom_store.hpp"
#include "host/roms/sc55_loader.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/sc55/module/sc55_module.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace mac {
namespace {

// Polls the condition about once a millisecond and gives up after 20 seconds. The condition is
// tested before the clock, so one that already holds returns true without sleeping. A timeout
// returns false and raises no test failure, which is left to the caller.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Sc55Host : public ::testing::Test {
protected:
    void writeRoms(size_t count) { sc55_.write_roms(count); }

    // Declared before sc55_, whose initialiser takes its path; members are built in declaration
    // order, so swapping the two would read an unbuilt folder.
    test::TempFolder root_;
    test::Sc55HostSetup sc55_{root_.path()};
};

TEST_F(Sc55Host, TheLoaderBuildsFromTheFolderAndReportsWhatIsMissing) {
    ModuleHostState& state = module_host_state();
    // No module thread is started in this test: the flag is set by hand and the loader runs on the
    // test's own thread.
    state.module_thread_running = 1;
    std::string error;
    EXPECT_FALSE(load_sc55(error));
    EXPECT_EQ(error, "no sc55 folder");

    // Four ROMs and an unrelated text file: the extra file must not count as the fifth ROM.
    writeRoms(4);
    test::write_bytes((root_.path() / "sc55" / "notes.txt").string(), {'h', 'i'});
    // The counter is given the same number that load_module receives, so the load stands for the
    // current selection.
    state.selection_counter = 1;
    load_module(kSynthSc55, 1);
    EXPECT_EQ(module_status_copy(), kSc55RomsNotFoundMessage);
    EXPECT_EQ(synth_backends[kSynthSc55].ready.load(), 0);

    writeRoms(5);
    state.selection_counter = 2;
    load_module(kSynthSc55, 2);
    EXPECT_EQ(module_status_copy(), "");
    EXPECT_EQ(synth_backends[kSynthSc55].ready.load(), 1);
    EXPECT_EQ(state.active_kind.load(), kSynthSc55);
    EXPECT_TRUE(sc55_is_active());

    // Later builds rebuild from the kept data without the folder.
    std::filesystem::remove_all(root_.path() / "sc55");
    // The string still holds the message of the first, failed load.
    error.clear();
    EXPECT_TRUE(load_sc55(error)) << error;
    state.module_thread_running = 0;
}

TEST_F(Sc55Host, ACancelledLoadStopsTheSoundFontReads) {
    test::TempFolder files;
    // With 64 bytes in the file, 16 bytes from offset 48 end exactly at its end, while 16 from
    // offset 56 would need 72 and must fail rather than return a part.
    test::write_bytes(files.file("font.sf2"), std::vector<uint8_t>(64, 7));
    const int fd = ::open(files.file("font.sf2").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ModuleHostState& state = module_host_state();
    state.module_thread_running = 1;
    uint8_t buffer[16] = {};
    int user = fd;
    EXPECT_TRUE(soundfont_read_at(&user, 48, buffer, 16));
    EXPECT_EQ(buffer[15], 7);
    EXPECT_FALSE(soundfont_read_at(&user, 56, buffer, 16)) << "a short read";
    // Offset 0 is well inside the file, so only the changed selection can make this read fail.
    state.selection_counter = state.load_start_selection.load() + 1;
    EXPECT_FALSE(soundfont_read_at(&user, 0, buffer, 16)) << "the selection moved on";
    state.module_thread_running = 0;
    ::close(fd);
}

// The left channel of what the module thread puts into the audio ring, `frames` of it.
std::vector<double> collect(size_t frames) {
    // Reading consumes the ring, so successive calls hear successive audio. Frames of the last
    // chunk beyond the request are dropped: with full chunks, 4800 frames take five reads and lose
    // 320. On a timeout the result is shorter than asked.
    std::vector<double> left;
    std::vector<StereoFrame> chunk(1024);
    eventually([&] {
        const uint32_t got = module_audio_ring().read(chunk.data(), uint32_t(chunk.size()));
        for (uint32_t i = 0; i < got && left.size() < frames; ++i) left.push_back(chunk[i].left);
        return left.size() >= frames;
    });
    return left;
}

void send(std::initializer_list<uint8_t> message) {
    on_midi_out(message.begin(), int32_t(message.size()));
}

TEST_F(Sc55Host, MachineMidiIsHeardAtItsPitchesOverTheSoundFontsWaves) {
    if (!std::filesystem::exists(test::kTimGm6mb)) {
        GTEST_SKIP() << test::kTimGm6mb << " is not installed (scripts/deps.sh)";
    }
    writeRoms(5);
    // The SoundFont is in place before the module is selected, so that the build can use it;
    // soundfont_used below confirms that it did.
    sc55_.install_soundfont();
    ASSERT_EQ(soundfont_count(), 1);
    start_module_thread();
    select_module(kSynthSc55);
    ASSERT_TRUE(eventually([] { return active_module() == kSynthSc55; })) << module_status_copy();
    Sc55ImportStatus status{};
    EXPECT_EQ(sc55_import_status(&status)->soundfont_used, 1);

    // Controllers 91 and 93 set the channel's reverb and chorus sends to zero, leaving the dry
    // voice to be measured.
    send({0xB0, 91, 0});
    send({0xB0, 93, 0});
    send({0xC0, 73});  // flute
    for (uint8_t key : {69, 81}) {
        SCOPED_TRACE(int(key));
        send({0x90, key, 110});
        // The first 100 ms are thrown away to pass the attack; the next 200 ms are measured while
        // the key is still down.
        collect(4800);
        const std::vector<double> held = collect(9600);
        send({0x80, key, 0});
        // Equal temperament from A4: key 69 gives 440 Hz and key 81, twelve semitones up, 880 Hz.
        const double hz = 440.0 * std::exp2((double(key) - 69.0) / 12.0);
        const double at = sc55test::tone_amplitude(held, hz, 48000);
        EXPECT_GT(at, 100.0);
        // The neighbouring semitones, about 415 and 466 Hz for key 69, must be under a third as
        // strong, so noise or a mistuned note fails.
        for (double off : {-1.0, 1.0}) {
            EXPECT_GT(at, 3 * sc55test::tone_amplitude(held, hz * std::exp2(off / 12.0), 48000));
        }
        // Half a second for the release, so that the first key does not sound into the second's
        // measurement.
        collect(24000);
    }

    // The synth panel paints the module's display.
    std::vector<uint16_t> pixels(size_t{1280} * 480);
    EXPECT_EQ(render_synth_panel(pixels.data(), 1280, 480), 1);
    collect(960);
    PanelDisplay display = preset_panel_display();
    {
        // The sound-module thread is still running, so the export is called under the module
        // mutex.
        std::lock_guard<std::mutex> lock(module_mutex());
        ASSERT_TRUE(synth_panel_exports[kSynthSc55].character(&display, 5000));
    }
    EXPECT_EQ(display.on, 1);
    // MIDI counts programs from 0 and the display from 1, so program 73 reads as 74.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(display.instrument), 4), " 74 ");
}

}  // namespace
}  // namespace mac
