/*
 * Checks how a file given to the program ends up in a drive: launching an image or playlist,
 * filling and emptying single slots, telling of images the machine refuses, and choosing files in
 * the browser. A fake machine behind the media control records the requests and answers with a
 * code the tests set. Labels, playlist, waiting launch and notice live outside the fixture, so
 * SetUp resets them before each test. The last group draws the browser with Dear ImGui and clicks
 * in it, while the earlier tests call its functions directly.
 */
#include "frontend/file_launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "frontend/app_settings.hpp"
#include "frontend/file_dialog.hpp"
#include "frontend/overlay.hpp"
#include "frontend/settings_apply.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"

namespace frontend {
namespace {

// One launch as the machine receives it. The paths are copied into strings, so they can be
// compared after the call that carried the pointers has ended.
struct LaunchCall {
    std::string fd0, fd1, sasi, scsi;  // "-" for a null path
    int32_t boot_scsi;
};

// What the fake machine was asked, and how it answers.
struct FakeMachine {
    bool started = true;
    // 0 accepts a request and -1 refuses it. The launch and both insert callbacks return this same
    // value.
    int32_t answer = 0;
    std::vector<LaunchCall> launches;
    std::vector<std::pair<int, std::string>> inserts;
    std::vector<mac::RefusedImage> refused;  // what its jobs will have refused, oldest first
};
// Global so that the callbacks in fake_control need no capture. SetUp assigns a fresh one, which
// also forgets the requests of the test before.
FakeMachine machine;

std::string or_dash(const char* path) {
    return path ? path : "-";
}

// The lambdas follow the order of MediaControl's members: launch, insert by slot, insert by drive,
// started, and the next refused image. Both inserts write to the same list, so a test cannot tell
// from it which of the two was called.
MediaControl fake_control() {
    return MediaControl{
        [](const char* fd0, const char* fd1, const char* sasi, const char* scsi, int32_t boot) {
            machine.launches.push_back({or_dash(fd0), or_dash(fd1), or_dash(sasi), or_dash(scsi), boot});
            return machine.answer;
        },
        [](int slot, const char* path) {
            machine.inserts.emplace_back(slot, or_dash(path));
            return static_cast<int>(machine.answer);
        },
        [](int32_t drive, const char* path) {
            machine.inserts.emplace_back(drive, or_dash(path));
            return machine.answer;
        },
        [] { return machine.started; },
        []() -> std::optional<mac::RefusedImage> {
            // Hands out the oldest refusal and forgets it, so asking again cannot repeat one; an
            // empty list gives no value.
            if (machine.refused.empty()) return std::nullopt;
            mac::RefusedImage image = machine.refused.front();
            machine.refused.erase(machine.refused.begin());
            return image;
        },
    };
}

class FileLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        machine = FakeMachine{};
        set_media_control(fake_control());
        for (std::string& label : disk_slot_labels()) label.clear();
        disk_slot_missing() = {};
        current_playlist().clear();
        pending_launch_path().clear();
        show_notice("");
        std::filesystem::create_directories(folder_.file("games/sub"));
        // The files hold only the word "image", so what happens to them here rests on their names
        // and on their being there, not on a disk format.
        for (const char* name : {"a.dim", "disk1.dim", "disk2.dim", "disk3.dim", "x.hds", "y.hdf", "disk.iso"}) {
            test::write_text(games(name), "image");
        }
    }
    void TearDown() override { set_media_control(default_media_control()); }

    std::string games(const std::string& name) const { return folder_.file("games/" + name); }
    // Each call writes the same list.m3u, so a playlist lasts only until the next one is written.
    std::string playlist(const std::string& text) const {
        test::write_text(games("list.m3u"), text);
        return games("list.m3u");
    }

    test::TempFolder folder_;
};

