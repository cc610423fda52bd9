/*
 * Tests the host functions behind the machine's callback table: opening, reading, seeking, listing
 * folders, logging and the write-back that replaces a file only at a successful close. Most tests
 * put files into a fresh temporary folder, go through a handle and then compare what is on disk.
 * Failing writes are forced in two ways, by a file size limit on the process and by a tmpfs filled
 * to the last block. The tmpfs needs root while the permission tests are skipped for root, so one
 * run does not cover both.
 */
#include "host/machine_api/callback_slots.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/tests/kit/small_tmpfs.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "machine/host_face/data_folder.hpp"

namespace mac {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27. Two different seeds differ at
// every position, which makes a file mixed from old and new bytes unequal to both patterns.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Looks at the folder's direct children only; a test that uses a subfolder has to ask for that one
// too.
bool has_part_file(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".part") return true;
    }
    return false;
}

// Hands back write_file's own result, so the caller can tell a full write from a short or failed
// one.
int32_t write_all(void* handle, const std::vector<uint8_t>& bytes) {
    return write_file(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
}

TEST(OpenFile, WithoutCreateMissingFilesAndFoldersGiveNullAndCreateNothing) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("sub"));
    EXPECT_EQ(open_file(folder.file("absent").c_str(), 0), nullptr);
    EXPECT_EQ(open_file(folder.file("sub").c_str(), 0), nullptr);
    EXPECT_EQ(open_file(nullptr, 0), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.file("absent")));
}

TEST(OpenFile, ReadOnlyFileStillOpensForReading) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file, so a read-only file cannot be made";
    TempFolder folder;
    write_bytes(folder.file("rom"), {7, 8, 9});
    ::chmod(folder.file("rom").c_str(), 0444);
    // The file has no write permission left, so this passes only if open_file makes do with read
    // access.
    void* handle = open_file(folder.file("rom").c_str(), 0);
    ASSERT_NE(handle, nullptr);
    uint8_t bytes[3] = {};
    EXPECT_EQ(read_file(handle, bytes, 3), 3);
    EXPECT_EQ(bytes[2], 9);
    EXPECT_EQ(close_file(handle), 0);
}

