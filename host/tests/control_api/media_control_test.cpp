#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/control_api/control_api.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/control_api/refused_images.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/tests/kit/machine_folder.hpp"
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
    void SetUp() override {
        MachineFolder::SetUp();
        write_bytes(folder.file("game.xdf"), x68k::test::raw2hdImage());
        write_bytes(folder.file("data.xdf"), x68k::test::raw2hdImage());
        write_bytes(folder.file("system.hdf"), std::vector<uint8_t>(256 * 64, 0));
        write_bytes(folder.file("disk.hds"), std::vector<uint8_t>(512 * 64, 0));
        init(signed_sram(2));
        drain_jobs();
    }
    std::string path(const char* name) const { return folder.file(name); }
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
    EXPECT_EQ(mac_insert_fd(0, nullptr), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0), 0);
}

TEST_F(MediaControl, BadImagePathsAreRefusedAndPostNothing) {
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
    EXPECT_EQ(mac_launch(nullptr, nullptr, nullptr, scsi.c_str(), 1), 0);
    drain_jobs();
    EXPECT_EQ(x68k_fd_inserted(0) + x68k_fd_inserted(1), 0);
    EXPECT_EQ(std::string(x68k_hd_path(0)), sasi);
    EXPECT_EQ(std::string(x68k_scsi_path(0)), scsi);
    EXPECT_EQ(x68k_get_boot_device(), 0);
}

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
    EXPECT_EQ(x68k_patch_boot_sector(0, 0x60), 1);
    EXPECT_EQ(x68k_patch_boot_sector(1, 0x60), 0);  // no disk in drive 1
    x68k_shutdown();
    const std::vector<uint8_t> image = read_bytes(game);
    ASSERT_EQ(image.size(), 1'261'568u);
    EXPECT_EQ(image[0], 0x60);
    EXPECT_FALSE(std::filesystem::exists(game + ".part"));
}

TEST_F(MediaControl, TheFloppyReadTestMovesTheFirstSectorIntoRam) {
    ASSERT_EQ(x68k_insert_fd(0, path("game.xdf").c_str()), 0);
    EXPECT_EQ(x68k_fdc_read_test(0), 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(machine.bus().read8(0x10000 + i), x68k::test::imageByte(i)) << i;
    }
    EXPECT_EQ(x68k_fdc_read_test(1), 0);  // no disk: the read ends at once with nothing moved
    EXPECT_EQ(x68k_fdc_read_test(2), -1);
}

}  // namespace
}  // namespace mac