TEST_F(FileLaunchTest, DroppedFilesGoIntoTheirDrives) {
    // An image outside the games folder, and a link to it from inside.
    std::filesystem::create_directories(folder_.file("outside"));
    // This image can be reached from the games folder by a "../" path, by its absolute path and
    // through the link out.dim. One playlist row below tries each of these ways, and none may
    // work.
    test::write_text(folder_.file("outside/secret.dim"), "secret");
    std::filesystem::create_symlink(folder_.file("outside/secret.dim"), games("out.dim"));
    struct Case {
        const char* what;
        std::string path;                  // list.m3u: written with the playlist text before the launch
        std::optional<LaunchCall> launch;  // none: nothing launched
        std::string notice;
        std::array<std::string, 5> labels;  // FD0, FD1, HD0, HD1, SCSI0 shown afterwards
        std::string playlist_text = {};
    };
    // HD0 and SCSI0 keep what they showed unless the launch gave them an image.
    const std::string kept = "kept";
    // An accepted launch sets both floppy labels: a.dim leaves FD1 blank and x.hds blanks both,
    // while a rejected one leaves each "kept" in place. In the pair row the carriage return is
    // dropped, the "#" line is skipped, and the third image has no drive to go to. Only the .hds
    // image asks for a SCSI boot. One bad entry spoils a whole playlist even after a good a.dim,
    // and the notice names just the bad ones.
    const Case cases[] = {
        {"floppy", games("a.dim"), LaunchCall{games("a.dim"), "-", "-", "-", 0}, "", {"a.dim", "", kept, "", kept}},
        {"floppy pair from a playlist",
         games("list.m3u"),
         LaunchCall{games("disk1.dim"), games("disk2.dim"), "-", "-", 0},
         "",
         {"disk1.dim", "disk2.dim", kept, "", kept},
         "disk1.dim\r\n# comment\ndisk2.dim\nsub/../disk3.dim\n"},
        {"SCSI disk", games("x.hds"), LaunchCall{"-", "-", "-", games("x.hds"), 1}, "", {"", "", kept, "", "x.hds"}},
        {"SASI disk", games("y.hdf"), LaunchCall{"-", "-", games("y.hdf"), "-", 0}, "", {"", "", "y.hdf", "", kept}},
        {"CD-ROM image", games("disk.iso"), std::nullopt, "Cannot use disk.iso.", {kept, kept, kept, "", kept}},
        {"not an image", games("notes.txt"), std::nullopt, "Cannot use notes.txt.", {kept, kept, kept, "", kept}},
        {"absolute entry",
         games("list.m3u"),
         std::nullopt,
         "Cannot use list.m3u. Not found inside its folder: " + games("a.dim") + ".",
         {kept, kept, kept, "", kept},
         games("a.dim") + "\n"},
        {"entry naming a folder",
         games("list.m3u"),
         std::nullopt,
         "Cannot use list.m3u. Not found inside its folder: sub.",
         {kept, kept, kept, "", kept},
         "a.dim\nsub\n"},
        {"missing entry",
         games("list.m3u"),
         std::nullopt,
         "Cannot use list.m3u. Not found inside its folder: none.dim.",
         {kept, kept, kept, "", kept},
         "a.dim\nnone.dim\n"},
        {"entries leading out of the playlist's folder",
         games("list.m3u"),
         std::nullopt,
         "Cannot use list.m3u. Not found inside its folder: ../outside/secret.dim, sub/../../outside/secret.dim, " +
             folder_.file("outside/secret.dim") + ", out.dim.",
         {kept, kept, kept, "", kept},
         "a.dim\n../outside/secret.dim\nsub/../../outside/secret.dim\n" + folder_.file("outside/secret.dim") +
             "\nout.dim\n"},
        {"playlist without entries",
         games("list.m3u"),
         std::nullopt,
         "Cannot use list.m3u.",
         {kept, kept, kept, "", kept},
         "# nothing\n"},
        {"unreadable playlist", games("gone.m3u"), std::nullopt, "Cannot use gone.m3u.", {kept, kept, kept, "", kept}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.launches.clear();
        // Slot 3, HD1, is left out and keeps the empty label from SetUp, which is why the rows
        // expect "" there.
        for (int slot : {0, 1, 2, 4}) disk_slot_labels()[static_cast<std::size_t>(slot)] = kept;
        show_notice("");
        // Written just before its launch, because the playlist rows share one file. The gone.m3u
        // row has no text, so that file never comes to exist.
        if (!c.playlist_text.empty()) playlist(c.playlist_text);
        launch_file(c.path);
        // This has to be an ASSERT: with no launch recorded, reading launches[0] below would go
        // past the end of the list.
        ASSERT_EQ(machine.launches.size(), c.launch ? 1u : 0u);
        if (c.launch) {
            const LaunchCall& got = machine.launches[0];
            EXPECT_EQ(got.fd0, c.launch->fd0);
            EXPECT_EQ(got.fd1, c.launch->fd1);
            EXPECT_EQ(got.sasi, c.launch->sasi);
            EXPECT_EQ(got.scsi, c.launch->scsi);
            EXPECT_EQ(got.boot_scsi, c.launch->boot_scsi);
        }
        EXPECT_EQ(current_notice(), c.notice);
        for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(disk_slot_label(slot), c.labels[static_cast<std::size_t>(slot)]);
    }
}

TEST_F(FileLaunchTest, APlaylistIsKeptForSwappingAndASingleImageForgetsIt) {
    launch_file(playlist("disk1.dim\ndisk2.dim\ndisk3.dim\n"));
    ASSERT_EQ(current_playlist().size(), 3u);
    EXPECT_EQ(current_playlist()[2].name, "disk3.dim");
    // The entry is relative in the playlist but kept with its full path, so a later swap needs no
    // knowledge of where the playlist was.
    EXPECT_EQ(current_playlist()[2].path, games("disk3.dim"));
    // The CD-ROM image is turned down by its name, before the stored playlist is touched.
    launch_file(games("disk.iso"));
    EXPECT_EQ(current_playlist().size(), 3u) << "a failed launch changes nothing";
    launch_file(games("a.dim"));
    EXPECT_TRUE(current_playlist().empty());
}

TEST_F(FileLaunchTest, ARefusedLaunchSaysWhyAndChangesNothing) {
    // The playlist itself is good here and the refusal comes from the machine. launch_file
    // therefore has to wait for the answer before it changes labels, playlist or boot setting.
    machine.answer = -1;
    disk_slot_labels()[0] = "old.dim";
    launch_file(playlist("disk1.dim\n"));
    EXPECT_EQ(current_notice(), "Cannot use list.m3u. The file cannot be read, or its path is longer than 299 bytes.");
    EXPECT_EQ(disk_slot_label(0), "old.dim");
    EXPECT_TRUE(current_playlist().empty());
    EXPECT_FALSE(app_settings().bootRestorePresent);
}

TEST_F(FileLaunchTest, TheFirstLaunchOfARunKeepsTheBootDeviceForTheNextStart) {
    // 3 is the boot device before anything is launched. The first launch saves it as bootRestore,
    // and it must still be 3 when the second launch comes with boot at 5.
    app_settings().boot = 3;
    launch_file(games("a.dim"));
    EXPECT_TRUE(app_settings().bootRestorePresent);
    EXPECT_NE(test::settings_file_text().find("bootRestore=3\n"), std::string::npos);
    app_settings().boot = 5;
    launch_file(games("x.hds"));
    EXPECT_EQ(app_settings().bootRestore, 3) << "a second launch does not overwrite it";
    EXPECT_EQ(app_settings().disks[0], "") << "a launch leaves the stored slots alone";
}

TEST_F(FileLaunchTest, ALaunchBeforeTheStartWaitsAndOnlyTheNewestStays) {
    // Until the machine has started, launch_file only stores the path, and a second path replaces
    // the first instead of queueing behind it.
    machine.started = false;
    launch_file(games("a.dim"));
    launch_file(games("x.hds"));
    EXPECT_TRUE(machine.launches.empty());
    EXPECT_EQ(pending_launch_path(), games("x.hds"));
}

TEST_F(FileLaunchTest, InsertingAndEjectingASlotKeepTheSettingsAndTheLabel) {
    // Both a "-" label and the missing mark are set beforehand, so the insert has to clear the two
    // of them for x.hds to show.
    disk_slot_labels()[4] = "-";
    disk_slot_missing()[4] = true;
    ASSERT_TRUE(insert_disk_file(4, games("x.hds")));
    EXPECT_EQ(machine.inserts.back(), std::make_pair(4, games("x.hds")));
    EXPECT_EQ(app_settings().disks[4], games("x.hds"));
    EXPECT_FALSE(disk_slot_missing()[4]);
    EXPECT_EQ(disk_slot_label(4), "x.hds");
    EXPECT_NE(test::settings_file_text().find("scsi0=" + games("x.hds") + "\n"), std::string::npos);

    disk_slot_labels()[4] = "-";
    EXPECT_EQ(disk_slot_label(4), "") << "a dash shows nothing even with an image stored";
    // A label that is set wins over the stored path. Only when it is cleared, as below, does the
    // name come from the settings, with "missing: " before it while the mark is set.
    disk_slot_labels()[4] = "+";
    EXPECT_EQ(disk_slot_label(4), "+");
    disk_slot_labels()[4].clear();
    disk_slot_missing()[4] = true;
    EXPECT_EQ(disk_slot_label(4), "missing: x.hds");

    // The eject sends a null path, recorded as "-", and the scsi0 line leaves the settings file
    // altogether rather than staying with an empty value.
    eject_disk_slot(4);
    EXPECT_EQ(machine.inserts.back(), std::make_pair(4, std::string("-")));
    EXPECT_EQ(app_settings().disks[4], "");
    EXPECT_EQ(disk_slot_label(4), "");
    EXPECT_EQ(test::settings_file_text().find("scsi0="), std::string::npos);

    machine.answer = -1;
    EXPECT_FALSE(insert_disk_file(0, games("a.dim")));
    EXPECT_EQ(current_notice(), "Cannot use a.dim. The file cannot be read, or its path is longer than 299 bytes.");
    EXPECT_EQ(app_settings().disks[0], "");
}

TEST_F(FileLaunchTest, FileNamesAreTheLastComponent) {
    EXPECT_EQ(file_name_of("/a/b/c.dim"), "c.dim");
    // A backslash separates folders too, whatever platform the test runs on.
    EXPECT_EQ(file_name_of("C:\\games\\d.d88"), "d.d88");
    EXPECT_EQ(file_name_of("plain"), "plain");
    EXPECT_EQ(file_name_of("/ends/"), "");
}

// The machine finds an image unusable only when its job runs: the next UI frame says so and shows the slot empty,
// whichever way the image came in.
TEST_F(FileLaunchTest, AnImageTheMachineRefusesIsToldAndItsSlotShowsEmpty) {
    struct Case {
        const char* way;
        std::function<void()> bring_in;
        mac::RefusedImage refused;
        // The slot that the refusal's drive and number must lead to. Floppy numbers are the slots
        // themselves, SASI starts at slot 2 and SCSI at slot 4, so SASI 1 is slot 3 and SCSI ID 2
        // is slot 6.
        int slot;
    };
    const Case cases[] = {
        {"launch, as from the command line, a drop or a hand-off",
         [&] { launch_file(games("a.dim")); },
         {mac::ImageDrive::Floppy, 0, games("a.dim")},
         0},
        {"second floppy of a playlist",
         [&] { launch_file(playlist("disk1.dim\ndisk2.dim\n")); },
         {mac::ImageDrive::Floppy, 1, games("disk2.dim")},
         1},
        {"the browser into SCSI ID 2",
         [&] { EXPECT_TRUE(insert_disk_file(6, games("x.hds"))); },
         {mac::ImageDrive::Scsi, 2, games("x.hds")},
         6},
        {"the browser into HDD1",
         [&] { EXPECT_TRUE(insert_disk_file(3, games("y.hdf"))); },
         {mac::ImageDrive::Sasi, 1, games("y.hdf")},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        show_notice("");
        c.bring_in();
        // The request was accepted, so there is no notice yet and the slot shows the image. The
        // refusal is queued only afterwards, as a job that runs later would do it.
        EXPECT_EQ(current_notice(), "");
        EXPECT_NE(disk_slot_label(c.slot), "");
        machine.refused.push_back(c.refused);
        report_refused_images();
        EXPECT_EQ(current_notice(), "Cannot use " + file_name_of(c.refused.path) + ".");
        EXPECT_EQ(disk_slot_label(c.slot), "");
    }
    show_notice("");
    report_refused_images();
    EXPECT_EQ(current_notice(), "") << "each refusal is told once";
}

TEST_F(FileLaunchTest, TheDialogTakesOneRequestAndACancelInsertsNothing) {
    int calls = 0;
    ui_choose_disk(1);
    // Asked for while the first request still waits. The counter must stay 0 to the end, so this
    // callback is never the one that runs.
    request_file_dialog(true, [&](const std::vector<std::string>&) { ++calls; });
    EXPECT_TRUE(file_dialog_pending());
    // A request only waits until this call opens the browser, so pending and open are separate
    // states, and a test has to make the call before it uses the browser.
    run_pending_file_dialog();
    EXPECT_TRUE(file_dialog_open());
    request_file_dialog(true, [&](const std::vector<std::string>&) { ++calls; });
    EXPECT_FALSE(file_dialog_pending()) << "dropped while one is open";
    // true closes the browser as a cancel, false as a confirmed choice.
    browser_finish(true);
    EXPECT_FALSE(file_dialog_open());
    EXPECT_TRUE(machine.inserts.empty());
    EXPECT_EQ(current_notice(), "");
    EXPECT_EQ(calls, 0) << "a dropped request's callback never runs";

    // A cancel leaves the way free for a new request. This time a.dim is picked and confirmed, and
    // it reaches the machine with the number 1 given here.
    ui_choose_disk(1);
    run_pending_file_dialog();
    set_browser_folder(folder_.file("games"));
    browser_activate("a.dim");
    browser_finish(false);
    EXPECT_EQ(machine.inserts.back(), std::make_pair(1, games("a.dim")));
}

TEST_F(FileLaunchTest, TheBrowserListsFoldersFirstAndTakesSeveralFilesInMultipleChoice) {
    std::filesystem::create_directories(folder_.file("games/.hidden"));
    // The capital Z sorts before the small s of "sub", so this name shows that letter case counts
    // in the order. The .hidden folder must not be listed at all.
    std::filesystem::create_directories(folder_.file("games/Zfolder"));
    std::vector<BrowserEntry> entries = list_browser_folder(folder_.file("games"));
    std::vector<std::string> names;
    for (const BrowserEntry& e : entries) names.push_back(e.name + (e.folder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Zfolder/", "sub/", "a.dim", "disk.iso", "disk1.dim", "disk2.dim",
                                               "disk3.dim", "x.hds", "y.hdf"}));

    std::vector<std::string> got;
    request_file_dialog(true, [&](const std::vector<std::string>& paths) { got = paths; });
    run_pending_file_dialog();
    set_browser_folder(folder_.file("games"));
    // Activating a folder enters it, while activating a file picks it and leaves the browser open.
    browser_activate("sub");
    EXPECT_EQ(browser_folder(), folder_.file("games/sub"));
    browser_up();
    browser_activate("y.hdf");
    browser_activate("a.dim");
    browser_activate("x.hds");
    browser_activate("a.dim");  // a second pick takes it back
    browser_finish(false);
    // The result keeps the order of picking, not that of the listing: y.hdf came first, a.dim was
    // taken back, and x.hds followed.
    EXPECT_EQ(got, (std::vector<std::string>{games("y.hdf"), games("x.hds")}));
}

// The browser drawn by Dear ImGui and driven by the pointer, as a user drives it.
class BrowserByPointer : public FileLaunchTest {
protected:
    // A point over the entry of the listing; none when it is not shown.
    std::optional<ImVec2> entry_at(const std::string& shown) {
        ImGuiWindow* browser = driver_.window(kFileBrowserTitle);
        if (!browser) return std::nullopt;
        char name[256];
        // Dear ImGui names a child window after its parent, its label and its ID in eight hex
        // digits. The ID is hashed with the parent's ID as the seed, so the same steps are
        // repeated here to find the listing by name.
        const ImGuiID child_id = ImHashStr("##entries", 0, browser->ID);
        ImFormatString(name, sizeof name, "%s/%s_%08X", kFileBrowserTitle, "##entries", child_id);
        ImGuiWindow* list = driver_.window(name);
        if (!list) return std::nullopt;
        // The entry's ID is hashed from its shown text with the listing's ID as the seed, so a
        // folder must be asked for with its slash: "sub/", not "sub".
        return driver_.find(name, ImHashStr(shown.c_str(), 0, list->ID));
    }
    // Opens the browser on the games folder; what it ends with goes into got_.
    void open_browser(bool multi) {
        // Emptied first, so that a choice found later can only come from this dialog.
        got_.reset();
        request_file_dialog(multi, [&](const std::vector<std::string>& paths) { got_ = paths; });
        run_pending_file_dialog();
        set_browser_folder(folder_.file("games"));
        // Windows and the places of their items exist only once they have been drawn, so entry_at
        // finds nothing before these frames.
        driver_.frames(2);
    }
    // Both clicks go to the same point with no idle frames added between them, because Dear ImGui
    // tells a double-click by time and distance.
    void double_click(ImVec2 at) {
        driver_.click(at);
        driver_.click(at);
    }

    void SetUp() override {
        // The base resets the shared state and writes the files. The driver is a member and is
        // built before SetUp runs, so the ImGui context that GetIO needs already exists.
        FileLaunchTest::SetUp();
        // The browser turns keyboard navigation on, which wants its keys mapped.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = key;
    }

    // Has no value until the dialog hands over a choice, which keeps "no answer yet" apart from an
    // empty list.
    std::optional<std::vector<std::string>> got_;
    test::ImGuiDriver driver_{[] { draw_file_dialog(); }};
};

TEST_F(BrowserByPointer, ADoubleClickChoosesTheFileOrOpensTheFolder) {
    // Multiple choice is the harder case: there a second pick of the same file takes it back, yet
    // a double-click must still end with inner.dim chosen exactly once.
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multiple choice" : "single choice");
        test::write_text(games("sub/inner.dim"), "image");
        open_browser(multi);

        // The second click of a double-click on a folder does not act on the listing it opened.
        std::optional<ImVec2> sub = entry_at("sub/");
        ASSERT_TRUE(sub);
        double_click(*sub);
        EXPECT_EQ(browser_folder(), games("sub"));
        EXPECT_TRUE(file_dialog_open());
        EXPECT_TRUE(browser_chosen().empty());

        // Looked up only now, because the listing has changed and the earlier point belongs to the
        // folder that was left.
        std::optional<ImVec2> inner = entry_at("inner.dim");
        ASSERT_TRUE(inner);
        double_click(*inner);
        EXPECT_FALSE(file_dialog_open());
        ASSERT_TRUE(got_);
        EXPECT_EQ(*got_, std::vector<std::string>{games("sub/inner.dim")});
    }
}

