// The hand-over of panel snapshots between the sound-module thread and the UI thread, run with both threads at
// once (the ThreadSanitizer pass runs this binary).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000 {
namespace {

// Runs a producer and a consumer at the same time and checks what the consumer sees. In the first
// test a thread publishes numbered snapshots while the test thread takes them; in the second a
// thread renders audio while the test thread polls the LCD. An atomic flag ends each loop, and the
// extra thread is joined before the test returns.
TEST(SnapshotExchange, TheReaderSeesOnlyWholeSnapshotsInOrder) {
    snapshot_triple_buffer buffer;
    constexpr int32_t count = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 1; i <= count; ++i) {
            panel_snapshot& s = buffer.writer_slot();
            // Each field derives from i, so a mix of two snapshots shows as a mismatch: i = 300
            // gives bars of 44 and name bytes of 900 mod 256 = 132.
            s.item_value = i;
            s.bars.fill(uint8_t(i));
            s.perf_name.fill(uint8_t(i * 3));
            buffer.publish();
            if (i % 64 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    int32_t last = 0;
    while (true) {
        // Must be read before take: once true, the last publish has already happened, so the take
        // below can still fetch it.
        const bool finished = done.load(std::memory_order_acquire);
        if (const panel_snapshot* s = buffer.take()) {
            // Skipped numbers are allowed, going back is not.
            ASSERT_GE(s->item_value, last);
            last = s->item_value;
            for (uint8_t b : s->bars) ASSERT_EQ(b, uint8_t(last));
            for (uint8_t b : s->perf_name) ASSERT_EQ(b, uint8_t(last * 3));
        }
        if (finished && last == count) break;
    }
    writer.join();
}

TEST(SnapshotExchange, TheUiThreadReadsTheLcdWhileTheModuleRenders) {
    catalog_slot catalog;
    module_state module(catalog);
    mu2000_rom_set set = testing::synthetic_rom_set().rom_set();
    ASSERT_TRUE(module.create(set, nullptr));
    std::atomic<bool> stop{false};
    std::thread render([&] {
        std::vector<int16_t> out(96 * 2);
        const uint8_t note[] = {0x90, 0x40, 0x70};
        module.midi_in(note, 3);
        while (!stop.load(std::memory_order_acquire)) module.render(out.data(), 96);
    });
    int32_t images = 0;
    mu2000_lcd_image image;
    while (images < 200) {
        if (read_lcd(module, image)) {
            ++images;
            ASSERT_GE(image.contrast, 1);
            ASSERT_LE(image.contrast, 8);
        }
    }
    stop.store(true, std::memory_order_release);
    render.join();
}

}  // namespace
}  // namespace smu2000
