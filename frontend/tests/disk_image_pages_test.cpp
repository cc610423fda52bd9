/*
 * Checks the menu pages that offer disk images for a drive slot: which files of the games folders
 * they list, under what labels, and what accepting an entry does. The fixture builds a small tree
 * of images in a temporary folder and replaces the media control, so an insert or eject ends in a
 * list instead of a machine. The tests flatten each page to plain strings for comparison, and the
 * last one runs the entries' actions.
 */
#include "frontend/disk_image_pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/app_settings.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"

namespace frontend {
namespace {

namespace fs = std::filesystem;
using Labels = std::vector<std::string>;

// The inserts asked for, as slot and path, with "-" for the null path of an eject. It stands at
// namespace scope so that the lambda in SetUp reaches it without a capture.
std::vector<std::pair<int, std::string>> inserted;

Labels labels_of(const std::vector<Entry>& page) {
    Labels labels;
    for (const Entry& e : page) labels.push_back(e.label + (e.value_text.empty() ? "" : " @" + e.value_text));
    return labels;
}

// games/ with nested folders, every kind of image, playlists, other files, and links that lead out of it.
class DiskImagePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        for (std::string& label : disk_slot_labels()) label.clear();
        inserted.clear();
        // Only the slot insert and the started check are supplied, and the insert answers 0 for
        // success. The rest stay null, since no test here launches a file.
        set_media_control({nullptr,
                           [](int slot, const char* path) {
                               inserted.emplace_back(slot, path ? path : "-");
                               return 0;
                           },
                           nullptr, [] { return true; }, nullptr});
        for (const char* folder : {"games/rpg/disk", "games/act", "outside"})
            fs::create_directories(folder_.file(folder));
        for (const char* file :
             {"games/top.dim", "games/rpg/disk/a.d88", "games/rpg/disk/b.D88", "games/act/x.hds", "games/act/y.hdf",
              "games/act/cd.iso", "games/act/list.m3u", "games/readme.txt", "outside/secret.dim"}) {
            test::write_text(folder_.file(file), "image");
        }
        // One link leads to the outside folder and the next straight to its image. Seeing
        // secret.dim or linked.dim on a page would mean that the scan had followed one.
        fs::create_directory_symlink(folder_.file("outside"), folder_.file("games/link_out"));
        fs::create_symlink(folder_.file("outside/secret.dim"), folder_.file("games/linked.dim"));
        app_settings().games = folder_.file("games");
    }
    void TearDown() override {
        set_media_control(default_media_control());
        set_extra_games_folder("");
    }

    test::TempFolder folder_;
};

TEST_F(DiskImagePagesTest, EachSlotListsOnlyItsKindAndNoLinkLeadsOut) {
    EXPECT_EQ(labels_of(disk_files(0)), (Labels{"a.d88 @disk", "b.D88 @disk", "top.dim @games"}));
    EXPECT_EQ(labels_of(disk_files(1)), labels_of(disk_files(0)));
    EXPECT_EQ(labels_of(disk_files(2)), (Labels{"y.hdf @act"}));
    EXPECT_EQ(labels_of(disk_files(3)), (Labels{"y.hdf @act"}));
    // The .hds image shows from slot 4 up only, and the .iso, .m3u and .txt files show in no slot.
    for (int slot = 4; slot < kDiskSlotCount; ++slot) EXPECT_EQ(labels_of(disk_files(slot)), (Labels{"x.hds @act"}));
}

TEST_F(DiskImagePagesTest, FoldersComeFromTheSettingAndAreListedOnce) {
    // Empty parts between semicolons are skipped. A folder named twice stays twice in
    // games_folders; the repeats go when the files are gathered.
    app_settings().games =
        folder_.file("games/act") + ";;" + folder_.file("games") + ";" + folder_.file("games/act") + ";";
    EXPECT_EQ(games_folders(), (Labels{folder_.file("games/act"), folder_.file("games"), folder_.file("games/act")}));
    EXPECT_EQ(labels_of(disk_files(4)), (Labels{"x.hds @act"})) << "the same image through three folders";

    set_extra_games_folder(folder_.file("outside"));
    app_settings().games.clear();
    EXPECT_EQ(games_folders(), (Labels{test::private_data_folder() + "/games", "/roms/x68000", "/storage/roms/x68000",
                                       folder_.file("outside")}));
    EXPECT_EQ(labels_of(disk_files(0)), (Labels{"secret.dim @outside"}));
}

TEST_F(DiskImagePagesTest, AnEmptySlotWithoutImagesSaysWhereToPutThem) {
    // This folder holds floppy images only, so the page of slot 2 has nothing to list.
    app_settings().games = folder_.file("games/rpg");
    EXPECT_EQ(labels_of(disk_files(2)), (Labels{"NO FILES @put them in " + test::private_data_folder() + "/games"}));
    // A stored path is enough for the slot to count as filled, so REMOVE now leads the page.
    app_settings().disks[2] = "/old/disk.hdf";
    std::vector<Entry> page = disk_files(2);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].label, "REMOVE");
    EXPECT_EQ(page[1].label, "NO FILES");
    EXPECT_FALSE(page[1].on_accept);
    EXPECT_EQ(disk_files(0).front().label, "a.d88") << "the floppy drive is empty";
}

TEST_F(DiskImagePagesTest, AcceptingAnImageInsertsItAndEjectEmptiesTheSlot) {
    std::vector<Entry> page = disk_files(0);
    ASSERT_EQ(page[0].label, "a.d88");
    EXPECT_EQ(page[0].back_after, 1);
    page[0].on_accept();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0], std::make_pair(0, folder_.file("games/rpg/disk/a.d88")));
    EXPECT_EQ(disk_slot_label(0), "a.d88");

    // The page is built again because its entries depend on the slot: once filled, a floppy slot
    // opens with EJECT where a hard disk slot has REMOVE.
    page = disk_files(0);
    ASSERT_EQ(page[0].label, "EJECT");
    page[0].on_accept();
    EXPECT_EQ(inserted.back(), std::make_pair(0, std::string("-")));
    EXPECT_EQ(app_settings().disks[0], "");
}

}  // namespace
}  // namespace frontend
