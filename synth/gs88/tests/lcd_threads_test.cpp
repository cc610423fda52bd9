// The front-panel model across its two threads: a sound-module thread publishing states and posting events at
// full speed against a UI thread that looks at random moments. Each published value is self-consistent, so a
// half-written slot or event shows as a mixed snapshot; ThreadSanitizer watches the hand-over itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "synth/gs88/tests/kit/lcd_driver.hpp"

namespace gs88 {
namespace {

using testkit::fieldOf;
using testkit::lineOf;

constexpr uint64_t kStates = 20000;

bool uniform(const std::string& text) {
    return text.find_first_not_of(text[0]) == std::string::npos;
}

bool isMessage(const std::string& line) {
    for (const char* text :
         {" No INSTRUMENT  ", "  No DRUM SET   ", "Check Sum Error ", "    Mode 1      ", "    Mode 2      "}) {
        if (line == text) return true;
    }
    return false;
}

TEST(LcdThreads, ReaderNeverSeesAHalfWrittenStateOrEvent) {
    testkit::LcdDriver panel;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(5);
        for (uint64_t serial = 1; serial <= kStates; ++serial) {
            PanelState& state = panel.lcd.writableState();
            state = panel.state;
            state.serial = serial;
            state.sampleTime = 141000 + serial * kSamplesPerState;
            const uint8_t value = static_cast<uint8_t>(serial % 100);
            PanelPart& part = state.parts[1];
            part.level = part.reverb = part.chorus = value;
            part.name.fill(static_cast<char>('A' + value % 26));
            state.levels.fill(static_cast<int32_t>(value) * 300);
            panel.lcd.publishState();
            const uint32_t pick = random() % 6;
            if (pick == 0) {
                // Sixteen letters of one kind fill the line; dot bytes of one kind fill a page.
                const std::string text(16, static_cast<char>('a' + random() % 26));
                panel.lcd.writeDisplayData(0x100000, std::vector<uint8_t>(text.begin(), text.end()), state.sampleTime);
            } else if (pick == 1) {
                panel.lcd.writeDisplayData(0x100100, std::vector<uint8_t>(64, 0x1F), state.sampleTime);
            } else if (pick == 2) {
                panel.lcd.postMessage(static_cast<int32_t>(random() % 5), state.sampleTime);
            }
            // Pauses now and then keep the writer running across many of the reader's looks, however the
            // threads are scheduled.
            if (serial % 256 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true, std::memory_order_release);
    });
    std::mt19937 random(9);
    int looks = 0;
    while (!done.load(std::memory_order_acquire) || looks < 2) {
        panel.lcd.consumeStates();
        const DisplaySnapshot s = panel.lcd.readSnapshot();
        ++looks;
        if (s.on != 0) {
            const std::string line = lineOf(s);
            const std::string level = fieldOf(s, SnapshotField::level);
            EXPECT_EQ(level, fieldOf(s, SnapshotField::reverb));
            EXPECT_EQ(level, fieldOf(s, SnapshotField::chorus));
            const bool partLine = line.substr(0, 4) == "001 " && uniform(line.substr(4));
            if (partLine) {
                EXPECT_EQ(line[4], 'A' + std::stoi(level) % 26) << line << " " << level;
            }
            EXPECT_TRUE(partLine || isMessage(line) || uniform(line)) << line;
            // Every part has the same level and the page is full, so all columns look alike.
            for (int c = 1; c < 16; ++c) EXPECT_EQ(testkit::column(s, c), testkit::column(s, 0));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    writer.join();
    panel.lcd.consumeStates();
    const DisplaySnapshot last = panel.lcd.readSnapshot();
    EXPECT_EQ(fieldOf(last, SnapshotField::level),
              std::to_string(kStates % 100).insert(0, 3 - std::to_string(kStates % 100).size(), ' '));
}

}  // namespace
}  // namespace gs88
