/*
 * Tests MediaManager together with a real FDC and data folder, over a host whose files live in
 * memory. Paths enter by insertFloppy, setHardDisk, setScsiPath or the config file; changes leave
 * through writeBack, which the tests call with made-up microsecond times instead of waiting. A
 * first call notices a change, and a call at least two seconds later writes it out. The tests
 * follow disks through insertion, failed saves, ejects by the emulated software and resets, and
 * check after each step what the drive, the host's files and the config text hold.
 */
#include "machine/media/media_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/host_face/host_functions.hpp"
#include "machine/tests/kit/floppy_builders.hpp"
#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

using test::MemoryHost;

constexpr const char* kFolder = "/data";
constexpr const char* kConfigPath = "/data/config";
constexpr const char* kDiskA = "/disks/a.xdf";
constexpr const char* kDiskB = "/disks/b.d88";

// The volume callbacks are plain functions without a context argument, so their value lives at
// file scope. SetUp clears it, or it would leak from one test into the next.
int32_t storedVolume = 0;
int32_t midiVolume() {
    return storedVolume;
}
void setMidiVolume(int32_t db) {
    storedVolume = db;
}

// Wires scheduler, bus, DMA controller and FDC together and puts a manager on top. The tests reach
// into host.files for what is on disk and into folder for the dirty flags.
class MediaManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both images have to exist before a test names them in a config or inserts them. Drive 1
        // usually gets the D88, so both a raw and a D88 image are in use.
        host.files[kDiskA] = test::raw2hdImage();
        host.files[kDiskB] = test::d88Image({test::d88UniformTrack(0, 26, 1)});
        scheduler.reset(nullptr, nullptr, nullptr);
        dmac.setup(&scheduler, &bus, {});
        fdc.setup(&scheduler, &dmac, {});
        storedVolume = 0;
        restart();
    }
    // A fresh manager over the same host files, as at the next start of the machine.
    void restart() {
        // Only folder and media are set up anew. The host's files, the FDC object and storedVolume
        // carry over, so a test that wants to see the volume read back has to change it first.
        folder.setup(host.callbacks(), kFolder);
        media = std::make_unique<MediaManager>();
        media->setMidiVolumeAccess({&midiVolume, &setMidiVolume});
        media->setup(host.callbacks(), &folder, &fdc);
    }
    std::string config() {
        // operator[] creates an empty entry when the config is absent, so after this call the file
        // exists for the host.
        const std::vector<uint8_t>& bytes = host.files[kConfigPath];
        return std::string(bytes.begin(), bytes.end());
    }
    void writeConfig(const std::string& text) { host.files[kConfigPath].assign(text.begin(), text.end()); }
    // The emulated software's eject command for drive 0, through the controller's drive-control register.
    void ejectBySoftware() {
        bus.map(0xE94000, 0xE95FFF, &fdc);
        // SetUp gave the FDC empty callbacks, so they are replaced here; otherwise the manager
        // would not hear of the eject. The lambda captures nothing and gets the manager as its
        // context argument. That raw pointer belongs to the present manager, so restart() has to
        // come before this helper, not after it.
        fdc.setup(&scheduler, &dmac,
                  {nullptr, nullptr, [](void* m, int d) { static_cast<MediaManager*>(m)->ejectedBySoftware(d); },
                   media.get()});
        // The command takes two writes to the same register, in this order.
        bus.write8(0xE94005, 0x01);
        bus.write8(0xE94005, 0x20);
    }
    void changeSector(int drive, uint32_t offset, uint8_t value) {
        // The offset counts from the start of the image, not of a sector. Writing through data()
        // alone leaves no trace of the change, so markChanged has to follow or writeBack would
        // have nothing to save.
        media->store(drive).data()[offset] = value;
        media->store(drive).markChanged();
    }

    MemoryHost host;
    // Shared by the whole test case, so a mapping made in one test outlives it; ejectBySoftware
    // maps this fixture's own FDC again before it writes.
    static inline Bus bus;
    Scheduler scheduler;
    Dmac dmac;
    Fdc fdc;
    DataFolder folder;
    // Declared last and therefore destroyed first, while the host, folder and FDC whose addresses
    // it was given still exist.
    std::unique_ptr<MediaManager> media;
};

