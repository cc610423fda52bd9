/*
 * Covers the panel in three stages: incoming MIDI updates a live record per channel, a snapshot of
 * such records is formatted into fixed-width text and bar levels, and a built module adds timbre
 * names and colours. The live records and the bar meters are kept outside the test objects, so the
 * fixtures reset them to keep one test from affecting the next. Times are in milliseconds and come
 * from the caller, which lets the tests make the bars fall without waiting.
 */
#include "synth/cm64/cm64_panel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

// The display's text fields are compared at their full width, padding included, so the caller
// gives the length instead of relying on an ending zero.
std::string text(const uint8_t* field, size_t n) {
    return std::string(reinterpret_cast<const char*>(field), n);
}

void track(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> message(bytes);
    cm64_panel_track_midi(message.data(), uint32_t(message.size()));
}

// Channels count from 0 here: what status 0x91 does shows up in live(1).
const Cm64PanelChannel& live(int channel) {
    return cm64_panel_live().channel[channel];
}

class Cm64PanelTracking : public ::testing::Test {
protected:
    void SetUp() override { cm64_panel_reset_channels(); }
    void TearDown() override { cm64_panel_reset_channels(); }
};

// The count stops at both ends: a release at 0 does not wrap to 255, and the 256th note-on does
// not wrap to 0. It counts note-ons and not different keys, as keys 0 to 127 come twice here.
// Status 0x81 and a note-on with velocity 0 each take one off, so 255 goes to 253.
TEST_F(Cm64PanelTracking, NotesCountUpAndDownWithinTheirRange) {
    track({0x91, 60, 0});  // velocity 0 with no note sounding
    EXPECT_EQ(live(1).notes, 0);
    EXPECT_EQ(live(1).velocity, 0);
    for (int i = 0; i < 256; ++i) track({0x91, uint8_t(i & 0x7F), 90});
    EXPECT_EQ(live(1).notes, 255);
    EXPECT_EQ(live(1).velocity, 90);
    track({0x81, 60, 0});
    track({0x91, 61, 0});
    EXPECT_EQ(live(1).notes, 253);
    track({0xB1, 123, 0});
    EXPECT_EQ(live(1).notes, 0);
    EXPECT_EQ(live(0).notes, 0);
}

TEST_F(Cm64PanelTracking, ControllersAndProgramsSetTheirFields) {
    track({0xB3, 7, 90});
    track({0xB3, 10, 0});
    track({0xB3, 11, 70});
    track({0xB3, 91, 12});
    track({0xB3, 93, 34});
    track({0xC3, 17});
    track({0xB3, 1, 99});  // not shown
    track({0xE3, 0, 0x40});
    const Cm64PanelChannel& r = live(3);
    EXPECT_EQ(r.volume, 90);
    EXPECT_EQ(r.pan, 0);
    EXPECT_EQ(r.expression, 70);
    EXPECT_EQ(r.reverb, 12);
    EXPECT_EQ(r.chorus, 34);
    EXPECT_EQ(r.program, 17);
    // Expression was 70 from above; controller 121 brings it back to 127.
    track({0xB3, 121, 0});
    EXPECT_EQ(live(3).expression, 127);
    track({0xB3, 7});  // length 2: the value is 0
    EXPECT_EQ(live(3).volume, 0);
}

