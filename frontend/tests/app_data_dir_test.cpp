/*
 * Checks where the data folder is made, how ROM files are counted and that a pad mode change
 * reaches settings.ini. The tests steer the code through XDG_DATA_HOME and HOME, pointing them
 * into a temporary folder, and the fixture restores both afterwards. make_app_data_dir looks at
 * the variables at each call, while app_data_dir keeps its first answer, so tests that use the
 * latter depend on what ran before them in the process.
 */
#include "frontend/app_data_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/overlay.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"

namespace frontend {
namespace {

using test::TempFolder;

// Sets the two variables for one test and puts them back after it.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from an empty string, so that TearDown
            // can unset it again.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Neither "deep" nor "deep/data" exists beforehand, so the missing parent folders must be made as
// well.
TEST_F(EnvironmentTest, TheDataFolderIsMadeUnderXdgDataHome) {
    TempFolder folder;
    std::string xdg = folder.file("deep/data");
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(make_app_data_dir(), xdg + "/Tavro");
    EXPECT_TRUE(std::filesystem::is_directory(xdg + "/Tavro"));
}

// A relative XDG_DATA_HOME does not count, so the folder must come from HOME even though the
// variable is set.
TEST_F(EnvironmentTest, ElseUnderTheHomeFolder) {
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    ::setenv("HOME", folder.path().c_str(), 1);
    EXPECT_EQ(make_app_data_dir(), folder.file(".local/share/Tavro"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file(".local/share/Tavro")));
}

// Both variables lead through a regular file, below which no folder can be made; the result is
// then an empty string.
TEST_F(EnvironmentTest, NoFolderWhenNeitherCanBeMade) {
    TempFolder folder;
    test::write_text(folder.file("file"), "");
    ::setenv("XDG_DATA_HOME", folder.file("file/data").c_str(), 1);
    ::setenv("HOME", folder.file("file").c_str(), 1);
    EXPECT_EQ(make_app_data_dir(), "");
}

TEST_F(EnvironmentTest, RomFilesAreCountedWithoutHiddenNames) {
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    const std::string data = folder.file("Tavro");
    ASSERT_EQ(app_data_dir(), data);  // the first call of this process fixes the folder
    std::filesystem::create_directories(data + "/sc55/sub");
    test::write_text(data + "/sc55/a.bin", "");
    test::write_text(data + "/sc55/.hidden", "");
    std::filesystem::create_directories(data + "/mu2000");
    test::write_text(data + "/mu2000/.DS_Store", "");
    EXPECT_EQ(count_rom_files("sc55"), 2);  // a.bin and the sub-folder
    EXPECT_EQ(count_rom_files("mu2000"), 0);
    // This folder was never made, and a missing folder counts as 0.
    EXPECT_EQ(count_rom_files("cm64"), 0);
}

TEST_F(EnvironmentTest, ANewPadModeIsSavedAtOnce) {
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    // Holds only if no earlier call in this process has fixed app_data_dir to another folder.
    ASSERT_EQ(app_data_dir(), folder.file("Tavro"));
    on_pad_mode_changed(1);
    // The newlines on both sides make the search match a whole line, so a value such as 10 would
    // not pass for 1.
    EXPECT_NE(test::read_text(folder.file("Tavro/settings.ini")).find("\npadMode=1\n"), std::string::npos);
    // Going back to 0 shows that a later change replaces the saved value.
    on_pad_mode_changed(0);
    EXPECT_NE(test::read_text(folder.file("Tavro/settings.ini")).find("\npadMode=0\n"), std::string::npos);
}

}  // namespace
}  // namespace frontend
