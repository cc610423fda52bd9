/*
 * Checks that the machine's reports about disks it could not save reach the user as a notice,
 * once. Each test posts to the queue of media notices, calls show_disk_notices and reads back the
 * text, and for a disk kept in its drive also the slot label and the stored settings.
 */
#include "frontend/disk_notices.hpp"

#include <gtest/gtest.h>

#include "frontend/app_settings.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/overlay.hpp"
#include "frontend/settings_apply.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"

namespace frontend {
namespace {

class DiskNotices : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        for (std::string& label : disk_slot_labels()) label.clear();
        disk_slot_missing() = {};
        show_notice("");
        // The queue outlives a test, so it is drained until nothing comes back; a leftover would
        // be joined to the next test's text.
        while (mac::take_media_notice()) {
        }
    }
};

TEST_F(DiskNotices, ADiskKeptInItsDriveIsNamedAndShownInItsSlotAgain) {
    // The eject emptied the slot before the machine found that the changes could not be saved.
    eject_disk_slot(1);
    ASSERT_EQ(disk_slot_label(1), "");
    mac::post_media_notice({mac::MediaNotice::Kind::KeptInDrive, 1, "/games/save disk.d88"});
    show_disk_notices();
    EXPECT_EQ(current_notice(), "Cannot save the changes to save disk.d88, so it stays in FD1.");
    EXPECT_EQ(disk_slot_label(1), "save disk.d88");
    EXPECT_EQ(app_settings().disks[1], "/games/save disk.d88");
    EXPECT_NE(test::settings_file_text().find("fd1=/games/save disk.d88"), std::string::npos);
}

TEST_F(DiskNotices, TheLastExitsRecoveryCopiesAreNamedTogether) {
    // A recovery copy belongs to no slot, hence -1, and its path is shown with its folder.
    mac::post_media_notice({mac::MediaNotice::Kind::Recovered, -1, "recovered/a-20261227-093000.dim"});
    mac::post_media_notice({mac::MediaNotice::Kind::Recovered, -1, "recovered/b-20261227-093000.xdf"});
    show_disk_notices();
    EXPECT_EQ(current_notice(),
              "Changes to a disk could not be saved at the last exit. They are in recovered/a-20261227-093000.dim. "
              "Changes to a disk could not be saved at the last exit. They are in recovered/b-20261227-093000.xdf.");
    // Blanked first, so that anything still queued would show up after the second call.
    show_notice("");
    show_disk_notices();
    EXPECT_EQ(current_notice(), "") << "each notice is shown once";
}

}  // namespace
}  // namespace frontend
