/*
 * Pins down the settings.ini format and what happens when it cannot be written. Most tests go
 * through three functions: settings_text builds the text, save_settings writes it by way of a
 * ".part" file, and load_settings reads it back, falling back to defaults. The AppSettings test
 * covers the layer above, where a failed save leaves a pending state and a notice that later saves
 * act on. That state is global, so the test resets it at the start and ends with a good save.
 */
#include "frontend/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/app_settings.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"

namespace frontend {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// The Settings are returned by value, so they stay usable after the temporary folder goes out of
// scope here.
Settings loaded_from(const std::string& text) {
    TempFolder folder;
    write_text(folder.file("settings.ini"), text);
    return load_settings(folder.file("settings.ini"));
}

TEST(SettingsFile, MissingFileGivesTheDefaults) {
    TempFolder folder;
    Settings s = load_settings(folder.file("settings.ini"));
    EXPECT_EQ(s.cpu, 16);
    EXPECT_EQ(s.ram, 0);
    EXPECT_EQ(s.boot, -1);
    // -1 means that no MIDI choice was ever made, which is different from 0, a choice that gets
    // its own line.
    EXPECT_EQ(s.midi, -1);
    EXPECT_TRUE(s.fdFast);
    EXPECT_TRUE(s.jis);
    EXPECT_FALSE(s.bootRestorePresent);
    EXPECT_EQ(s.update_checked_at, 0);
    for (const std::string& disk : s.disks) EXPECT_TRUE(disk.empty());
}

TEST(SettingsFile, DefaultsWriteOnlyTheNumberLines) {
    // Left out are midi at -1, the empty names and paths, bootRestore while it is not present, and
    // an update_checked_at of 0. The order of the lines is part of the check.
    EXPECT_EQ(settings_text(Settings{}),
              "# Tavro settings\ncpu=16\nram=0\nboot=-1\nmidiVolume=0\nfdFast=1\nfdWait=0\njis=1\npadMode=0\n");
    Settings chosen;
    chosen.midi = 0;
    EXPECT_NE(settings_text(chosen).find("\nboot=-1\nmidi=0\nmidiVolume=0\n"), std::string::npos);
}

TEST(SettingsFile, EveryKeySurvivesASaveAndALoad) {
    // The values differ from the defaults, so a key that is not written or not read shows up as
    // its default, such as cpu 16 instead of 33.
    Settings s;
    s.cpu = 33;
    s.ram = 12;
    s.boot = 3;
    s.midi = 4;
    s.midiVolume = -24;
    s.sc55WavesName = "GeneralUser GS.sf2";
    s.cm64CardName = "SN-U110-04.bin";
    s.fdFast = false;
    s.fdWait = 2;
    s.jis = false;
    s.padMode = 1;
    s.padMap = "A=KEY:Z;B=KEY:X";
    s.games = "/home/user/games";
    s.bootRestorePresent = true;
    s.bootRestore = 5;
    s.update_dismissed = "1.2.3";
    // Needs 63 bits; a parser limited to 32 bits could not bring it back.
    s.update_checked_at = INT64_C(0x7123456789abcdef);
    // The slot number in each path reveals two slots that swap keys, and the space checks that
    // paths are kept whole.
    for (int slot = 0; slot < kDiskSlotCount; ++slot) s.disks[slot] = "/disks/image " + std::to_string(slot) + ".d88";

    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    ASSERT_TRUE(save_settings(path, s));
    Settings back = load_settings(path);
    EXPECT_EQ(back.cpu, 33);
    EXPECT_EQ(back.ram, 12);
    EXPECT_EQ(back.boot, 3);
    EXPECT_EQ(back.midi, 4);
    EXPECT_EQ(back.midiVolume, -24);
    EXPECT_EQ(back.sc55WavesName, s.sc55WavesName);
    EXPECT_EQ(back.cm64CardName, s.cm64CardName);
    EXPECT_FALSE(back.fdFast);
    EXPECT_EQ(back.fdWait, 2);
    EXPECT_FALSE(back.jis);
    EXPECT_EQ(back.padMode, 1);
    EXPECT_EQ(back.padMap, s.padMap);
    EXPECT_EQ(back.games, s.games);
    EXPECT_TRUE(back.bootRestorePresent);
    EXPECT_EQ(back.bootRestore, 5);
    EXPECT_EQ(back.update_dismissed, "1.2.3");
    EXPECT_EQ(back.update_checked_at, INT64_C(0x7123456789abcdef));
    EXPECT_EQ(back.disks, s.disks);
    // rfind with position 0 can match just at the start, so this asks whether the text begins with
    // the header.
    EXPECT_EQ(read_text(path).rfind("# Tavro settings\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST(SettingsFile, LinesAreReadAsKeyAndRawValue) {
    struct Case {
        const char* text;
        int32_t cpu;
        bool jis;
        bool fdFast;
    };
    // A skipped line leaves the default, 16 for cpu and true for both flags, while a key with a
    // bad value overwrites it: "abc" gives 0 and "true" gives false. Too large a number is clamped
    // to INT32_MAX. The last row strings together an empty line, an empty key, an unknown key and
    // a final line without "=" or line break, and none of them has an effect.
    const Case cases[] = {
        {"cpu=25\ncpu=33\n", 33, true, true},         // the last value wins
        {"#cpu=50\n", 16, true, true},                // a comment
        {"cpu =50\n", 16, true, true},                // a key of four characters
        {"cpu50\n", 16, true, true},                  // no "="
        {"jis=01\nfdFast=true\n", 16, false, false},  // a bool is true only for "1"
        {"jis=1\r\nfdFast=1\r\n", 16, true, true},    // CR LF line ends
        {"cpu=abc\n", 0, true, true},                 // no digits read as 0
        {"cpu=  -7xyz\n", -7, true, true},            // leading blanks, sign and digits
        {"cpu=99999999999999\n", INT32_MAX, true, true},
        {"\n=5\nunknown=3\ncpu", 16, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s = loaded_from(c.text);
        EXPECT_EQ(s.cpu, c.cpu);
        EXPECT_EQ(s.jis, c.jis);
        EXPECT_EQ(s.fdFast, c.fdFast);
    }
}

TEST(SettingsFile, ValuesAreNotTrimmedAndKeepTheirEquals) {
    // The split is at the first "=", so the second one belongs to the path, as do the blanks at
    // both ends. bootRestorePresent has no key of its own: it is set because a bootRestore line
    // exists.
    Settings s = loaded_from("fd0= /a b=c.d88 \nbootRestore=3\n");
    EXPECT_EQ(s.disks[0], " /a b=c.d88 ");
    EXPECT_TRUE(s.bootRestorePresent);
    EXPECT_EQ(s.bootRestore, 3);
}

TEST(SettingsFile, ALongLineIsReadInPiecesOf4095Bytes) {
    // The second piece of the long line is a line of its own and sets cpu.
    std::string text = "games=" + std::string(4095 - 6, 'g') + "cpu=50\n";
    // "games=" takes 6 bytes and the 4089 letters fill the piece to 4095, so the next piece starts
    // exactly at "cpu=50".
    Settings s = loaded_from(text);
    EXPECT_EQ(s.games.size(), 4095u - 6u);
    EXPECT_EQ(s.cpu, 50);
}

TEST(SettingsFile, AValueWithALineBreakIsNotStored) {
    Settings s;
    // Written as it is, this value would put "cpu=300" on a line of its own and change another
    // setting at the next load. The whole entry is left out, not cut at the break, and the other
    // values are still written.
    s.disks[1] = "/disks/evil.d88\ncpu=300";
    s.padMap = "A=KEY:Z\r";
    s.games = "/games";
    std::string text = settings_text(s);
    EXPECT_EQ(text.find("fd1="), std::string::npos);
    EXPECT_EQ(text.find("padMap="), std::string::npos);
    EXPECT_EQ(text.find("cpu=300"), std::string::npos);
    EXPECT_NE(text.find("games=/games\n"), std::string::npos);
}

TEST(SettingsFile, AFailedSaveLeavesTheOldFile) {
    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    write_text(path, "# Tavro settings\ncpu=25\n");

    // The temporary file cannot be created.
    std::filesystem::create_directory(path + ".part");
    Settings s;
    s.cpu = 50;
    EXPECT_FALSE(save_settings(path, s));
    EXPECT_EQ(load_settings(path).cpu, 25);
    std::filesystem::remove(path + ".part");

    // The move over the target fails: the temporary file goes.
    const std::string blocked = folder.file("blocked.ini");
    // A file cannot be renamed over a directory, so this save gets as far as its last step and
    // then has to remove its own ".part" file.
    std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
    EXPECT_FALSE(save_settings(blocked, s));
    EXPECT_FALSE(std::filesystem::exists(blocked + ".part"));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

TEST(AppSettings, AFailedSaveIsShownOnceAndSavedAtTheNextSavePoint) {
    test::reset_app_settings();
    show_notice("");
    // settings.ini cannot be replaced while something else holds its name.
    std::filesystem::create_directories(std::filesystem::path(settings_path()) / "inside");
    app_settings().cpu = 50;
    save_app_settings();
    EXPECT_TRUE(settings_save_pending());
    EXPECT_EQ(current_notice(), "Cannot save the settings. They will be saved again with the next change.");
    // Clearing the notice makes a repeated one visible: the second failure must leave it empty
    // while the save stays pending.
    show_notice("");
    save_app_settings();
    EXPECT_EQ(current_notice(), "") << "shown once";
    EXPECT_TRUE(settings_save_pending());

    std::filesystem::remove_all(settings_path());
    // A good save clears the pending state and also arms the notice again for the next failure.
    save_app_settings();
    EXPECT_FALSE(settings_save_pending());
    EXPECT_EQ(load_settings(settings_path()).cpu, 50);
    // After a good save, a new failure is shown again.
    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(std::filesystem::path(settings_path()) / "inside");
    save_app_settings();
    EXPECT_NE(current_notice(), "");
    std::filesystem::remove_all(settings_path());
    // With the obstacle gone, this save succeeds and leaves no pending save to later tests.
    save_app_settings();
}

TEST(SettingsFile, DiskSlotKeys) {
    // Slots run through the floppies, then the hard disks, then SCSI from slot 4, so slot 10 is
    // scsi6 (10 - 4). Numbers outside the range give an empty key instead of an invented one.
    EXPECT_EQ(disk_slot_key(0), "fd0");
    EXPECT_EQ(disk_slot_key(3), "hd1");
    EXPECT_EQ(disk_slot_key(4), "scsi0");
    EXPECT_EQ(disk_slot_key(10), "scsi6");
    EXPECT_EQ(disk_slot_key(11), "");
    EXPECT_EQ(disk_slot_key(-1), "");
}

}  // namespace
}  // namespace frontend
