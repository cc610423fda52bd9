// The module's panel export: the display record from the newest snapshot, the display messages replayed on
// the device's timing, and the level bars' fall.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "synth/sc55/module/sc55_module.hpp"
#include "synth/sc55/module/sc55_panel.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_module_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int32_t kFramesPerMs = 48;

// Built at the first call and then shared by the tests of this program.
const sc55test::ModuleRoms& moduleRoms() {
    static const sc55test::ModuleRoms roms = sc55test::build_module_roms();
    return roms;
}

std::string text(const uint8_t* field, size_t length) {
    return std::string(reinterpret_cast<const char*>(field), length);
}

class Sc55Panel : public testing::Test {
protected:
    // The destructor body runs before the members go, so the synth is reset while accepted_ still
    // exists.
    Sc55Panel() : accepted_(moduleRoms()) { sc55_module_reset(); }
    ~Sc55Panel() override { sc55_module_reset(); }

    void create(const SoundFontSource* source = nullptr) {
        Sc55RomSet set = sc55test::module_rom_set(moduleRoms());
        const char* error = nullptr;
        ASSERT_TRUE(sc55_create(set, &error, source)) << error;
    }

    // Renders in blocks of 96 frames, which is 2 ms, so ms must be even for the last block to fit
    // the buffer. Zero renders nothing.
    void render_ms(int32_t ms) {
        std::vector<int16_t> out(size_t(2 * kFramesPerMs * ms));
        for (int32_t done = 0; done < kFramesPerMs * ms; done += 96) sc55_render(out.data() + 2 * done, 96);
    }

    void midi(const std::vector<uint8_t>& bytes) { sc55_midi_in(bytes.data(), uint32_t(bytes.size())); }

    // After `after_ms` of sound, a panel call that asks for a snapshot, a render that takes it, and the panel
    // call that shows it.
    mac::PanelDisplay show(int32_t after_ms = 0) {
        // The panel clock now_ moves on by just the time rendered, so message timing and sound
        // stay in step. The record returned belongs to after_ms + 2: show(1000) reads the display
        // 1002 ms after the previous one.
        render_ms(after_ms);
        now_ += uint64_t(after_ms);
        mac::PanelDisplay display{};
        sc55_panel_state(&display, now_);
        render_ms(2);
        now_ += 2;
        sc55_panel_state(&display, now_);
        return display;
    }

    // Sends the text as a Roland data set message. The first three bytes of the body are the
    // address 10 00 00, and the characters follow from index 3.
    void display_text(const std::string& message) {
        std::vector<uint8_t> body(3 + message.size(), 0);
        body[0] = 0x10;
        std::copy(message.begin(), message.end(), body.begin() + 3);
        midi(sc55test::roland_dt1(0x45, body));
    }

    uint64_t now_ = 1000;

private:
    sc55test::ModuleRomsAccepted accepted_;
};

TEST_F(Sc55Panel, NoSynthNoDisplayAndNoSnapshotYetShowsItSwitchedOff) {
    mac::PanelDisplay display{};
    // A value the panel code would not write by itself, so an untouched record can be told from a
    // cleared one.
    display.on = 7;
    EXPECT_FALSE(sc55_panel_state(&display, 5));
    EXPECT_EQ(display.on, 7) << "the host's record is left as it was";

    create();
    // With a synth but no snapshot the call succeeds and fills the record: switched off, blank
    // text, but the colours already set.
    EXPECT_TRUE(sc55_panel_state(&display, 5));
    EXPECT_EQ(display.on, 0);
    EXPECT_EQ(text(display.instrument, 16), std::string(16, ' '));
    EXPECT_EQ(display.backlight_colour, 0xFF6F0Fu);
    EXPECT_EQ(display.dot_colour, 0xC85000u);
}

TEST_F(Sc55Panel, ShowsTheFirstPartsFields) {
    create();
    midi({0xB0, 10, 64});                            // centre pan
    midi(sc55test::gs_dt1({0x40, 0x11, 0x16, 40}));  // part 1 key shift 40: -24
    mac::PanelDisplay display = show();
    ASSERT_EQ(display.on, 1);
    EXPECT_EQ(text(display.part, 3), "  1");
    EXPECT_EQ(text(display.instrument, 16), "  2 Tone 001    ");
    EXPECT_EQ(text(display.level, 3), " 91");
    EXPECT_EQ(text(display.pan, 3), "  0");
    EXPECT_EQ(text(display.reverb, 3), " 40");
    EXPECT_EQ(text(display.key_shift, 3), "-24");
    EXPECT_EQ(text(display.midi_channel, 3), "  1");

    // Receive channels run from 0 to 15; 16 stands for none and shows as OFF.
    sc55_active_synth()->controller->part_routing[1].rx_channel = 16;
    EXPECT_EQ(text(show().midi_channel, 3), "OFF");
}