TEST(OpenFile, DescriptorPathsTakeTheStatusOfTheOpenDescriptor) {
    TempFolder folder;
    write_bytes(folder.file("image.dim"), {0x44, 0x49, 0x4D});
    const int fd = ::open(folder.file("image.dim").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Under Linux this path names descriptor N of the process itself. The descriptor was opened
    // read-only, and reading through the handle must still give the file's first byte.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fd);
    void* handle = open_file(descriptor.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    uint8_t first = 0;
    EXPECT_EQ(read_file(handle, &first, 1), 1);
    EXPECT_EQ(first, 0x44);
    close_file(handle);
    // Anything after the number, or a sign, makes it a plain path, and no such file exists.
    EXPECT_EQ(open_file((descriptor + "x").c_str(), 0), nullptr);
    EXPECT_EQ(open_file("/proc/self/fd/-1", 0), nullptr);
    ::close(fd);
}

TEST(SeekFile, WhenceBeyondOneSeeksFromTheEndAndOffsetsPassFourGigabytes) {
    TempFolder folder;
    write_bytes(folder.file("disk.hds"), pattern(1000, 1));
    void* handle = open_file(folder.file("disk.hds").c_str(), 0);
    ASSERT_NE(handle, nullptr);
    // A whence of 5 counts from the end: 1000 - 10 = 990. The next call, with whence 1, moves on
    // from there to 995.
    EXPECT_EQ(seek_file(handle, -10, 5), 990);
    EXPECT_EQ(seek_file(handle, 5, 1), 995);
    // 5 * 2^30 does not fit in 32 bits, so a narrowed offset or result would show here. The file
    // stays at 1000 bytes, as a seek past the end does not lengthen it.
    const int64_t beyond = int64_t{5} << 30;
    EXPECT_EQ(seek_file(handle, beyond, 0), beyond);
    // A position before the start is refused with -1.
    EXPECT_EQ(seek_file(handle, -1, 0), -1);
    EXPECT_EQ(close_file(handle), 0);
}

TEST(ReadDir, SkipsTheDotsAndMarksFolders) {
    TempFolder folder;
    write_bytes(folder.file("game.xdf"), {1});
    std::filesystem::create_directory(folder.file("disks"));
    void* listing = open_dir(folder.path().c_str());
    ASSERT_NE(listing, nullptr);
    // Collected in a set because a folder is listed in no fixed order.
    std::set<std::pair<std::string, int>> seen;
    x68k::DirEntry entry{};
    while (read_dir(listing, &entry) == 1) seen.insert({entry.name, entry.isDirectory});
    close_dir(listing);
    EXPECT_EQ(seen, (std::set<std::pair<std::string, int>>{{"game.xdf", 0}, {"disks", 1}}));
}

TEST(ReadDir, EmptyFolderEndsAtOnceAndMissingFolderGivesNull) {
    TempFolder folder;
    void* listing = open_dir(folder.path().c_str());
    ASSERT_NE(listing, nullptr);
    x68k::DirEntry entry{};
    // The system lists "." and ".." even for an empty folder, so an end at the first read shows
    // that both are skipped.
    EXPECT_EQ(read_dir(listing, &entry), 0);
    close_dir(listing);
    EXPECT_EQ(open_dir(folder.file("absent").c_str()), nullptr);
}

TEST(LogLine, WritesTaggedLinesToStandardError) {
    testing::internal::CaptureStderr();
    log_line("sram.dat written");
    // The tag and the line break come from log_line; the caller passes the bare text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[x68k] sram.dat written\n");
}

TEST(DefaultHostCallbacks, FillsTheTenHostSlotsAndLeavesTheSinksEmpty) {
    const x68k::HostCallbacks table = default_host_callbacks();
    // Three of the filled slots are compared with their functions; the four sinks after them must
    // be null.
    EXPECT_EQ(table.open, &open_file);
    EXPECT_EQ(table.seek, &seek_file);
    EXPECT_EQ(table.clock_us, &clock_us);
    EXPECT_EQ(table.midi_out, nullptr);
    EXPECT_EQ(table.audio_out, nullptr);
    EXPECT_EQ(table.opm_write, nullptr);
    EXPECT_EQ(table.image_ready, nullptr);
}

// A write-back goes to "<name>.part" and replaces the target only at a close that committed every byte.
class WriteBack : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each one starts with a complete old version on
    // disk.
    void SetUp() override { write_bytes(target(), oldBytes); }
    std::string target() const { return folder.file("sram.dat"); }

    TempFolder folder;
    // Old and new have the same length, so only comparing the content can tell which version is
    // there.
    const std::vector<uint8_t> oldBytes = pattern(16384, 0x82);
    const std::vector<uint8_t> newBytes = pattern(16384, 0x11);
};

TEST_F(WriteBack, TargetKeepsItsOldBytesUntilTheCloseCommits) {
    void* handle = open_file(target().c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(write_all(handle, newBytes), 16384);
    EXPECT_EQ(read_bytes(target()), oldBytes);  // what a crash at this point leaves
    EXPECT_EQ(close_file(handle), 0);
    EXPECT_EQ(read_bytes(target()), newBytes);
    EXPECT_FALSE(has_part_file(folder.path()));
}

TEST_F(WriteBack, CreatesAMissingTarget) {
    // The fixture writes only sram.dat, so "config" has no old version to replace.
    void* handle = open_file(folder.file("config").c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(write_all(handle, {'[', 'K', ']'}), 3);
    EXPECT_EQ(close_file(handle), 0);
    EXPECT_EQ(read_bytes(folder.file("config")), (std::vector<uint8_t>{'[', 'K', ']'}));
}

TEST(OpenFile, OnlyFilesWithAFixedContentOpenAndNothingBlocks) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("folder.hds"));
    // The link points at itself and can never be resolved. A plain blocking open of the pipe below
    // for reading would wait for a writer, so such an open would hang the test instead of failing
    // it.
    std::filesystem::create_symlink(folder.file("self.hds"), folder.file("self.hds"));
    ASSERT_EQ(::mkfifo(folder.file("pipe.hds").c_str(), 0600), 0);
    for (const char* name : {"folder.hds", "self.hds", "pipe.hds"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_file(folder.file(name).c_str(), 0), nullptr);
    }
}

TEST_F(WriteBack, ThroughALinkTheRealFileGetsTheChangeAndTheLinkStays) {
    std::filesystem::create_directory(folder.file("disks"));
    const std::string real = folder.file("disks/game.xdf");
    write_bytes(real, oldBytes);
    const std::string link = folder.file("game.xdf");
    // The write-back has to resolve the link first: a file moved onto the link's own path would
    // take the link's place and leave the real image with its old bytes.
    std::filesystem::create_symlink(real, link);
    void* handle = open_file(link.c_str(), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(write_all(handle, newBytes), 16384);
    EXPECT_EQ(close_file(handle), 0);
    EXPECT_EQ(read_bytes(real), newBytes);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), real);
    // Both folders are searched, since a part file could be left beside the link or beside the
    // real file.
    EXPECT_FALSE(has_part_file(folder.path()));
    EXPECT_FALSE(has_part_file(folder.file("disks")));
}