TEST_F(BrowserByPointer, TheBrowserIsOpaque) {
    open_browser(false);
    ImGuiWindow* browser = driver_.window(kFileBrowserTitle);
    ASSERT_TRUE(browser);
    // The first shape the window draws is its background.
    ASSERT_FALSE(browser->DrawList->VtxBuffer.empty());
    // The colour is packed into 32 bits; shifting by IM_COL32_A_SHIFT leaves the alpha byte, which
    // is 0xFF when nothing shows through.
    EXPECT_EQ(browser->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 0xFFu);
    // The browser's state outlives the fixture, so it is closed here and not left open for the
    // next test.
    browser_finish(true);
}

TEST_F(BrowserByPointer, SingleClicksPickAndTheOpenButtonEnds) {
    open_browser(false);
    std::optional<ImVec2> a = entry_at("a.dim");
    ASSERT_TRUE(a);
    driver_.click(*a);
    driver_.frames(30);  // well past the double-click time
    EXPECT_EQ(browser_chosen(), std::vector<std::string>{games("a.dim")});
    EXPECT_TRUE(file_dialog_open());
    // OPEN sits in the browser window itself, so its ID is taken from that window and not from the
    // listing, as for the entries.
    ASSERT_TRUE(
        driver_.click_item(kFileBrowserTitle, test::ImGuiDriver::id_in(driver_.window(kFileBrowserTitle), "OPEN")));
    ASSERT_TRUE(got_);
    EXPECT_EQ(*got_, std::vector<std::string>{games("a.dim")});
}

}  // namespace
}  // namespace frontend