// Sixteen characters just fill the field, so the text stands still. HELLO leaves eleven blanks,
// six before it and five after. It is read 2902 ms after it was sent, when it still shows, and
// again at 3104 ms, past the three seconds.
TEST_F(Sc55Panel, AShortTextStaysCentredForThreeSeconds) {
    create();
    display_text("SIXTEEN CHARS OK");
    mac::PanelDisplay display = show(1000);
    EXPECT_EQ(text(display.instrument, 16), "SIXTEEN CHARS OK");
    display_text("HELLO");
    EXPECT_EQ(text(show(2900).instrument, 16), "      HELLO     ");
    EXPECT_EQ(text(show(200).instrument, 16), "  2 Tone 001    ") << "gone after 3 s";
}

// One character more than the field holds is enough to make the text scroll. The band is 16 + 1 +
// 17 + 1 + 16 = 51 characters long, so its last full window starts at position 35.
TEST_F(Sc55Panel, ALongTextScrollsThroughAndIsGone) {
    create();
    display_text("SEVENTEEN LETTERS");
    // The band (instrument, '<', text, '<', instrument) shows from position 0 at the first refresh, moves on
    // at once and then one character per 300 ms.
    mac::PanelDisplay display = show(50);
    EXPECT_EQ(text(display.instrument, 16), " 2 Tone 001    <");
    // About 4954 ms have passed: one step at once and sixteen of 300 ms give position 17, just
    // behind the 16 instrument characters and the '<'.
    display = show(4900);
    EXPECT_EQ(text(display.instrument, 16), "SEVENTEEN LETTER") << "position 17 after about 4.95 s";
    display = show(1500);
    EXPECT_EQ(text(display.instrument, 16), "TEEN LETTERS<  2") << "five steps later";
    // Position 35 comes after 34 steps of 300 ms, about 10.2 s; this reading is at about 11.5 s.
    display = show(5000);
    EXPECT_EQ(text(display.instrument, 16), "  2 Tone 001    ") << "the band has passed";
}

TEST_F(Sc55Panel, AFullBarFallsWithinSixHundredFortyMilliseconds) {
    if (!std::filesystem::exists(kTimGm6mb)) GTEST_SKIP() << kTimGm6mb << " is not installed (scripts/deps.sh)";
    sc55test::FileSource file(kTimGm6mb);
    ASSERT_TRUE(file.open());
    const SoundFontSource source = file.source();
    create(&source);
    midi({0xC0, 73});
    midi({0x90, 69, 127});
    mac::PanelDisplay display = show(100);
    ASSERT_GT(display.bar_levels[0], 0) << "part 1 sounds";
    const uint8_t full = display.bar_levels[0];
    // Controller 120, all sound off, silences the part, so what the bar still shows from here on
    // is its own fall.
    midi({0xB0, 120, 0});
    int32_t ms = 0;
    // The 2000 ms limit ends the loop if the bar never reaches zero.
    while (display.bar_levels[0] > 0 && ms < 2000) {
        display = show(16);
        ms += 16;
    }
    // A level of 16 may take 640 ms; the extra 32 ms allow for two polls of 16 ms.
    EXPECT_LE(ms, 40 * full + 32) << "one step per 40 ms from " << int(full);
    EXPECT_EQ(display.bar_levels[0], 0);

    // A panel call with an earlier time lets nothing fall.
    midi({0x90, 69, 127});
    display = show(100);
    const uint8_t raised = display.bar_levels[0];
    midi({0xB0, 120, 0});
    mac::PanelDisplay again{};
    sc55_panel_state(&again, now_);
    render_ms(2);
    // The snapshot is taken as usual but read with a clock 500 ms back. The fall depends on the
    // time passed between panel calls, so a negative step must leave the bar where it was.
    sc55_panel_state(&again, now_ - 500);
    EXPECT_EQ(again.bar_levels[0], raised);
}

}  // namespace