TEST_F(Cm64PanelTracking, ResetMessagesResetEveryChannelWhateverTheirDeviceByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool resets;
    };
    const Case cases[] = {
        {"GS reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},
        {"GS reset, device 17h", {0xF0, 0x41, 0x17, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},
        {"GS reset cut to 7 bytes", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00}, false},
        {"GM System On", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        {"XG System On", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},
        {"another SysEx", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x00, 0x00, 0xF7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first and the last channel get values that differ from the reset state, so a reset
        // that misses either end is noticed.
        track({0xB0, 7, 20});
        track({0x9F, 60, 90});
        cm64_panel_track_midi(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(live(0).volume, c.resets ? 100 : 20);
        EXPECT_EQ(live(15).notes, c.resets ? 0 : 1);
        // Cases that do not reset leave volume 20 and a sounding note behind, which the next case
        // must not see.
        cm64_panel_reset_channels();
    }
}

class Cm64PanelFormat : public ::testing::Test {
protected:
    void SetUp() override {
        cm64_panel_reset_meters();
        for (Cm64PanelChannel& r : snapshot.channel) r = cm64_panel_channel_reset();
    }
    void TearDown() override { cm64_panel_reset_meters(); }

    mac::PanelDisplay format(uint64_t now) {
        mac::PanelDisplay display{};
        cm64_panel_format(snapshot, 1, display, now);
        return display;
    }

    // Filled by hand and changed between calls, so formatting is tested without a module or MIDI.
    Cm64PanelSnapshot snapshot;
};

// Shown values differ from stored ones: program 5 reads 6, and pan is shown less 64, so 0 reads
// -64 and 127 reads 63. The 16 characters of the instrument are three for the number, a space and
// a name padded to 12.
TEST_F(Cm64PanelFormat, TheLineShowsChannelTwosFields) {
    Cm64PanelChannel& r = snapshot.channel[1];
    r.program = 5;
    std::strcpy(r.name, "TONE 5");
    r.volume = 90;
    r.pan = 0;
    r.reverb = 40;
    r.chorus = 7;
    mac::PanelDisplay d = format(1000);
    EXPECT_EQ(d.on, 1);
    EXPECT_EQ(text(d.part, 3), "  2");
    EXPECT_EQ(text(d.instrument, 16), "  6 TONE 5      ");
    EXPECT_EQ(text(d.level, 3), " 90");
    EXPECT_EQ(text(d.pan, 3), "-64");
    EXPECT_EQ(text(d.reverb, 3), " 40");
    EXPECT_EQ(text(d.chorus, 3), "  7");
    EXPECT_EQ(text(d.key_shift, 3), "  0");
    EXPECT_EQ(text(d.midi_channel, 3), "  2");
    EXPECT_EQ(d.bars_show_glyphs, 0);
    r.pan = 127;
    std::strcpy(r.name, "ABCDEFGHIJKL");
    d = format(1100);
    EXPECT_EQ(text(d.pan, 3), " 63");
    EXPECT_EQ(text(d.instrument, 16), "  6 ABCDEFGHIJKL");
}

// A sounding channel's level is velocity x 16 x volume x expression / 127^3, rounded up; two notes
// raise it no higher than one. In 400 ms a bar drops 400 / 40 = 10 steps, so 16 becomes 6, while
// the bar at 5 stops at 0.
TEST_F(Cm64PanelFormat, BarsJumpToTheChannelsLoudnessAndFallOnePer40Ms) {
    Cm64PanelChannel& loud = snapshot.channel[1];
    loud.volume = 127;
    loud.expression = 127;
    loud.velocity = 127;
    loud.notes = 1;
    Cm64PanelChannel& soft = snapshot.channel[4];
    soft.volume = 100;
    soft.expression = 100;
    soft.velocity = 64;
    soft.notes = 2;
    mac::PanelDisplay d = format(5000);  // the first call: nothing falls
    EXPECT_EQ(d.bar_levels[1], 16);
    EXPECT_EQ(d.bar_levels[4], 5);  // ceil(64 x 16 x 100 x 100 / 127^3)
    EXPECT_EQ(d.bar_levels[0], 0);
    loud.notes = 0;
    soft.notes = 0;
    d = format(5400);  // 400 ms later
    EXPECT_EQ(d.bar_levels[1], 6);
    EXPECT_EQ(d.bar_levels[4], 0);
    // The same time again: the fall depends on the time passed, not on the number of calls.
    d = format(5400);
    EXPECT_EQ(d.bar_levels[1], 6);
}

class Cm64PanelExport : public cm64_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        cm64_panel_reset_meters();
    }

    // Asks for a snapshot, lets a render publish it, and reads the display.
    mac::PanelDisplay read_panel(uint64_t now) {
        mac::PanelDisplay display{};
        // This call only puts in the request, and the display is read after the render has
        // answered it. Both calls pass the same time, so no bar falls between them.
        EXPECT_TRUE(cm64_panel_state(&display, now));
        render(96);
        EXPECT_TRUE(cm64_panel_state(&display, now));
        return display;
    }
    // Reads the name straight from the module with no snapshot in between, so a change in its
    // memory shows at once.
    std::string channel_name(int channel) {
        Cm64PanelChannel record = cm64_panel_channel_reset();
        cm64_panel_channel_name(module(), channel, record);
        return record.name;
    }
};

TEST_F(Cm64PanelExport, ChannelTwoShowsTheTimbreOfPartOneInTheModulesColours) {
    ASSERT_TRUE(create(cm64_kit::cm32l_files()));
    send({0xC1, 5});
    send({0x91, 69, 127});
    // 4800 frames are 3200 engine samples, far past the 64-sample delay, so the program change and
    // the note have been handed over before the panel is read.
    render(4800);
    const mac::PanelDisplay d = read_panel(100);
    EXPECT_EQ(text(d.instrument, 16), "  6 TONE 5      ");
    EXPECT_EQ(d.bar_levels[1], 13);  // ceil(127 x 100 x 127 x 16 / 127^3)
    EXPECT_EQ(d.backlight_colour, 0x00A8E01Eu);
    EXPECT_EQ(d.dot_colour, 0x007EA816u);
}

// Channels 1 and 8 give the names of the first and the eighth part, and channel 9 is the rhythm
// part. Channels 0 and 15 have an empty name on an MT-32, while a CM-64 calls them PCM.
TEST_F(Cm64PanelExport, ChannelsAreNamedForTheirPartsAndUnassignedOnesByModel) {
    ASSERT_TRUE(create(cm64_kit::mt32_files(cm64_kit::Mt32Reverb::None)));
    EXPECT_EQ(channel_name(1), "TONE 0    ");
    EXPECT_EQ(channel_name(8), "TONE 7    ");
    EXPECT_EQ(channel_name(9), "Rhythm");
    EXPECT_EQ(channel_name(0), "");
    EXPECT_EQ(channel_name(15), "");
    // A byte outside ASCII in the stored name must come out as a space, here in place of the O of
    // TONE.
    module().la->memory->state->timbre_temp[0].name[1] = 0x80;
    EXPECT_EQ(channel_name(1), "T NE 0    ");
    cm64_destroy();
    ASSERT_TRUE(create(cm64_kit::cm64_files()));
    EXPECT_EQ(channel_name(0), "PCM");
    EXPECT_EQ(channel_name(15), "PCM");
}

}  // namespace
