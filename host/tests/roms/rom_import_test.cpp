/*
 * Checks how ROM files reach the store: the CRC and the ZIP reader are tested alone on archives
 * built in memory, then the imports run end to end between two temporary folders. Module imports
 * return the number of files stored or -1, and import_x68k_rom returns the stored name or null.
 * Results are checked by reading the store back. The ROM root and the module host state outlive a
 * single test, so the fixture sets the root again each time.
 */
#include "host/roms/rom_import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/roms/rom_store.hpp"
#include "host/roms/zip_crc32.hpp"
#include "host/roms/zip_reader.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "host/tests/kit/zip_builder.hpp"
#include "test_kit/allocation_counter.hpp"

namespace mac {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;
using test::ZipEntry;
using Names = std::vector<std::string>;

// The bytes repeat every 251 positions, which divides no power-of-two block size, so a lost or
// repeated block changes the contents. Seed 1 starts 1, 132, 12: 2 * 131 = 262, and 262 % 251 =
// 11.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + (i * 131) % 251);
    return bytes;
}

struct Extracted {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every member the reader takes, extracted whole; false and nothing when any of them fails.
bool read_zip_entries(const std::vector<uint8_t>& zip, uint64_t cap, std::vector<Extracted>& out) {
    out.clear();
    std::vector<ZipMember> members;
    if (!read_zip_directory(zip, cap, members)) return false;
    for (const ZipMember& member : members) {
        Extracted entry{member.name, {}};
        const auto keep = [&entry](std::span<const uint8_t> chunk) {
            entry.bytes.insert(entry.bytes.end(), chunk.begin(), chunk.end());
            return true;
        };
        if (!extract_zip_member(zip, member, keep)) {
            // Members extracted in earlier rounds are dropped too, so one bad member empties the
            // whole result.
            out.clear();
            return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

// A missing folder and an empty one give the same empty list; tests that must tell them apart ask
// fs::exists. Sorting is needed because directory_iterator promises no order.
Names folder_names(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// 0xCBF43926 is CRC-32's well-known check value for these nine digits. The first argument is the
// CRC so far: zero bytes hand it back unchanged, and 4 bytes followed by 5 must equal one pass.
TEST(ZipCrc32, MatchesTheFormatsCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(zip_crc32(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(zip_crc32(0x1234, nullptr, 0), 0x1234u);
    const uint32_t first = zip_crc32(0, reinterpret_cast<const uint8_t*>(check.data()), 4);
    EXPECT_EQ(zip_crc32(first, reinterpret_cast<const uint8_t*>(check.data()) + 4, 5), 0xCBF43926u);
}

// Six entries go in and three come out, in archive order. The directory, the __MACOSX entry and
// the dot file are skipped, a backslash separates folders like a slash, and a file without bytes
// still counts.
TEST(ZipReader, StoredAndDeflatedEntriesComeOutByTheirFileNames) {
    const std::vector<uint8_t> a = pattern(70000, 1);
    const std::vector<uint8_t> b = std::vector<uint8_t>(4096, 0xAA);
    const std::vector<uint8_t> zip = build_zip({{"roms/sc55/r1.bin", a, 8},
                                                {"dir/", {}, 0},
                                                {"__MACOSX/roms/._r1.bin", {1, 2}, 0},
                                                {"a\\b.bin", b, 0},
                                                {".DS_Store", {3}, 0},
                                                {"empty.bin", {}, 8}});
    std::vector<Extracted> entries;
    ASSERT_TRUE(read_zip_entries(zip, 1 << 20, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "r1.bin");
    EXPECT_EQ(entries[0].bytes, a);
    EXPECT_EQ(entries[1].name, "b.bin");
    EXPECT_EQ(entries[1].bytes, b);
    EXPECT_EQ(entries[2].name, "empty.bin");
    EXPECT_TRUE(entries[2].bytes.empty());
}

// ZIP stores the comment length in 16 bits, so 65535 is the longest comment it can describe, and
// one byte more must be refused.
TEST(ZipReader, TheEndRecordIsFoundBehindTheLongestCommentOnly) {
    std::vector<Extracted> entries;
    EXPECT_TRUE(read_zip_entries(build_zip({{"r.bin", {1, 2, 3}, 8}}, 65535), 1 << 20, entries));
    EXPECT_FALSE(read_zip_entries(build_zip({{"r.bin", {1, 2, 3}, 8}}, 65536), 1 << 20, entries));
}

TEST(ZipReader, DamagedArchivesGiveNothing) {
    const std::vector<uint8_t> data = pattern(5000, 9);
    std::vector<uint8_t> truncated = build_zip({{"r.bin", data, 8}});
    // The cut lies inside the compressed data. The end record survives at the tail, but the
    // directory has moved 100 bytes forward and no longer sits at its recorded offset.
    truncated.erase(truncated.begin() + 100, truncated.begin() + 200);
    std::vector<uint8_t> long_name = build_zip({{"r.bin", data, 0}});
    // Back from the end come 22 bytes of end record, 5 of the name r.bin and 46 of directory
    // header; the name length is at byte 28 of that header. It changes from 5 to 255.
    long_name[long_name.size() - 22 - 5 - 46 + 28] = 0xFF;  // the name runs past the directory
    std::vector<uint8_t> far_offset = build_zip({{"r.bin", data, 0}});
    // With 30 bytes of local header, 5 of name and 5000 of data, the directory starts at 5035
    // (0x13AB). The new low byte makes that 0x13F0, or 5104, while the end record starts at 5086.
    far_offset[far_offset.size() - 22 + 16] = 0xF0;  // the directory offset points past the end record
    // The first row puts an intact entry before the damaged one, so it also covers dropping what
    // was already extracted. std::nullopt leaves the CRC to the builder, so those rows do not
    // depend on a wrong checksum.
    const struct {
        const char* what;
        std::vector<uint8_t> zip;
    } cases[] = {
        {"a wrong CRC", build_zip({{"a.bin", {1}, 0}, {"r.bin", data, 8, 0x12345678u}})},
        {"stored sizes that differ", build_zip({{"r.bin", data, 0, std::nullopt, 4999u}})},
        {"an unknown method", build_zip({{"r.bin", data, 12}})},
        {"a ZIP64 size", build_zip({{"r.bin", data, 0, std::nullopt, 0xFFFFFFFFu, 0xFFFFFFFFu}})},
        {"a deflated size that lies", build_zip({{"r.bin", data, 8, std::nullopt, 6000u}})},
        {"data past the end", build_zip({{"r.bin", data, 0, std::nullopt, 0x7FFFFFF0u, 0x7FFFFFF0u}})},
        {"only skipped entries", build_zip({{"dir/", {}, 0}, {"__MACOSX/x.bin", {1}, 0}})},
        {"two entries over one stream", test::build_shared_stream_zip({"a.bin", "b.bin"}, data)},
        {"a truncated archive", truncated},
        {"a name running past the directory", long_name},
        {"a directory past its end record", far_offset},
        {"too short", {0x50, 0x4B, 0x05, 0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Extracted> entries;
        EXPECT_FALSE(read_zip_entries(c.zip, 1024 * 1024, entries));
        EXPECT_TRUE(entries.empty());
    }
    std::vector<Extracted> entries;
    // An undamaged archive is refused as well once an entry is one byte over the cap.
    EXPECT_FALSE(read_zip_entries(build_zip({{"r.bin", pattern(1025, 1), 8}}), 1024, entries));
}

// GoogleTest builds a new fixture for each test, so each gets its own two folders. The imports
// receive the store's path as an argument, but the sound font list is filled from the ROM root, so
// both must name the same folder.
class RomImport : public ::testing::Test {
protected:
    void SetUp() override { set_rom_root(store.path().string()); }

    fs::path source_path(const std::string& name) const { return source.path() / name; }
    std::string destination(const std::string& folder) const { return store.file(folder); }

    TempFolder store;
    TempFolder source;
};

// The source is called dump.bin in each round, so the stored name can come from the size alone.
// 131073 is one byte more than the first size and must match nothing.
TEST_F(RomImport, X68kRomsAreNamedByTheirExactSize) {
    const struct {
        size_t size;
        const char* name;
    } cases[] = {{131072, "iplrom.dat"}, {786432, "cgrom.dat"}, {8192, "scsiexrom.dat"}, {131073, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> rom = pattern(c.size, 3);
        write_bytes(source_path("dump.bin").string(), rom);
        const char* name = import_x68k_rom(store.path().c_str(), source_path("dump.bin").c_str());
        if (!c.name) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(read_bytes(store.file(c.name)), rom);
    }
    EXPECT_EQ(import_x68k_rom(store.path().c_str(), source.path().c_str()), nullptr) << "a folder";
    EXPECT_EQ(import_x68k_rom(nullptr, source_path("dump.bin").c_str()), nullptr);
    EXPECT_FALSE(fs::exists(store.file("iplrom.dat.part")));
}

TEST_F(RomImport, AnOpenDescriptorIsExaminedThroughItAndStoredUnderItsFilesName) {
    const std::vector<uint8_t> rom = pattern(131072, 4);
    write_bytes(source_path("ipl.bin").string(), rom);
    write_bytes(source_path("sc55_control.bin").string(), pattern(300, 1));
    const int fd = ::open(source_path("ipl.bin").c_str(), O_RDONLY);
    const int module_fd = ::open(source_path("sc55_control.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // On Linux this path leads to the file that the process holds open as that descriptor, so the
    // import gets no real path.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_STREQ(import_x68k_rom(store.path().c_str(), by_descriptor.c_str()), "iplrom.dat");
    EXPECT_EQ(read_bytes(store.file("iplrom.dat")), rom);
    // With the trailing x the last part is no number, and its leading digits must not be taken for
    // the descriptor.
    EXPECT_EQ(import_x68k_rom(store.path().c_str(), (by_descriptor + "x").c_str()), nullptr);

    const std::string module_path = "/proc/self/fd/" + std::to_string(module_fd);
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", module_path.c_str()), 1);
    // Module files keep their names, so the import has to find the one behind the descriptor
    // instead of storing the number.
    EXPECT_EQ(folder_names(destination("sc55")), Names{"sc55_control.bin"});
    ::close(fd);
    ::close(module_fd);
}

TEST_F(RomImport, FolderNamesAreExactAndSingleFilesKeepTheirName) {
    write_bytes(source_path("wave.bin").string(), {1, 2, 3});
    EXPECT_EQ(import_module_roms(store.path().c_str(), "SC55", source_path("wave.bin").c_str()), -1);
    EXPECT_EQ(import_module_roms(store.path().c_str(), "roms", source_path("wave.bin").c_str()), -1);
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", nullptr), -1);
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", source_path("missing.bin").c_str()), -1);
    // SetUp's set_rom_root has already caused a rescan. Without this reset the last check could
    // pass although the import itself rescanned nothing.
    module_host_state().roms_rescanned = 0;
    EXPECT_EQ(import_module_roms(store.path().c_str(), "mu2000", source_path("wave.bin").c_str()), 1);
    EXPECT_EQ(read_bytes(destination("mu2000") + "/wave.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(module_host_state().roms_rescanned.load(), 1) << "an import rescans the lists";
}

TEST_F(RomImport, AFolderTreeLandsFlatWithoutHiddenFilesOrMacMetadata) {
    write_bytes(source_path("a.bin").string(), {1});
    write_bytes(source_path(".hidden.bin").string(), {2});
    fs::create_directories(source_path("__MACOSX"));
    write_bytes(source_path("__MACOSX/b.bin").string(), {3});
    fs::create_directories(source_path("sub/deeper"));
    write_bytes(source_path("sub/c.bin").string(), {4});
    write_bytes(source_path("sub/deeper/d.sf2").string(), {5});
    fs::create_directories(source_path(".git"));
    write_bytes(source_path(".git/e.bin").string(), {6});
    // Following this link would reach c.bin and d.sf2 again under the same flat names. The listing
    // would look unchanged, so the returned count is the check that can reveal it.
    fs::create_directory_symlink(source_path("sub"), source_path("zlink"));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "fluidsynth", source.path().c_str()), 3);
    EXPECT_EQ(folder_names(destination("fluidsynth")), (Names{"a.bin", "c.bin", "d.sf2"}));
    EXPECT_EQ(soundfont_list_copy(), Names{"d.sf2"});

    TempFolder empty;
    // A folder with nothing to import is a failure, not a success with a count of 0.
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", empty.path().c_str()), -1);
}

TEST_F(RomImport, AnArchiveIsVerifiedWholeBeforeAnythingIsWritten) {
    const std::vector<uint8_t> wave = pattern(300000, 7);
    write_bytes(source_path("set.ZIP").string(), build_zip({{"roms/sc88pro/Sample_ROM_A.bin", wave, 8},
                                                            {"__MACOSX/roms/._x", {1}, 0},
                                                            {"sc88pro_valid.bin", {9, 9}, 0}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc88pro", source_path("set.ZIP").c_str()), 2);
    EXPECT_EQ(folder_names(destination("sc88pro")), (Names{"Sample_ROM_A.bin", "sc88pro_valid.bin"}));
    EXPECT_EQ(read_bytes(destination("sc88pro") + "/Sample_ROM_A.bin"), wave);

    // first.bin is intact and comes first, so an import that wrote while still checking would
    // leave it behind. The absent cm64 folder shows that the bad CRC was found before anything was
    // created.
    write_bytes(source_path("bad.zip").string(),
                build_zip({{"first.bin", {1}, 0}, {"second.bin", wave, 8, 0xDEADBEEFu}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "cm64", source_path("bad.zip").c_str()), -1);
    EXPECT_FALSE(fs::exists(destination("cm64")));

    // Above the largest ROM that the SC-55's folder takes, refused before anything is allocated for it.
    write_bytes(source_path("big.zip").string(), build_zip({{"huge.bin", std::vector<uint8_t>(0x100001), 8}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", source_path("big.zip").c_str()), -1);
    // Three bytes are declared as 0xFFFFFFF0, just below the 0xFFFFFFFF that marks a ZIP64 size,
    // so the refusal cannot rest on that marker.
    std::vector<uint8_t> lying = build_zip({{"huge.bin", {1, 2, 3}, 8, std::nullopt, 0xFFFFFFF0u}});
    write_bytes(source_path("lying.zip").string(), lying);
    EXPECT_EQ(import_module_roms(store.path().c_str(), "fluidsynth", source_path("lying.zip").c_str()), -1);
}

// 1,200 names over one stream of 1 MiB: 67 KB that would write 1.2 GB.
TEST_F(RomImport, ArchiveEntriesSharingOneStreamAreRefusedWithinBoundedMemory) {
    Names names;
    for (int i = 0; i < 1200; ++i) names.push_back(std::to_string(i).append(".bin"));
    // Each entry is exactly 1 MiB, which the sc55 folder accepts for a single ROM, so the size of
    // one entry does not explain the refusal there.
    const std::vector<uint8_t> zip = test::build_shared_stream_zip(names, std::vector<uint8_t>(1048576, 0));
    EXPECT_LT(zip.size(), 80000u);
    write_bytes(source_path("bomb.zip").string(), zip);
    for (const char* folder : {"sc55", "fluidsynth"}) {
        SCOPED_TRACE(folder);
        // Resetting here keeps the building of the archive out of the measured peak.
        test_kit::resetPeakHeapBytes();
        EXPECT_EQ(import_module_roms(store.path().c_str(), folder, source_path("bomb.zip").c_str()), -1);
        const uint64_t peak = test_kit::peakHeapBytes();
        std::printf("peak heap of the refused import into %s: %llu bytes\n", folder,
                    static_cast<unsigned long long>(peak));
        EXPECT_LT(peak, 32u << 20);
        EXPECT_FALSE(fs::exists(destination(folder)));
    }
    // One name alone is an ordinary archive, and goes in.
    write_bytes(source_path("one.zip").string(), test::build_shared_stream_zip({"r.bin"}, pattern(1048576, 3)));
    test_kit::resetPeakHeapBytes();
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", source_path("one.zip").c_str()), 1);
    EXPECT_LT(test_kit::peakHeapBytes(), 4u << 20) << "the entry is never held whole";
    EXPECT_EQ(read_bytes(destination("sc55") + "/r.bin"), pattern(1048576, 3));
}

TEST_F(RomImport, AnArchiveMayNotWriteMoreThanItsFolderHolds) {
    // Seventeen SC-55 ROMs of the largest size: each fits, the set is more than the folder is ever given.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 17; ++i) entries.emplace_back(std::to_string(i).append(".bin"), pattern(0x100000, static_cast<uint8_t>(i)), 8);
    write_bytes(source_path("many.zip").string(), build_zip(entries));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", source_path("many.zip").c_str()), -1);
    EXPECT_FALSE(fs::exists(destination("sc55")));
    // Sixteen entries of 1 MiB are accepted and seventeen are not, so the limit on the sum is at
    // least 16 MiB and below 17 MiB.
    entries.pop_back();
    write_bytes(source_path("set.zip").string(), build_zip(entries));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "sc55", source_path("set.zip").c_str()), 16);
}

TEST_F(RomImport, AnEntryNameHoldingANulIsRefused) {
    // The explicit length keeps the bytes behind the NUL. Read as a C string the name would be
    // just "a", while its full ten bytes contain a step to the parent folder.
    const std::string cut("a\0../x.bin", 10);
    write_bytes(source_path("nul.zip").string(), build_zip({{cut, {1, 2, 3}, 0}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "mu2000", source_path("nul.zip").c_str()), -1);
    EXPECT_EQ(folder_names(destination("mu2000")), Names{});

    // Next to a good entry the bad name is passed over and does not fail the archive; alone, as
    // above, it leaves nothing to import.
    write_bytes(source_path("mixed.zip").string(), build_zip({{cut, {1, 2, 3}, 0}, {"good.bin", {4, 5}, 8}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "mu2000", source_path("mixed.zip").c_str()), 1);
    EXPECT_EQ(folder_names(destination("mu2000")), Names{"good.bin"});
}

TEST_F(RomImport, AZipNameWithoutTheSignatureIsCopiedAsOneFile) {
    // The extension alone does not make an archive: without the ZIP signature the file is stored
    // under its own name.
    write_bytes(source_path("notes.zip").string(), {'t', 'e', 'x', 't'});
    EXPECT_EQ(import_module_roms(store.path().c_str(), "mu2000", source_path("notes.zip").c_str()), 1);
    EXPECT_EQ(folder_names(destination("mu2000")), Names{"notes.zip"});
}

TEST_F(RomImport, ATargetThatCannotBeReplacedLeavesNoPartFile) {
    write_bytes(source_path("rom.bin").string(), {1, 2});
    // A file cannot be renamed over a folder, so the last step of the import fails. The listings
    // below would show a leftover rom.bin.part, first for a single file and then for an archive.
    fs::create_directories(destination("cm64") + "/rom.bin/inside");
    EXPECT_EQ(import_module_roms(store.path().c_str(), "cm64", source_path("rom.bin").c_str()), -1);
    EXPECT_EQ(folder_names(destination("cm64")), Names{"rom.bin"});
    EXPECT_TRUE(fs::is_directory(destination("cm64") + "/rom.bin"));

    write_bytes(source_path("set.zip").string(), build_zip({{"rom.bin", {5}, 0}}));
    EXPECT_EQ(import_module_roms(store.path().c_str(), "cm64", source_path("set.zip").c_str()), -1);
    EXPECT_EQ(folder_names(destination("cm64")), Names{"rom.bin"});
}

TEST_F(RomImport, ACopyReplacesTheOldFileWhole) {
    write_bytes(store.file("target.bin"), std::vector<uint8_t>(5000, 1));
    // The 17 bytes beyond 3 MiB leave a short remainder after copying in power-of-two blocks, and
    // it must arrive too.
    const std::vector<uint8_t> fresh = pattern(3 * 1048576 + 17, 2);
    write_bytes(source_path("fresh.bin").string(), fresh);
    EXPECT_TRUE(copy_file_atomically(source_path("fresh.bin").c_str(), store.file("target.bin").c_str()));
    EXPECT_EQ(read_bytes(store.file("target.bin")), fresh);
    EXPECT_FALSE(fs::exists(store.file("target.bin.part")));
    // A failed copy must leave the earlier contents in place and no partial file beside them.
    EXPECT_FALSE(copy_file_atomically(source_path("missing").c_str(), store.file("target.bin").c_str()));
    EXPECT_FALSE(copy_file_atomically(source.path().c_str(), store.file("target.bin").c_str())) << "a folder";
    EXPECT_EQ(read_bytes(store.file("target.bin")), fresh);
    EXPECT_FALSE(fs::exists(store.file("target.bin.part")));
    // Nothing is checked afterwards: the calls just have to return for a name without a folder and
    // for null.
    sync_parent_folder("no-folder-here");
    sync_parent_folder(nullptr);
}

}  // namespace
}  // namespace mac
