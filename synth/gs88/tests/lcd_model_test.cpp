// The front-panel model's hand-over: states replayed after a pause, display writes kept through a full ring,
// and untrusted display data applied or ignored without touching anything outside the model.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "synth/gs88/tests/kit/lcd_driver.hpp"

namespace gs88 {
namespace {

using testkit::column;
using testkit::LcdDriver;
using testkit::lineOf;
using testkit::litDots;

const std::string kPage = "001 Piano 1     ";

TEST(LcdModel, SnapshotIsAllZerosBeforeTheFirstState) {
    LcdDriver panel;
    const DisplaySnapshot s = panel.show();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(LcdModel, TwoCallsWithoutANewStateReturnTheSameSnapshot) {
    LcdDriver panel;
    panel.pastPowerOn();
    panel.message(1);
    const DisplaySnapshot first = panel.step();
    const DisplaySnapshot second = panel.show();
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_EQ(lineOf(second), "  No DRUM SET   ");
}

// Publishes states up to serial `last` without the UI looking, then consumes once.
DisplaySnapshot pauseUntil(LcdDriver& panel, uint64_t last, auto atState) {
    while (panel.serial < last) {
        panel.publishNext();
        atState(panel);
    }
    return panel.show();
}

TEST(LcdReplay, ALongPauseReplaysTheLast250StatesWithBackDatedTimes) {
    struct Case {
        const char* what;
        uint64_t atSerial;
        bool shows;
    };
    // The message carries the time of state `atSerial`, so the replay applies it there; it lasts 40 states.
    const std::vector<Case> messages{
        {"long before the replay", 500, false},
        {"early in the replay", 900, false},
        {"39 states before the end", 961, false},
        {"38 states before the end", 962, true},
        {"just before", 999, true},
    };
    for (const Case& c : messages) {
        SCOPED_TRACE(c.what);
        LcdDriver panel;
        panel.pastPowerOn();
        const DisplaySnapshot s = pauseUntil(panel, 1000, [&](LcdDriver& p) {
            if (p.serial == c.atSerial) p.message(0);
        });
        EXPECT_EQ(lineOf(s), c.shows ? " No INSTRUMENT  " : kPage);
    }
}

TEST(LcdReplay, ReplayIsCutTo250States) {
    // A dot page shown for 15 x 20 states from state 600: applied at its own time it would have run out by
    // state 900; with the replay cut to states 751 to 1000 it is applied at 751 and still shows at 1000.
    LcdDriver panel;
    panel.pastPowerOn();
    const DisplaySnapshot s = pauseUntil(panel, 1000, [](LcdDriver& p) {
        if (p.serial == 600) {
            p.write(0x102001, {15});
            p.write(0x100100, std::vector<uint8_t>(64, 0x1F));
        }
    });
    EXPECT_EQ(litDots(s), 256);
}

TEST(LcdReplay, ScrollingLettersAdvanceOncePerReplayedState) {
    // Letters posted at state 800 have been counted 201 times at state 1000, and sit at strip position
    // 200 div 12 + 1 = 17.
    LcdDriver panel;
    const std::string letters = "ABCDEFGHIJKLMNOPQRST";
    const std::string strip = kPage + "<" + letters + "<" + kPage;
    panel.pastPowerOn();
    const DisplaySnapshot s = pauseUntil(panel, 1000, [&](LcdDriver& p) {
        if (p.serial == 800) p.writeText(0x100000, letters);
    });
    EXPECT_EQ(lineOf(s), strip.substr(17, 16));
}

TEST(LcdBacklog, FortyDisplayWritesBetweenTwoUiCallsAllArriveInOrder) {
    LcdDriver panel;
    panel.pastPowerOn();
    // Forty writes, each timed one state after the last, so each one shows in its own state.
    const uint64_t start = panel.lastTime;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const uint64_t time = start + static_cast<uint64_t>(i + 1) * LcdDriver::kStep;
        if (i % 4 == 3) {
            // Page 2 carries i + 1 dots in row 0 so that it tells which write it was.
            std::vector<uint8_t> page(64, 0);
            for (int d = 0; d <= i && d < 15; ++d)
                page[static_cast<size_t>(16 * (d / 5))] |= static_cast<uint8_t>(0x10 >> (d % 5));
            panel.lcd.writeDisplayData(0x100140, page, time);
            panel.lcd.writeDisplayData(0x102000, std::vector<uint8_t>{2}, time);
            expected.push_back("page");
        } else {
            const std::string text = "TEXT " + std::to_string(i);
            panel.lcd.writeDisplayData(0x100000, std::vector<uint8_t>(text.begin(), text.end()), time);
            expected.push_back(text);
        }
    }
    std::string lastText;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const DisplaySnapshot s = panel.step();
        if (expected[static_cast<size_t>(i)] == "page") {
            EXPECT_GE(litDots(s), 1);
            EXPECT_EQ(testkit::dotLit(s, 1, 0), false);
            int row0 = 0;
            for (int c = 0; c < 16; ++c) row0 += testkit::dotLit(s, 0, c) ? 1 : 0;
            EXPECT_EQ(row0, std::min(i + 1, 15));
        } else {
            const std::string& text = expected[static_cast<size_t>(i)];
            EXPECT_NE(lineOf(s).find(text), std::string::npos) << lineOf(s);
            lastText = text;
        }
    }
    const DisplaySnapshot last = panel.step();
    EXPECT_NE(lineOf(last).find("TEXT 38"), std::string::npos);
    EXPECT_EQ(litDots(last), 15);
}

TEST(LcdBacklog, AFloodOfWritesEndsShowingWhatTheLastWritesSet) {
    struct Case {
        const char* what;
        int writes;
        bool endWithPageZero;
    };
    for (const Case& c :
         {Case{"backlog", 60, false}, Case{"folded", 2000, false}, Case{"folded, page hidden", 2000, true}}) {
        SCOPED_TRACE(c.what);
        LcdDriver panel;
        panel.pastPowerOn();
        std::mt19937 random(7);
        for (int i = 0; i < c.writes; ++i) {
            std::vector<uint8_t> data(random() % 40);
            for (auto& b : data) b = static_cast<uint8_t>(random() % 0x20);
            switch (random() % 4) {
                case 0:
                    panel.write(0x100000 + random() % 32, data);
                    break;
                case 1:
                    panel.write(0x100100 + (random() % 5) * 0x100 + random() % 0x80, data);
                    break;
                case 2:
                    panel.write(0x102000, {static_cast<uint8_t>(random() % 12)});
                    break;
                default:
                    panel.message(static_cast<int32_t>(random() % 5));
                    break;
            }
        }
        std::vector<uint8_t> page(64, 0);
        page[0] = 0x1F;
        page[17] = 0x08;
        panel.write(0x100100 + 0x80, page);  // page 3
        panel.writeText(0x100000, "FINAL");
        panel.write(0x102001, {6});
        panel.write(0x102000, {static_cast<uint8_t>(c.endWithPageZero ? 0 : 3)});
        // The writes waiting on the sound-module side move into the ring as each state frees its slots.
        DisplaySnapshot s{};
        int steps = 0;
        while (lineOf(s) != "      FINAL     " && steps < 200) {
            s = panel.step();
            ++steps;
        }
        EXPECT_LE(steps, static_cast<int>((Lcd::kRingSize + Lcd::kBacklogSize) / Lcd::kRingSize) + 2);
        EXPECT_EQ(lineOf(s), "      FINAL     ");
        if (c.endWithPageZero) {
            for (int col = 0; col < 16; ++col) EXPECT_EQ(column(s, col).substr(15), "#");
        } else {
            EXPECT_EQ(litDots(s), 6);
            EXPECT_EQ(column(s, 0), "#...............");
            EXPECT_EQ(column(s, 6), ".#..............");
        }
        // And the page times out after display time 6 x 20 states like any other.
        int showing = litDots(s) == 6 ? 1 : 0;
        for (int i = 0; i < 200; ++i) showing += litDots(panel.step()) == 6 ? 1 : 0;
        EXPECT_EQ(showing, c.endWithPageZero ? 0 : 119);
    }
}

TEST(LcdBadInput, RandomDisplayWritesAndMessagesStayInsideTheModel) {
    LcdDriver panel;
    std::mt19937 random(2024);
    std::vector<uint8_t> data(700);
    for (int round = 0; round < 4000; ++round) {
        const uint32_t kind = random() % 8;
        uint32_t address = 0;
        if (kind < 2)
            address = 0x100000 + random() % 0x100;
        else if (kind < 4)
            address = 0x100000 + random() % 0x700;
        else if (kind < 5)
            address = 0x102000 + random() % 4;
        else
            address = static_cast<uint32_t>(random());
        const size_t length = random() % 701;
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 0x20);
        panel.lcd.writeDisplayData(static_cast<int32_t>(address), std::span(data).first(length), panel.lastTime);
        if (random() % 5 == 0) panel.message(static_cast<int32_t>(random()));
        if (random() % 3 == 0) {
            panel.state.doubleModule = static_cast<uint8_t>(random() % 2);
            for (auto& level : panel.state.levels) level = static_cast<int32_t>(random());
            const DisplaySnapshot s = random() % 4 == 0 ? panel.show() : panel.step();
            for (size_t b = 48; b < 64; ++b) ASSERT_EQ(s.dots[b] & 0x0F, 0);
        }
    }
}

}  // namespace
}  // namespace gs88
