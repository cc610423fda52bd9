/*
 * Follows disk images through insertion, launch, ejection and saving on a machine set up in a
 * temporary folder. The mac_ calls check their paths first and post a job, so their effect appears
 * only after drain_jobs; the x68k_ calls used here act on the machine directly. What is learned
 * only when a job runs, such as a refused image or a disk kept in its drive, is collected
 * afterwards through take_refused_image or take_media_notice, which give each item once. Other
 * tests patch a boot sector and look for the change in the image file, or in a recovery copy when
 * the disk is full.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/control_api/control_api.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/control_api/refused_images.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/control_api/media_notices.hpp"
#include "host/machine_api/disk_recovery.hpp"
#include "host/machine_api/machine_host.hpp"
#include "host/tests/kit/machine_folder.hpp"
#include "host/tests/kit/small_tmpfs.hpp"
#include "machine/tests/kit/floppy_builders.hpp"

namespace mac {
namespace {

using test::MachineFolder;
using test::read_bytes;
using test::signed_sram;
using test::write_bytes;

// The machine with two floppy images, a SASI image and a SCSI image in its folder.
class MediaControl : public MachineFolder {
protected:
    // The images must exist before init and the path checks. Draining the shared job queue and
    // emptying the notices afterwards keeps leftovers from being counted in the test that follows.
    void SetUp() override {
        MachineFolder::SetUp();
        write_bytes(folder.file("game.xdf"), x68k::test::raw2hdImage());
        write_bytes(folder.file("data.xdf"), x68k::test::raw2hdImage());
        write_bytes(folder.file("system.hdf"), std::vector<uint8_t>(256 * 64, 0));
        write_bytes(folder.file("disk.hds"), std::vector<uint8_t>(512 * 64, 0));
        init(signed_sram(2));
        drain_jobs();
        while (take_media_notice()) {
        }
    }
    std::string path(const char* name) const { return folder.file(name); }
    // Compares the posted counter around the call, so it also catches a job that was posted by a
    // call that returned an error.
    static bool postsNothing(const std::function<void()>& call) {
        const uint32_t before = jobs_posted();
        call();
        return jobs_posted() == before;
    }
};

TEST_F(MediaControl, InsertAndEjectAFloppyThroughJobs) {
    const std::string game = path("game.xdf");
    EXPECT_EQ(mac_insert_fd(0, game.c_str()), 0);
    EXPECT_EQ(x68k_fd_inserted(0), 0);  // not before the job runs
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0), 1);
    EXPECT_EQ(std::string(x68k_fd_image_path(0)), game);
    // A null path means eject, and it goes through a job just as an insertion does.
    EXPECT_EQ(mac_insert_fd(0, nullptr), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0), 0);
}

TEST_F(MediaControl, BadImagePathsAreRefusedAndPostNothing) {
    // The slash and 299 letters make a path of 300 characters. The list below also tries an empty
    // path, a folder and a file that does not exist.
    const std::string tooLong = "/" + std::string(299, 'x');
    for (const std::string& bad : {std::string(), tooLong, folder.path().string(), path("absent.xdf")}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(postsNothing([&] { EXPECT_EQ(mac_insert_fd(0, bad.c_str()), -1); }));
        EXPECT_TRUE(postsNothing([&] { EXPECT_EQ(mac_insert_hd(0, bad.c_str()), -1); }));
        EXPECT_TRUE(postsNothing([&] { EXPECT_EQ(mac_insert_scsi(0, bad.c_str()), -1); }));
    }
}

// An image that passes the path check but that the machine cannot use (a raw floppy cut to 1,000 bytes) is told
// once its job has run, by whichever way it came, and its drive stays empty.
TEST_F(MediaControl, AnImageTheMachineRefusesIsToldOnceItsJobRan) {
    const std::string cut = path("cut.xdf");
    write_bytes(cut, std::vector<uint8_t>(1000, 0xE5));
    struct Case {
        const char* way;
        // The lambdas put the call off until the loop reaches their case, so each refusal is taken
        // before the next image is tried.
        std::function<int32_t()> call;
        ImageDrive drive;
        int32_t number;
    };
    const Case cases[] = {
        {"launch into FD0", [&] { return mac_launch(cut.c_str(), nullptr, nullptr, nullptr, 0); }, ImageDrive::Floppy,
         0},
        {"launch into FD1", [&] { return mac_launch(path("game.xdf").c_str(), cut.c_str(), nullptr, nullptr, 0); },
         ImageDrive::Floppy, 1},
        {"insert into FD1", [&] { return mac_insert_fd(1, cut.c_str()); }, ImageDrive::Floppy, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        EXPECT_EQ(c.call(), 0);
        // The path check accepted the file, so the return value was 0; its contents are judged
        // only by the job.
        EXPECT_FALSE(take_refused_image()) << "nothing is known before the job runs";
        drain_jobs();
        std::optional<RefusedImage> refused = take_refused_image();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->drive, c.drive);
        EXPECT_EQ(refused->number, c.number);
        EXPECT_EQ(refused->path, cut);
        EXPECT_FALSE(take_refused_image()) << "told once";
        EXPECT_EQ(x68k_fd_inserted(c.number), 0);
    }
    // Usable images and ejections are not refusals.
    EXPECT_EQ(mac_launch(path("game.xdf").c_str(), nullptr, path("system.hdf").c_str(), path("disk.hds").c_str(), 0),
              0);
    EXPECT_EQ(mac_insert_fd(1, nullptr), 0);
    drain_jobs();
    EXPECT_FALSE(take_refused_image());
}

TEST_F(MediaControl, ALaunchWithOneBadPathChangesNothing) {
    const std::string game = path("game.xdf");
    const std::string absent = path("absent.hds");
    // Only the SCSI path is bad, yet the good floppy paths must not be inserted either: all paths
    // are checked before anything is posted.
    EXPECT_TRUE(
        postsNothing([&] { EXPECT_EQ(mac_launch(game.c_str(), game.c_str(), nullptr, absent.c_str(), 1), -1); }));
    EXPECT_EQ(x68k_fd_inserted(0), 0);
}

TEST_F(MediaControl, ALaunchOfAScsiImageEjectsTheFloppiesKeepsSasiAndBootsFromScsi) {
    const std::string game = path("game.xdf");
    const std::string data = path("data.xdf");
    const std::string sasi = path("system.hdf");
    const std::string scsi = path("disk.hds");
    EXPECT_EQ(mac_launch(game.c_str(), data.c_str(), sasi.c_str(), nullptr, 0), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0) + x68k_fd_inserted(1), 2);
    EXPECT_EQ(x68k_get_boot_device(), -1);
    // Null means different things by slot: the floppy drives are emptied, while the SASI image
    // stays. The last argument is 1 here and the boot device becomes 0; with 0 in the earlier
    // launch it stayed at -1.
    EXPECT_EQ(mac_launch(nullptr, nullptr, nullptr, scsi.c_str(), 1), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0) + x68k_fd_inserted(1), 0);
    EXPECT_EQ(std::string(x68k_hd_path(0)), sasi);
    EXPECT_EQ(std::string(x68k_scsi_path(0)), scsi);
    EXPECT_EQ(x68k_get_boot_device(), 0);
}

// Floppy drives and SASI units are refused from 2 up and SCSI IDs from 7 up. Path queries answer
// null for a bad number, except the ejected path, which answers an empty string.
TEST_F(MediaControl, OutOfRangeDrivesUnitsAndIdsAreRefused) {
    const std::string game = path("game.xdf");
    EXPECT_EQ(x68k_insert_fd(2, game.c_str()), -1);
    EXPECT_EQ(x68k_insert_fd(-1, game.c_str()), -1);
    EXPECT_EQ(x68k_set_hd(2, path("system.hdf").c_str()), -1);
    EXPECT_EQ(x68k_set_scsi(7, path("disk.hds").c_str()), -1);
    EXPECT_EQ(x68k_fd_image_path(2), nullptr);
    EXPECT_STREQ(x68k_fd_ejected_path(2), "");
    EXPECT_EQ(x68k_hd_path(2), nullptr);
    EXPECT_EQ(x68k_scsi_path(7), nullptr);
    EXPECT_EQ(x68k_scsi_path(-1), nullptr);
    EXPECT_EQ(x68k_fd_inserted(5), 0);
}

TEST_F(MediaControl, APatchedBootSectorIsWrittenBackThroughItsPartFileAtShutdown) {
    const std::string game = path("game.xdf");
    ASSERT_EQ(x68k_insert_fd(0, game.c_str()), 0);
    // The patch changes the inserted disk, and the shutdown writes it to the file. The write goes
    // through a ".part" file, which must be gone afterwards.
    EXPECT_EQ(x68k_patch_boot_sector(0, 0x60), 1);
    EXPECT_EQ(x68k_patch_boot_sector(1, 0x60), 0);  // no disk in drive 1
    x68k_shutdown();
    const std::vector<uint8_t> image = read_bytes(game);
    ASSERT_EQ(image.size(), 1'261'568u);
    EXPECT_EQ(image[0], 0x60);
    EXPECT_FALSE(std::filesystem::exists(game + ".part"));
}

// Replacing the file at the link's own path would turn the link into a plain file and leave the
// real image stale, so the change has to reach the link's target.
TEST_F(MediaControl, ALinkedFloppyImageGetsItsChangesAndStaysALink) {
    std::filesystem::create_directory(path("disks"));
    const std::string real = path("disks/real.xdf");
    std::filesystem::rename(path("game.xdf"), real);
    const std::string link = path("game.xdf");
    std::filesystem::create_symlink(real, link);
    ASSERT_EQ(mac_insert_fd(0, link.c_str()), 0);
    drain_jobs();
    ASSERT_EQ(x68k_patch_boot_sector(0, 0x60), 1);
    x68k_shutdown();
    EXPECT_EQ(read_bytes(real)[0], 0x60);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), real);
}

// A floppy image on a small disk of its own, which the test fills, empties or makes read-only.
class MediaOnSmallDisk : public MediaControl {
protected:
    void SetUp() override {
        std::string why_not;
        // The mount comes first, so a host that cannot provide the small disk skips the test
        // before the machine is set up; GTEST_SKIP returns from SetUp at once.
        if (!disk.mount(why_not)) GTEST_SKIP() << why_not;
        MediaControl::SetUp();
        image = x68k::test::raw2hdImage();
        write_bytes(game(), image);
    }
    std::string game() const { return disk.file("game.xdf"); }

    // Three mebibytes hold the image and one full copy of it (2 x 1,261,568 = 2,523,136 bytes),
    // which leaves room for a save through a part file until the test fills the disk.
    test::SmallTmpfs disk{"3m"};
    std::vector<uint8_t> image;
};

TEST_F(MediaOnSmallDisk, AReadOnlyImageInsertsWriteProtectedAndIsLeftAsItWas) {
    ::chmod(game().c_str(), 0444);
    // The mode is changed before this, as chmod fails on a read-only file system. The read-only
    // mount matters as well, because root may write to a file whatever its mode.
    ASSERT_TRUE(disk.make_read_only());
    ASSERT_EQ(mac_insert_fd(0, game().c_str()), 0);
    drain_jobs();
    ASSERT_EQ(x68k_fd_inserted(0), 1);
    EXPECT_TRUE(machine.mediaManager().store(0).writeProtected());
    x68k_shutdown();
    EXPECT_EQ(read_bytes(game()), image);
    struct stat status {};
    ASSERT_EQ(::stat(game().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
}

TEST_F(MediaOnSmallDisk, AnEjectOnAFullDiskKeepsTheDiskUntilItsChangesAreSaved) {
    ASSERT_EQ(mac_insert_fd(0, game().c_str()), 0);
    drain_jobs();
    ASSERT_EQ(x68k_patch_boot_sector(0, 0x60), 1);
    // The disk is filled only after the insertion and the patch, so the ejection finds an unsaved
    // change and no room to write it.
    disk.fill();
    ASSERT_EQ(mac_insert_fd(0, nullptr), 0);
    drain_jobs();
    // The ejection is tried inside the drain, so the kept disk can be reported only after it.
    post_kept_disk_notices();
    EXPECT_EQ(x68k_fd_inserted(0), 1);
    EXPECT_TRUE(machine.mediaManager().hasUnsavedChanges(0));
    EXPECT_EQ(read_bytes(game()), image);
    const std::optional<MediaNotice> notice = take_media_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, MediaNotice::Kind::KeptInDrive);
    EXPECT_EQ(notice->drive, 0);
    EXPECT_EQ(notice->path, game());
    EXPECT_FALSE(take_media_notice());

    disk.make_room();
    // Once there is room again, the change must be saved by the second of these calls, whose
    // argument is 2,000,000 higher. The next ejection then succeeds.
    machine.mediaManager().writeBack(100'000'000);
    machine.mediaManager().writeBack(102'000'000);
    EXPECT_FALSE(machine.mediaManager().hasUnsavedChanges(0));
    EXPECT_EQ(read_bytes(game())[0], 0x60);
    ASSERT_EQ(mac_insert_fd(0, nullptr), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0), 0);
}

TEST_F(MediaOnSmallDisk, AnExitOnAFullDiskLeavesARecoveryCopyThatTheNextStartNames) {
    ASSERT_EQ(mac_insert_fd(0, game().c_str()), 0);
    drain_jobs();
    ASSERT_EQ(x68k_patch_boot_sector(0, 0x60), 1);
    disk.fill();
    shutdown_machine();
    // The failed save must leave the image whole, with its old contents; the patched version
    // exists only in the recovery copy, which lies in the machine's folder and not on the full
    // disk.
    EXPECT_EQ(read_bytes(game()), image);
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(path("recovered"))) {
        if (entry.path().extension() == ".xdf") copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    EXPECT_EQ(name.substr(0, 5), "game-");
    // The time in the name varies from run to run, so only its length is compared with a sample
    // name.
    EXPECT_EQ(name.size(), std::string("game-20261227-093000.xdf").size());
    std::vector<uint8_t> changed = image;
    changed[0] = 0x60;
    EXPECT_EQ(read_bytes(copies[0].string()), changed);

    // A fresh start finds the copy and names it relative to the machine's folder. The start after
    // that must stay silent.
    init(signed_sram(2));
    const std::optional<MediaNotice> notice = take_media_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, MediaNotice::Kind::Recovered);
    EXPECT_EQ(notice->path, "recovered/" + name);
    EXPECT_FALSE(take_media_notice());
    init(signed_sram(2));
    EXPECT_FALSE(take_media_notice()) << "named once";
}

TEST(RecoveryName, TheCopyIsNamedForTheImageAndTheTime) {
    std::tm local{};
    // The C library counts years from 1900 and months from 0, so 11 is December.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 27;
    local.tm_hour = 9;
    local.tm_min = 30;
    local.tm_sec = 5;
    // With -1, mktime works out for itself whether summer time applies, so the expected local time
    // holds in any time zone.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    EXPECT_EQ(recovery_name("/games/Disk One.d88", when), "Disk One-20261227-093005.d88");
    // The time goes before the last extension only: "a.b.xdf" keeps "a.b" together. A name without
    // a dot, or with just a leading one, has no extension, so the time goes at the end.
    EXPECT_EQ(recovery_name("/games/noextension", when), "noextension-20261227-093005");
    EXPECT_EQ(recovery_name("/games/.hidden", when), ".hidden-20261227-093005");
    EXPECT_EQ(recovery_name("a.b.xdf", when), "a.b-20261227-093005.xdf");
}

TEST_F(MediaControl, TheFloppyReadTestMovesTheFirstSectorIntoRam) {
    ASSERT_EQ(x68k_insert_fd(0, path("game.xdf").c_str()), 0);
    EXPECT_EQ(x68k_fdc_read_test(0), 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        // The sector lands at 0x10000 and must match the pattern the image was built from; the
        // assertion stops at the first wrong byte and prints its offset.
        ASSERT_EQ(machine.bus().read8(0x10000 + i), x68k::test::imageByte(i)) << i;
    }
    EXPECT_EQ(x68k_fdc_read_test(1), 0);  // no disk: the read ends at once with nothing moved
    EXPECT_EQ(x68k_fdc_read_test(2), -1);
}

}  // namespace
}  // namespace mac
