// The module's threads as the host runs them: the module thread renders, changes cards and rebuilds after a
// rescan under the module mutex; the UI thread reads the panel under that mutex and asks for the model without
// it; a folder scan on a third thread rewrites the ROM presence meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

// The three threads meet through these members: the scan thread counts its finished scans in
// rescans, the module thread answers each with a rebuild, and stop ends the other two loops.
class Cm64Threads : public cm64_test::ModuleTest {
protected:
    std::mutex module_mutex;  // the host's module mutex
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rescans{0};
};

TEST_F(Cm64Threads, PanelAndModelReadsRunAgainstRendersCardLoadsRebuildsAndScans) {
    {
        std::lock_guard<std::mutex> lock(module_mutex);
        ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    }
    // Both lists are built before the threads start and are just read afterwards, so they need no
    // lock.
    const std::vector<cm64_kit::RomFile> cm64Files = cm64_kit::cm64_files();
    const std::vector<cm64_kit::RomFile> mt32Files = cm64_kit::mt32_files(cm64_kit::Mt32Reverb::None);
    std::atomic<uint32_t> rebuilds{0};
    std::atomic<uint32_t> panels{0};

    std::thread moduleThread([&] {
        int16_t frames[2 * 96];
        uint32_t seen = 0;
        for (uint32_t turn = 0; !stop.load(); ++turn) {
            // Even turns send velocity 0, which MIDI treats as a note-off.
            const uint8_t note[] = {uint8_t(0x91 + turn % 3), uint8_t(48 + turn % 24), uint8_t(turn % 2 ? 100 : 0)};
            cm64_midi_in(note, 3);
            cm64_render(frames, 96);
            if (turn % 50 == 25) {
                std::lock_guard<std::mutex> lock(module_mutex);
                cm64_load_card({});
            }
            const uint32_t scans = rescans.load();
            // seen moves on only when the module reports a change, so a scan not yet reported is
            // tried again next turn.
            if (scans != seen && cm64_rom_set_changed()) {
                seen = scans;
                std::lock_guard<std::mutex> lock(module_mutex);
                cm64_destroy();
                const char* text = nullptr;
                // Asked after the destroy, so the answer does not come from the old module; it
                // picks the files for the rebuild.
                const bool mt32 = std::string(cm64_model_name()) == "MT-32";
                cm64_create(cm64_kit::rom_set_of(mt32 ? mt32Files : cm64Files), {}, &text);
                rebuilds.fetch_add(1);
            }
        }
    });
    std::thread uiThread([&] {
        while (!stop.load()) {
            mac::PanelDisplay display{};
            // The UI thread skips the panel when the mutex is taken instead of waiting for a
            // render or rebuild.
            std::unique_lock<std::mutex> lock(module_mutex, std::try_to_lock);
            if (lock.owns_lock() && cm64_panel_state(&display, cm64_module_exists() ? 1000 : 0)) panels.fetch_add(1);
            // Released first so that the model reads below can overlap a destroy or create.
            if (lock.owns_lock()) lock.unlock();
            EXPECT_NE(cm64_model_name()[0], '\0');
            (void)cm64_model_is_cm64();
            std::this_thread::yield();
        }
    });
    std::thread scanThread([&] {
        // Each scan waits for its rebuild, or for a failure, so four scans give four rebuilds.
        // Scans 0 and 2 write the MT-32 files, 1 and 3 the CM-64 files, which makes CM-64 the
        // final model.
        for (int scan = 0; scan < 4; ++scan) {
            cm64_clear_rom_presence();
            for (const cm64_kit::RomFile& f : scan % 2 == 0 ? mt32Files : cm64Files) cm64_note_rom_file(f.bytes);
            // Counted after the last file, so the module thread does not act on a half-written
            // presence.
            rescans.fetch_add(1);
            while (rebuilds.load() <= uint32_t(scan) && !HasFailure()) std::this_thread::yield();
        }
        stop.store(true);
    });
    // The scan thread sets stop as it ends, which lets the other two joins return.
    scanThread.join();
    moduleThread.join();
    uiThread.join();
    EXPECT_EQ(rebuilds.load(), 4u);
    EXPECT_GT(panels.load(), 0u);
    std::lock_guard<std::mutex> lock(module_mutex);
    EXPECT_TRUE(cm64_module_exists());
    EXPECT_STREQ(cm64_model_name(), "CM-64");
}

}  // namespace
