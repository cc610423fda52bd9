/*
 * Drives the ROM import end to end with made-up files and checks what lands in the data folder and
 * which result lines come back. A test writes its sources into a temporary folder, hands their
 * paths to start_rom_import, then polls until the background worker is done before it reads the
 * lines or the stored bytes. The import state, the data folder and the overlay hooks outlive a
 * single test, so the fixture clears folders and the done flag first and joins the worker last.
 */
#include "frontend/rom_section.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "frontend/file_launch.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "host/tests/kit/zip_builder.hpp"

namespace frontend {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Bytes step by 7 and wrap at 256, so seed 1 gives 1, 8, 15 and so on. Two different seeds differ
// at every index, which exposes a file stored under another one's name.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// Polls for 5000 sleeps of at least 1 ms, so a stuck worker fails the expectation instead of
// hanging the run. The failure is not fatal: the lines present at that moment are still returned.
Lines wait_for_lines() {
    for (int i = 0; i < 5000 && rom_import_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(rom_import_running());
    return rom_result_lines();
}

// A missing folder counts as empty, which lets a test poll before the import has created it.
// Sorting is needed because directory_iterator promises no order.
Lines names_in(const std::string& folder) {
    Lines names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RomSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        data_ = test::private_data_folder();
        for (const char* folder : {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth"})
            fs::remove_all(data_ + "/" + folder);
        for (const char* rom : {"iplrom.dat", "cgrom.dat", "scsiexrom.dat"}) fs::remove(data_ + "/" + rom);
        // Takes and discards a done flag left by an earlier test, since the flag stays up until it
        // is taken.
        take_rom_import_done();
    }
    // Runs before folder_ is destroyed, so the worker is joined while its source files still
    // exist.
    void TearDown() override { end_rom_import(); }

    // The name may hold a subfolder such as "set/a.bin"; its parents are created first. Returns
    // the full path, ready for start_rom_import.
    std::string source(const std::string& name, std::size_t size, uint8_t seed = 1) {
        fs::create_directories(fs::path(folder_.file(name)).parent_path());
        mac::test::write_bytes(folder_.file(name), pattern(size, seed));
        return folder_.file(name);
    }

    std::string data_;
    test::TempFolder folder_;
};

TEST_F(RomSectionTest, TheX68000RomsAreNamedByTheirSizes) {
    // An empty target selects naming by size: 131072 bytes become iplrom.dat, 786432 cgrom.dat and
    // 8192 scsiexrom.dat. 131071 is one byte short of the first and is refused, so the size must
    // match exactly.
    start_rom_import({source("ipl.bin", 131072), source("cg.bin", 786432, 2), source("scsi.rom", 8192, 3),
                      source("odd.bin", 131071)},
                     "");
    EXPECT_EQ(wait_for_lines(),
              (Lines{"iplrom.dat ← ipl.bin", "cgrom.dat ← cg.bin", "scsiexrom.dat ← scsi.rom", "cannot use odd.bin"}));
    EXPECT_EQ(mac::test::read_bytes(data_ + "/iplrom.dat"), pattern(131072, 1));
    EXPECT_EQ(mac::test::read_bytes(data_ + "/cgrom.dat"), pattern(786432, 2));
    EXPECT_EQ(mac::test::read_bytes(data_ + "/scsiexrom.dat"), pattern(8192, 3));
    for (const std::string& name : names_in(data_)) EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_TRUE(take_rom_import_done());
    EXPECT_FALSE(take_rom_import_done()) << "taken once";
}

TEST_F(RomSectionTest, ModuleDumpsLandInTheirFolderWithOneLinePerSource) {
    source("set/a.bin", 4096);
    source("set/b.bin", 2048, 5);
    mac::test::write_bytes(folder_.file("pack.zip"), mac::test::build_zip({{"c.bin", pattern(1024, 9)}}));
    // Four sources give four lines in the order passed, even though the folder alone stores two
    // files and "none" does not exist.
    start_rom_import({folder_.file("set"), source("single.bin", 512), folder_.file("pack.zip"), folder_.file("none")},
                     "sc55");
    EXPECT_EQ(wait_for_lines(),
              (Lines{"sc55: 2 files from set", "sc55/single.bin", "sc55: 1 file from pack.zip", "cannot use none"}));
    EXPECT_EQ(names_in(data_ + "/sc55"), (Lines{"a.bin", "b.bin", "c.bin", "single.bin"}));
    EXPECT_EQ(mac::test::read_bytes(data_ + "/sc55/c.bin"), pattern(1024, 9));
}

TEST_F(RomSectionTest, OneImportAtATimeAndACancelledDialogChangesNothing) {
    const Lines before = rom_result_lines();
    start_rom_import({}, "sc55");
    EXPECT_FALSE(rom_import_running());
    EXPECT_EQ(rom_result_lines(), before) << "an empty choice is a cancelled dialog";

    start_rom_import({source("big.bin", 1 << 20)}, "mu2000");
    // other.bin is written before the call is made, so its absence later comes from the dropped
    // request and not from a missing source.
    start_rom_import({source("other.bin", 16)}, "mu2000");
    Lines lines = wait_for_lines();
    EXPECT_EQ(lines, (Lines{"mu2000/big.bin"})) << "the second request was dropped";
    EXPECT_FALSE(fs::exists(data_ + "/mu2000/other.bin"));
}

TEST_F(RomSectionTest, TheEndWaitsForTheFileInHandAndLeavesNoPartFile) {
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) paths.push_back(source("dump" + std::to_string(i) + ".bin", 256 << 10, uint8_t(i)));
    start_rom_import(paths, "mu2000");
    // Any name ends this wait, a ".part" one included, so the end can arrive while a file is half
    // written.
    for (int i = 0; i < 5000 && names_in(data_ + "/mu2000").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    end_rom_import();
    EXPECT_FALSE(rom_import_running()) << "the worker was joined";
    const Lines stored = names_in(data_ + "/mu2000");
    for (const std::string& name : stored) {
        EXPECT_FALSE(name.ends_with(".part")) << name;
        EXPECT_EQ(mac::test::read_bytes(data_ + "/mu2000/" + name).size(), 256u << 10) << name;
    }
    EXPECT_FALSE(stored.empty());
    // Fewer than the 40 sources may be stored: the end finishes the file in hand and starts no
    // further one.
    EXPECT_LT(stored.size(), paths.size()) << "the rest was left for another time";
    EXPECT_EQ(rom_result_lines().size(), stored.size()) << "one line per file stored before the end";
}

TEST_F(RomSectionTest, TheSectionCountsEachModuleFolder) {
    fs::create_directories(data_ + "/sc55");
    fs::create_directories(data_ + "/sc88pro");
    fs::create_directories(data_ + "/cm64");
    test::write_text(data_ + "/sc55/one", "1");
    test::write_text(data_ + "/sc88pro/one", "1");
    test::write_text(data_ + "/sc88pro/two", "2");
    // A hidden file is not counted, so this folder still reads NONE.
    test::write_text(data_ + "/cm64/.hidden", "h");
    std::string text;
    test::ImGuiDriver driver([&] {
        ImGui::Begin("roms");
        test::ImGuiDriver::start_text_log();
        roms_section();
        text = test::ImGuiDriver::logged_text();
        ImGui::End();
    });
    // Waits out the half second between counts that an earlier test may have started.
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    driver.frame();
    // Buttons appear in the log in brackets.
    for (const char* line : {"[ IPL/CG/SCSI ROM… ]\n", "[ SC-55 ROMS… ] 1 FILE\n", "[ SC-88PRO ROMS… ] 2 FILES\n",
                             "[ CM-64/CM-32L/MT-32 ROMS… ] NONE\n", "[ MU2000 ROMS… ] NONE\n", "[ SOUNDFONTS… ]"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

TEST_F(RomSectionTest, AnImportRetriesTheStartAndRunsTheLaunchThatWaited) {
    // The hooks below capture nothing, so what they share lives in statics, which are reset here
    // because they keep their values if the test runs again in one process.
    static int starts;
    static bool started;
    static std::vector<std::string> launched;
    starts = 0;
    started = false;
    launched.clear();
    // The start hook returns the name of the ROM that is lacking, or null once cgrom.dat exists.
    // The first import brings just iplrom.dat, so that retry still fails.
    set_overlay_hooks({[] { return int64_t{1}; },
                       [] {
                           ++starts;
                           started = fs::exists(test::private_data_folder() + "/cgrom.dat");
                           return started ? static_cast<const char*>(nullptr) : "cgrom.dat";
                       },
                       [] { return started; }});
    set_media_control({[](const char* fd0, const char*, const char*, const char*, int32_t) {
                           launched.push_back(fd0 ? fd0 : "-");
                           return 0;
                       },
                       [](int, const char*) { return 0; }, [](int32_t, const char*) { return 0; },
                       [] { return started; }, [] { return std::optional<mac::RefusedImage>(); }});
    test::ImGuiDriver driver(draw_overlay);
    report_missing_rom("iplrom.dat");
    launch_file(source("first.dim", 10));
    launch_file(source("game.dim", 10));

    start_rom_import({source("ipl.bin", 131072)}, "");
    wait_for_lines();
    // The retry is seen after a drawn frame, so the import has to be finished before this call.
    driver.frame();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(missing_rom_name(), "cgrom.dat") << "still missing a ROM";
    EXPECT_TRUE(settings_window_open());
    EXPECT_TRUE(launched.empty());

    start_rom_import({source("cg.bin", 786432)}, "");
    wait_for_lines();
    driver.frame();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(missing_rom_name(), "");
    EXPECT_EQ(launched, (Lines{folder_.file("game.dim")})) << "only the newest launch waited";
    EXPECT_EQ(pending_launch_path(), "");
    driver.frame();
    EXPECT_EQ(starts, 2) << "one retry per import";

    // Hooks and window state are global; the toggle would open a closed window, hence the check.
    set_overlay_hooks(default_overlay_hooks());
    set_media_control(default_media_control());
    if (settings_window_open()) toggle_settings_window();
}

}  // namespace
}  // namespace frontend