TEST_F(WriteBack, TheNewVersionKeepsTheFilesPermissions) {
    // With 0444 the old file itself refuses writing to a user other than root, yet the write-back
    // must succeed and leave the new version read-only again.
    for (const ::mode_t mode : {0600, 0640, 0444}) {
        SCOPED_TRACE(mode);
        ::chmod(target().c_str(), mode);
        void* handle = open_file(target().c_str(), 1);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(write_all(handle, newBytes), 16384);
        EXPECT_EQ(close_file(handle), 0);
        struct stat status {};
        ASSERT_EQ(::stat(target().c_str(), &status), 0);
        // The mask cuts off the file type bits that st_mode also carries.
        EXPECT_EQ(status.st_mode & 0777, mode);
        EXPECT_EQ(status.st_uid, ::geteuid());
        ::chmod(target().c_str(), 0644);
    }
}

// The decision through a stand-in for access(2), so that it is tested whoever runs the tests.
TEST(ImageWritable, AnImageIsWritableWhenItsFileAndItsFolderAre) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("disks"));
    write_bytes(folder.file("disks/game.xdf"), {1});
    std::filesystem::create_symlink(folder.file("disks/game.xdf"), folder.file("link.xdf"));
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::set<std::string> refused;
    // Answers as access(2) does, 0 for allowed and -1 for refused; the mode asked for is ignored.
    const auto probe = [](const char* path, int) { return refused.count(path) ? -1 : 0; };
    struct Case {
        const char* what;
        std::set<std::string> refused;
        bool writable;
    };
    // The probe compares whole path strings. The call below passes the link, while the second and
    // third cases refuse the real file and its folder, so they come out right only if the link is
    // resolved before the probe is asked.
    const Case cases[] = {
        {"both writable", {}, true},
        {"a read-only file", {folder.file("disks/game.xdf")}, false},
        {"a read-only folder", {folder.file("disks")}, false},
        {"the link's own folder does not matter", {folder.path().string()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refused = c.refused;
        EXPECT_EQ(image_writable_with(folder.file("link.xdf").c_str(), probe), c.writable);
    }
    EXPECT_FALSE(image_writable_with(nullptr, probe));
}

TEST(ImageWritable, AReadOnlyFileOrFolderIsNotWritable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file, so access(2) finds every image writable";
    TempFolder folder;
    write_bytes(folder.file("game.xdf"), {1});
    EXPECT_EQ(image_writable(folder.file("game.xdf").c_str()), 1);
    ::chmod(folder.file("game.xdf").c_str(), 0444);
    EXPECT_EQ(image_writable(folder.file("game.xdf").c_str()), 0);
    ::chmod(folder.file("game.xdf").c_str(), 0644);
    ::chmod(folder.path().c_str(), 0555);
    // The file itself is writable again, so the folder alone decides: a write-back must create its
    // part file there. The folder's mode is put back afterwards so that TempFolder can delete the
    // file.
    EXPECT_EQ(image_writable(folder.file("game.xdf").c_str()), 0);
    ::chmod(folder.path().c_str(), 0755);
}

// Writes past the size limit fail with EFBIG, as they would on a disk that fills up part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Passing the limit raises SIGXFSZ, which ends the process by default. Ignoring it first
        // lets the write return an error instead.
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. A process without privileges could not raise a lowered
        // hard limit again, and the destructor could not restore it.
        const rlimit limited{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit goes back before the handler, so the default action is never in force together
    // with the low limit. Both hold for the whole process, so an object of this class should live
    // only around the writes under test.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

TEST_F(WriteBack, AWriteThatFailsPartWayLeavesTheOldFileAndNoPart) {
    void* handle = open_file(target().c_str(), 1);
    ASSERT_NE(handle, nullptr);
    {
        FileSizeLimit limit(6000);
        // Anything below 16384 counts as failure here, be it a short count or -1. The close stays
        // inside the block, so the limit still holds when it decides whether to replace the
        // target.
        EXPECT_LT(write_all(handle, newBytes), 16384);
        // A later write is tried again and may succeed, but the file has already lost bytes.
        EXPECT_EQ(close_file(handle), EOF);
    }
    EXPECT_EQ(read_bytes(target()), oldBytes);
    EXPECT_FALSE(has_part_file(folder.path()));
}

TEST_F(WriteBack, TheMachinesFileWriteReportsTheFailedWriteBack) {
    const x68k::HostCallbacks table = default_host_callbacks();
    x68k::DataFolder data;
    data.setup(&table, folder.path().c_str());
    {
        FileSizeLimit limit(6000);
        // DataFolder works through the callback table, so this checks that a failed write-back
        // reaches the return value the machine sees.
        EXPECT_FALSE(data.writeFile("sram.dat", newBytes.data(), static_cast<int32_t>(newBytes.size())));
    }
    EXPECT_EQ(read_bytes(target()), oldBytes);
    EXPECT_FALSE(has_part_file(folder.path()));
    // With the limit lifted the same object writes the same bytes again; the failure before must
    // leave nothing behind that stops it.
    EXPECT_TRUE(data.writeFile("sram.dat", newBytes.data(), static_cast<int32_t>(newBytes.size())));
    EXPECT_EQ(read_bytes(target()), newBytes);
}

class FullFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why_not;
        // A skip in SetUp also keeps the test body from running, so the body can rely on the
        // mounted disk.
        if (!disk.mount(why_not)) GTEST_SKIP() << why_not;
        // The old file has to be written before the filler takes the remaining blocks.
        write_bytes(target(), oldBytes);
        disk.fill();
    }
    std::string target() const { return disk.file("sram.dat"); }

    test::SmallTmpfs disk;
    const std::vector<uint8_t> oldBytes = pattern(16384, 0x82);
    const std::vector<uint8_t> newBytes = pattern(16384, 0x11);
};

TEST_F(FullFileSystem, AWriteBackOnAFullDiskLeavesTheOldFileAndNoPart) {
    const x68k::HostCallbacks table = default_host_callbacks();
    x68k::DataFolder data;
    data.setup(&table, disk.path().c_str());
    // The new version needs blocks of its own beside the old file, and the filler has left none.
    EXPECT_FALSE(data.writeFile("sram.dat", newBytes.data(), static_cast<int32_t>(newBytes.size())));
    EXPECT_EQ(read_bytes(target()), oldBytes);
    EXPECT_FALSE(has_part_file(disk.path()));
}

}  // namespace
}  // namespace mac
