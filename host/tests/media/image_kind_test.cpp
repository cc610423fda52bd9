/*
 * Checks how a path's extension sorts it into a floppy, SASI or SCSI image or none, and how a list
 * of paths becomes a drive assignment. The assignment holds indexes into the given list, with -1
 * for a drive that gets nothing. It is tested in two forms: one takes a vector and fills a
 * reference, the other takes a C array with a count and a pointer. They differ on failure, so both
 * are run on records filled beforehand with recognisable values.
 */
#include "host/media/image_kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mac {
namespace {

TEST(ImageKind, KindsFollowTheExtensionInAnyCase) {
    const struct {
        const char* path;
        ImageKind kind;
    } cases[] = {
        {"GAME.DIM", kFloppyImage},
        {"game.dim", kFloppyImage},
        {"a/b/disk.XDF", kFloppyImage},
        {"x.2hd", kFloppyImage},
        {"x.88d", kFloppyImage},
        {"x.d8u", kFloppyImage},
        {"x.img", kFloppyImage},
        {"hard.hdf", kSasiImage},
        {"x.HDS", kScsiImage},
        {"game.dim.bak", kNotAnImage},
        {"disk.iso", kNotAnImage},
        {"list.m3u", kNotAnImage},
        {".hdf", kNotAnImage},
        {"noextension", kNotAnImage},
        {"C:/x68k.d/disk", kNotAnImage},
        {"/games.d/disk", kNotAnImage},
        {"", kNotAnImage},
        {"x.dimm", kNotAnImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(image_kind_by_extension(c.path), c.kind);
    }
    // The extension is whatever follows the last dot, even across a slash. "d/disk" matches no
    // known extension, so a dot in a folder name cannot turn the file into an image.
    EXPECT_EQ(file_extension_lower("C:/x68k.d/disk"), "d/disk");
    EXPECT_EQ(file_extension_lower(".hdf"), "");
}

TEST(ImageKind, PlaylistsAreKnownByTheirExtensionOnly) {
    EXPECT_TRUE(is_playlist("games/LIST.M3U"));
    EXPECT_TRUE(path_is_playlist("x.m3u"));
    EXPECT_FALSE(is_playlist("x.m3u8"));
    EXPECT_FALSE(path_is_playlist(nullptr));
}

TEST(DriveAssignment, TheFirstRecognisedKindDecidesTheDrives) {
    const struct {
        std::vector<std::string> paths;
        DriveAssignment expected;
    } cases[] = {
        {{"readme.txt", "a.dim", "b.hdf", "c.dim"}, {1, 3, -1, -1, false}},
        {{"a.dim", "b.xdf", "c.d88"}, {0, 1, -1, -1, false}},
        {{"a.dim"}, {0, -1, -1, -1, false}},
        {{"b.hdf", "a.dim"}, {-1, -1, 0, -1, false}},
        {{"x.hds"}, {-1, -1, -1, 0, true}},
        {{"disk.iso", "x.hds", "b.hdf"}, {-1, -1, -1, 1, true}},
    };
    // In the first case index 0 is no image and index 1 is a floppy, so floppies are wanted: the
    // hard disk at 2 is passed over and index 3 goes to fd1. In the second case a third floppy
    // finds no drive left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        DriveAssignment got{};
        EXPECT_TRUE(assign_drive_slots(c.paths, got));
        EXPECT_EQ(got.fd0, c.expected.fd0);
        EXPECT_EQ(got.fd1, c.expected.fd1);
        EXPECT_EQ(got.hd, c.expected.hd);
        EXPECT_EQ(got.scsi, c.expected.scsi);
        EXPECT_EQ(got.boot_scsi, c.expected.boot_scsi);
    }
}

TEST(DriveAssignment, NothingRecognisedClearsTheRecordButTheFlatFormLeavesItAlone) {
    DriveAssignment got{5, 5, 5, 5, true};
    EXPECT_FALSE(assign_drive_slots({"readme.txt"}, got));
    EXPECT_EQ(got.fd0, -1);
    EXPECT_EQ(got.fd1, -1);
    EXPECT_EQ(got.hd, -1);
    EXPECT_EQ(got.scsi, -1);
    EXPECT_FALSE(got.boot_scsi);

    const char* unknown[] = {"readme.txt"};
    DriveAssignment untouched{7, 7, 7, 7, true};
    EXPECT_EQ(pick_drive_slots(unknown, 1, &untouched), -1);
    EXPECT_EQ(untouched.fd0, 7);
    EXPECT_TRUE(untouched.boot_scsi);
    EXPECT_EQ(pick_drive_slots(unknown, -3, &untouched), -1);

    // On success the flat form returns 0 and overwrites the whole record, so the boot_scsi left
    // true above must turn false.
    const char* floppies[] = {"a.dim", "b.dim"};
    EXPECT_EQ(pick_drive_slots(floppies, 2, &untouched), 0);
    EXPECT_EQ(untouched.fd0, 0);
    EXPECT_EQ(untouched.fd1, 1);
    EXPECT_FALSE(untouched.boot_scsi);
}

}  // namespace
}  // namespace mac