TEST_F(MediaManagerTest, TheConfigFileRoundTripsEveryKey) {
    writeConfig("[Korvane]\nStartDir=/games\n");
    media->loadConfig();
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    ASSERT_EQ(media->insertFloppy(1, kDiskB), 0);
    for (int u = 0; u < 16; ++u) ASSERT_EQ(media->setHardDisk(u, ("/hd/unit" + std::to_string(u) + ".hdf").c_str()), 0);
    for (int id = 0; id < 7; ++id) ASSERT_EQ(media->setScsiPath(id, ("/scsi/id" + std::to_string(id)).c_str()), 0);
    storedVolume = -7;
    ASSERT_TRUE(media->saveConfig());
    const std::string text = config();
    // The first 48 characters fix the order of the keys: header (10), StartDir line (16), FDD0
    // line (18), then "FDD1". The two checks below fix the step from HDD to SCSI and the volume as
    // the last line.
    EXPECT_EQ(text.substr(0, 48), "[Korvane]\nStartDir=/games\nFDD0=/disks/a.xdf\nFDD1");
    EXPECT_NE(text.find("\nHDD15=/hd/unit15.hdf\nSCSI0=/scsi/id0\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 29), "SCSI6=/scsi/id6\nMIDIVOLDB=-7\n");

    // Cleared so that -7 can only come back from the file.
    storedVolume = 0;
    restart();
    media->loadConfig();
    EXPECT_EQ(media->startDir(), "/games");
    EXPECT_EQ(media->drivePath(0), kDiskA);
    EXPECT_EQ(media->drivePath(1), kDiskB);
    EXPECT_TRUE(fdc.hasMedia(0));
    EXPECT_TRUE(fdc.hasMedia(1));
    for (int u = 0; u < 16; ++u) EXPECT_EQ(media->hardDiskPath(u), "/hd/unit" + std::to_string(u) + ".hdf");
    for (int id = 0; id < 7; ++id) EXPECT_EQ(media->scsiPath(id), "/scsi/id" + std::to_string(id));
    EXPECT_EQ(storedVolume, -7);
    // Nothing changed: reading the file does not make it dirty.
    media->writeBack(10'000'000);
    EXPECT_FALSE(folder.configDirty);
}

TEST_F(MediaManagerTest, AHostThatFillsTheDrivesItselfGetsThemEmptyAndTheFileFollowsItsChoice) {
    writeConfig("[Korvane]\nFDD0=/disks/a.xdf\nFDD1=/disks/b.d88\n");
    media->setConfigFloppiesInserted(false);
    // The switch is set before loadConfig, since that is the call that would otherwise insert the
    // disks named in the file.
    media->setup(host.callbacks(), &folder, &fdc);
    media->loadConfig();
    EXPECT_EQ(media->drivePath(0), "");
    EXPECT_FALSE(fdc.hasMedia(0));
    EXPECT_FALSE(fdc.hasMedia(1));

    // The host puts the same image into drive 0 and nothing into drive 1: only drive 1's line changes.
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    // The first call sees that drive 1 no longer matches the file and starts the wait; the second,
    // two seconds later, writes it.
    media->writeBack(1'000'000);
    media->writeBack(3'000'000);
    EXPECT_NE(config().find("FDD0=/disks/a.xdf\nFDD1=\n"), std::string::npos) << config();
}

TEST_F(MediaManagerTest, AMissingOrDamagedConfigGivesTheDefaults) {
    struct Case {
        const char* what;
        std::string text;  // "-" for no file
    };
    // The binary text needs its explicit length because it starts with a zero byte, at which a
    // plain C string would end. In the last case the keys just miss: units one past the end, SCSI
    // with no digit or with two, and lower-case letters. None of them may set anything.
    const Case cases[] = {
        {"missing", "-"},
        {"empty", ""},
        {"binary", std::string("\x00\x01\xFF\xFE\x7F garbage", 14)},
        {"keys out of range", "[Korvane]\nSCSI7=/x\nFDD2=/y\nSCSI=/z\nSCSI00=/w\nHDD16=/v\nfdd0=/u\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text == "-") {
            host.files.erase(kConfigPath);
        } else {
            writeConfig(c.text);
        }
        restart();
        media->loadConfig();
        EXPECT_EQ(media->drivePath(0), "");
        EXPECT_EQ(media->drivePath(1), "");
        for (int u = 0; u < 16; ++u) EXPECT_EQ(media->hardDiskPath(u), "");
        for (int id = 0; id < 7; ++id) EXPECT_EQ(media->scsiPath(id), "");
        EXPECT_EQ(storedVolume, 0);
        ASSERT_TRUE(media->saveConfig());
        // With no StartDir read, the default is the data folder with a slash added. The 27
        // characters end in the F of FDD0.
        EXPECT_EQ(config().substr(0, 27), "[Korvane]\nStartDir=/data/\nF");
    }
}

TEST_F(MediaManagerTest, ConfigLinesAreReadLooselyAsTheFileWasWritten) {
    // Lines may end in CR LF, CR alone or LF, and the last one needs no end at all. The section
    // header may be missing. A line splits at its first '=', so "/three=x" stays whole, and a
    // number stops at its first non-digit: "12abc" gives 12.
    writeConfig("HDD07=/seven\r\n\r\nno equals sign\rSCSI3=/three=x\nMIDIVOLDB=12abc\nHDD=/zero\nFDD0=/missing.xdf");
    media->loadConfig();
    EXPECT_EQ(media->hardDiskPath(7), "/seven");
    EXPECT_EQ(media->hardDiskPath(0), "/zero");  // no digits reads as 0
    EXPECT_EQ(media->scsiPath(3), "/three=x");
    EXPECT_EQ(storedVolume, 12);
    // The file names an image that does not exist, so the drive stays empty while the other keys
    // still apply.
    EXPECT_EQ(media->drivePath(0), "");
}

// An image missing at start (an unplugged drive, say) is still the user's choice: the file keeps naming it until
// the drive is given another disk or emptied.
TEST_F(MediaManagerTest, AConfigImageThatCannotBeInsertedKeepsItsLine) {
    // Both ways of starting must keep the line: loadConfig failing to insert the image, and the
    // host's own insert failing. Times begin at 0 again in the second round because restart()
    // makes a new manager.
    for (const bool hostFillsTheDrives : {false, true}) {
        SCOPED_TRACE(hostFillsTheDrives ? "the host fills the drives" : "the config file fills the drives");
        writeConfig("[Korvane]\nFDD0=/missing.xdf\nFDD1=/disks/b.d88\n");
        restart();
        media->setConfigFloppiesInserted(!hostFillsTheDrives);
        media->loadConfig();
        if (hostFillsTheDrives) {
            EXPECT_EQ(media->insertFloppy(0, "/missing.xdf"), -1);
            ASSERT_EQ(media->insertFloppy(1, kDiskB), 0);
        }
        EXPECT_EQ(media->drivePath(0), "");
        media->writeBack(0);
        media->writeBack(2'000'000);
        EXPECT_NE(config().find("\nFDD0=/missing.xdf\nFDD1=/disks/b.d88\n"), std::string::npos) << config();
        // The drive is already empty, yet this counts as a choice: emptying it on purpose is what
        // removes the missing image from the file.
        ASSERT_EQ(media->insertFloppy(0, nullptr), 0);
        media->writeBack(3'000'000);
        media->writeBack(5'000'000);
        EXPECT_NE(config().find("\nFDD0=\nFDD1=/disks/b.d88\n"), std::string::npos) << config();
    }
}

TEST_F(MediaManagerTest, InsertRefusesBadPathsAndImagesAndLeavesTheDriveEmpty) {
    host.files["/disks/empty.xdf"] = {};
    host.files["/disks/big.xdf"] = std::vector<uint8_t>(0x1A0001, 0);
    host.files["/disks/short.xdf"] = test::raw2hdImage(737'280);
    // Valid images stand behind this path and the long one, so only the check of the path itself
    // can refuse them. Written to the config, the line break would start a second FDD1 line.
    host.files["/disks/new\nFDD1=/etc/passwd"] = test::raw2hdImage();
    // 300 characters with the slash.
    const std::string longPath = "/" + std::string(299, 'x');
    host.files[longPath] = test::raw2hdImage();
    host.failingOpens.insert("/disks/locked.xdf");
    host.files["/disks/locked.xdf"] = test::raw2hdImage();
    struct Case {
        const char* path;
        bool keepsTheDisk;  // a path refused before any loading leaves the old disk in
    };
    const Case cases[] = {{"/disks/empty.xdf", false},  {"/disks/big.xdf", false},
                          {"/disks/short.xdf", false},  {"/disks/none.xdf", false},
                          {"/disks/locked.xdf", false}, {"/disks/new\nFDD1=/etc/passwd", true},
                          {longPath.c_str(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Puts a known disk back in before each case, since the case before may have left the
        // drive empty.
        ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
        EXPECT_EQ(media->insertFloppy(0, c.path), -1);
        EXPECT_EQ(fdc.hasMedia(0), c.keepsTheDisk);
        EXPECT_EQ(media->drivePath(0), c.keepsTheDisk ? kDiskA : "");
        // A refused insert must not leave its file open either.
        EXPECT_EQ(host.openHandles(), 0);
    }
    // A lone CR also ends a config line, so it is refused in a path just like LF. The next two
    // calls are one past the last hard disk unit, 15, and the last SCSI ID, 6.
    EXPECT_EQ(media->setHardDisk(1, "/hd/a\rb"), -1);
    EXPECT_EQ(media->setScsiPath(2, "/scsi/\n"), -1);
    EXPECT_EQ(media->setHardDisk(16, "/hd"), -1);
    EXPECT_EQ(media->setScsiPath(7, "/scsi"), -1);
    media->saveConfig();
    EXPECT_EQ(config().find("passwd"), std::string::npos);
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    EXPECT_EQ(media->insertFloppy(0, nullptr), 0);
    EXPECT_FALSE(fdc.hasMedia(0));
    EXPECT_EQ(media->insertFloppy(2, kDiskA), -1);
}

TEST_F(MediaManagerTest, AChangedDiskIsWrittenBackAfterTwoIdleSecondsAsTheSameFile) {
    ASSERT_EQ(media->insertFloppy(0, kDiskB), 0);
    const std::vector<uint8_t> original = host.files[kDiskB];
    // Copied out as a number, to be used with both the image and the file: the store holds the D88
    // with its headers, so the offsets agree.
    const uint32_t offset = media->store(0).findSector(0, 0, 0, 5, 1)->offset;
    uint64_t t = 0;
    // Written every frame for three seconds: nothing goes out while it keeps changing.
    for (; t < 3'000'000; t += 16'667) {
        changeSector(0, offset, static_cast<uint8_t>(t));
        media->writeBack(t);
    }
    EXPECT_EQ(host.writeCount(kDiskB), 0);
    const uint64_t lastChange = t - 16'667;
    media->writeBack(lastChange + 1'999'999);
    EXPECT_EQ(host.writeCount(kDiskB), 0);
    media->writeBack(lastChange + 2'000'000);
    // The host counts calls of write, so the whole image has to go out in a single call.
    ASSERT_EQ(host.writeCount(kDiskB), 1);
    // Apart from the one changed byte the file must stay as it was, sector headers included.
    std::vector<uint8_t> expected = original;
    expected[offset] = static_cast<uint8_t>(lastChange);
    EXPECT_EQ(host.files[kDiskB], expected);
    EXPECT_FALSE(folder.drive0Dirty);
    EXPECT_FALSE(media->store(0).changed());

    // It survives re-insertion.
    ASSERT_EQ(media->insertFloppy(0, nullptr), 0);
    ASSERT_EQ(media->insertFloppy(0, kDiskB), 0);
    EXPECT_EQ(media->store(0).data()[offset], static_cast<uint8_t>(lastChange));
}

TEST_F(MediaManagerTest, AFailedWriteBackKeepsTheChangesAndIsRetried) {
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    const std::vector<uint8_t> original = host.files[kDiskA];
    host.failingWrites.insert(kDiskA);
    changeSector(0, 5000, 0xEE);
    media->writeBack(0);
    media->writeBack(2'000'000);
    // The host counts a write before it fails it, so this shows that the attempt was made.
    EXPECT_EQ(host.writeCount(kDiskA), 1);
    EXPECT_EQ(host.files[kDiskA], original);  // the file is not cut or half written
    EXPECT_TRUE(folder.drive0Dirty);
    EXPECT_TRUE(media->store(0).changed());
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "cannot write back fd0 image /disks/a.xdf");
    // The failed attempt at 2,000,000 starts a new wait of two seconds: nothing happens at
    // 3,000,000, and the retry comes at 4,000,000.
    media->writeBack(3'000'000);
    EXPECT_EQ(host.writeCount(kDiskA), 1);  // not every frame
    host.failingWrites.clear();
    media->writeBack(4'000'000);
    EXPECT_EQ(host.writeCount(kDiskA), 2);
    EXPECT_EQ(host.files[kDiskA][5000], 0xEE);
    EXPECT_FALSE(folder.drive0Dirty);
}

TEST_F(MediaManagerTest, AWriteBackWhoseCloseFailsIsNotTakenAsDone) {
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    const std::vector<uint8_t> original = host.files[kDiskA];
    // A write-back counts as done once close has succeeded, not when write returns. Until then the
    // drive stays dirty, and the next try is due two seconds after the failed one.
    host.failingCloses.insert(kDiskA);
    changeSector(0, 9000, 0x5D);
    media->writeBack(0);
    media->writeBack(2'000'000);
    EXPECT_EQ(host.files[kDiskA], original);
    EXPECT_TRUE(folder.drive0Dirty);
    host.failingCloses.clear();
    media->writeBack(4'000'000);
    EXPECT_EQ(host.files[kDiskA][9000], 0x5D);
    EXPECT_FALSE(folder.drive0Dirty);
}

TEST_F(MediaManagerTest, ADiskWhoseChangesCannotBeSavedStaysInItsDrive) {
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    changeSector(0, 100, 0x11);
    // Leaving the drive saves at once, without the idle wait, so no writeBack call is needed here.
    ASSERT_EQ(media->insertFloppy(0, nullptr), 0);  // saved before it leaves
    EXPECT_EQ(host.files[kDiskA][100], 0x11);
    EXPECT_FALSE(media->takeKeptDisk(nullptr, nullptr));

    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    changeSector(0, 100, 0x22);
    host.failingWrites.insert(kDiskA);
    // Tries a swap and then an eject; the second round relies on the first having left disk A in.
    // The cast gives both list elements the type const char*, which the loop needs to deduce its
    // list.
    for (const char* next : {kDiskB, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(next ? next : "eject");
        EXPECT_EQ(media->insertFloppy(0, next), -1);
        EXPECT_EQ(media->drivePath(0), kDiskA);
        EXPECT_TRUE(fdc.hasMedia(0));
        EXPECT_TRUE(media->hasUnsavedChanges(0));
        EXPECT_TRUE(folder.drive0Dirty);
        int drive = -1;
        std::string path;
        // Taking the report clears it, so the host can tell its user once per refused change.
        // Either pointer may be null, as in the calls above and below.
        ASSERT_TRUE(media->takeKeptDisk(&drive, &path));
        EXPECT_EQ(drive, 0);
        EXPECT_EQ(path, kDiskA);
        EXPECT_FALSE(media->takeKeptDisk(&drive, &path)) << "reported once";
    }
    EXPECT_EQ(host.files[kDiskA][100], 0x11);
    EXPECT_EQ(host.log.back(), "fd0 stays in its drive: its changes cannot be written to /disks/a.xdf");

    // The software's own eject keeps it in the same way.
    ejectBySoftware();
    EXPECT_TRUE(fdc.hasMedia(0));
    // The disk never left, so there is no ejected path for a reset to put back.
    EXPECT_EQ(media->ejectedPath(0), "");
    EXPECT_TRUE(media->takeKeptDisk(nullptr, nullptr));

    // Once the file can be written, the idle write-back saves the changes and the disk leaves.
    host.failingWrites.clear();
    // Two calls again: one to start the wait, one to write. With nothing left unsaved the eject
    // then succeeds.
    media->writeBack(10'000'000);
    media->writeBack(12'000'000);
    EXPECT_EQ(host.files[kDiskA][100], 0x22);
    EXPECT_FALSE(media->hasUnsavedChanges(0));
    ASSERT_EQ(media->insertFloppy(0, nullptr), 0);
    EXPECT_FALSE(fdc.hasMedia(0));
}

TEST_F(MediaManagerTest, AnImageTheUserMayNotChangeIsWriteProtected) {
    // Static because the lambda is passed as a plain function pointer and so cannot capture; it
    // can still use a static variable.
    static std::string refused;
    refused = kDiskA;
    // The fourth function answers whether the user may change a file: 0 for disk A, 1 for others.
    registerHostFunctions({nullptr, nullptr, nullptr, [](const char* path) { return refused == path ? 0 : 1; }});
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    ASSERT_EQ(media->insertFloppy(1, kDiskB), 0);
    EXPECT_TRUE(media->store(0).writeProtected());
    EXPECT_FALSE(media->store(1).writeProtected());
    // The protection belongs to the image, not the drive.
    ASSERT_EQ(media->insertFloppy(0, kDiskB), 0);
    EXPECT_FALSE(media->store(0).writeProtected());
    // The registration is global, so the empty set is put back for the tests that follow.
    registerHostFunctions(HostFunctions{});
}

TEST_F(MediaManagerTest, ASoftwareEjectIsLoggedRememberedAndUndoneByReset) {
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    // Brings the file up to date with drive 0, so that the checks below can tell whether the eject
    // alters it.
    media->writeBack(0);
    media->writeBack(2'000'000);
    ASSERT_NE(config().find("FDD0=/disks/a.xdf\n"), std::string::npos);
    changeSector(0, 7, 0x77);
    ejectBySoftware();
    ASSERT_FALSE(fdc.hasMedia(0));
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "fd0 ejected by the X68000 software");
    EXPECT_EQ(host.files[kDiskA][7], 0x77);
    EXPECT_EQ(media->ejectedPath(0), kDiskA);
    EXPECT_EQ(media->drivePath(0), "");
    media->writeBack(3'000'000);
    media->writeBack(6'000'000);
    // An eject by the emulated software is not the user's choice, so the file goes on naming the
    // disk even after the idle time.
    EXPECT_NE(config().find("FDD0=/disks/a.xdf\n"), std::string::npos);

    media->reinsertEjected();
    EXPECT_TRUE(fdc.hasMedia(0));
    EXPECT_EQ(media->drivePath(0), kDiskA);
    EXPECT_EQ(media->ejectedPath(0), "");
    media->writeBack(9'000'000);
    // After the reset, drive and file agree again, so nothing is due to be written.
    EXPECT_FALSE(folder.configDirty);
}

TEST_F(MediaManagerTest, AHostInsertAfterASoftwareEjectDropsTheEjectedPath) {
    ASSERT_EQ(media->insertFloppy(0, kDiskA), 0);
    media->writeBack(0);
    media->writeBack(2'000'000);
    // Reported to the manager directly, without going through the FDC register.
    media->ejectedBySoftware(0);
    ASSERT_EQ(media->insertFloppy(0, kDiskB), 0);
    EXPECT_EQ(media->ejectedPath(0), "");
    // The insert is noticed here but is not yet due, so the file still names disk A; two seconds
    // later it names B.
    media->writeBack(3'000'000);
    EXPECT_NE(config().find("FDD0=/disks/a.xdf\n"), std::string::npos);
    media->writeBack(5'000'000);
    EXPECT_NE(config().find("FDD0=/disks/b.d88\n"), std::string::npos);
    // A reset with nothing ejected changes nothing; an ejected image that is gone is queued for the host.
    media->ejectedBySoftware(0);
    host.files.erase(kDiskB);
    media->reinsertEjected();
    int drive = -1;
    char buffer[64];
    // The path could not be reinserted, so it is handed over through the same queue that
    // queueFloppy fills.
    ASSERT_TRUE(media->takeQueuedFloppy(&drive, buffer, sizeof buffer));
    EXPECT_EQ(drive, 0);
    EXPECT_STREQ(buffer, kDiskB);
}

TEST_F(MediaManagerTest, QueuedPathsAreTakenOldestFirst) {
    media->queueFloppy(1, "/q/one");
    media->queueFloppy(0, "/q/zero");
    // There is no drive 2, so this entry is dropped: the third take below finds the queue empty.
    media->queueFloppy(2, "/q/two");
    int drive = -1;
    char buffer[5];
    ASSERT_TRUE(media->takeQueuedFloppy(&drive, buffer, sizeof buffer));
    EXPECT_EQ(drive, 1);
    EXPECT_STREQ(buffer, "/q/o");  // cut to the buffer
    ASSERT_TRUE(media->takeQueuedFloppy(&drive, buffer, sizeof buffer));
    EXPECT_EQ(drive, 0);
    EXPECT_FALSE(media->takeQueuedFloppy(&drive, buffer, sizeof buffer));
}

TEST_F(MediaManagerTest, PatchingTheBootSectorMarksTheImageChanged) {
    // An empty drive has no boot sector to patch.
    EXPECT_FALSE(media->patchBootSector(0, 0x60));
    ASSERT_EQ(media->insertFloppy(1, kDiskB), 0);
    ASSERT_TRUE(media->patchBootSector(1, 0x60));
    // The boot sector is cylinder 0, head 0, record 1. In a D88 its data starts at 688 + 16 = 704,
    // so the patch has to go through the sector table and not to byte 0.
    const SectorEntry* boot = media->store(1).findSector(0, 0, 0, 1, 1);
    EXPECT_EQ(media->store(1).data()[boot->offset], 0x60);
    EXPECT_TRUE(media->store(1).changed());
    // Track 0 holds record 2 alone, so the lookup of record 1 fails although a disk is in.
    host.files["/disks/noboot.d88"] = test::d88Image({{0, {{0, 0, 2, 1, 256, false}}}});
    ASSERT_EQ(media->insertFloppy(0, "/disks/noboot.d88"), 0);
    EXPECT_FALSE(media->patchBootSector(0, 0x60));
}

}  // namespace
}  // namespace x68k
