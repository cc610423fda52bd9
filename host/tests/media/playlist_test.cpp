/*
 * Checks the reading of playlist text into entries and the resolving of an entry to a path under
 * one of the allowed roots. Resolution starts from the playlist's own folder, applies the entry's
 * components and accepts the result only inside a root, returning that root's index or -1. The
 * first tests work on text alone; the fixture at the end builds real folders and symbolic links,
 * because a link can lead out of a root without its path showing it. Refused calls must leave the
 * caller's output as it was.
 */
#include "host/media/playlist.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/media/playlist_entry.hpp"

namespace mac {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(Playlist, SignatureCommentsBlanksAndCrLfLeaveOnlyTheEntries) {
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\ndisk1.dim\r\n\r\n  disk2.dim  ";
    EXPECT_EQ(read_playlist(text), (Lines{"disk1.dim", "disk2.dim"}));
    EXPECT_EQ(read_playlist("# only a comment\n\n \t\r\n#EXTINF:1,x\n"), Lines{});
    EXPECT_EQ(read_playlist("a.dim\n\tsub/b.dim\r\n../c.dim"), (Lines{"a.dim", "sub/b.dim", "../c.dim"}));
    // Two bytes of the three-byte UTF-8 signature are not a signature, so they stay as an entry.
    EXPECT_EQ(read_playlist("\xEF\xBB"), Lines{"\xEF\xBB"});
}

TEST(Playlist, FlatLinesNeedRoomForTheTextAndItsNul) {
    const char* text = "#EXTM3U\none.dim\ntwo.dim\n";
    const std::string joined = "one.dim\ntwo.dim";
    std::vector<char> buffer(joined.size() + 1, 'x');
    // The joined text is 7 + 1 + 7 = 15 characters, so a capacity of 15 fails for want of the NUL
    // and 16 succeeds. The failed call must not write even the first byte.
    EXPECT_EQ(playlist_to_lines(text, buffer.data(), static_cast<int32_t>(joined.size())), -1);
    EXPECT_EQ(buffer.front(), 'x');
    EXPECT_EQ(playlist_to_lines(text, buffer.data(), 0), -1);
    EXPECT_EQ(playlist_to_lines(text, buffer.data(), static_cast<int32_t>(buffer.size())), 2);
    EXPECT_EQ(std::string(buffer.data()), joined);
    // No entries still means an empty string, which needs one byte for its NUL.
    char one = 'x';
    EXPECT_EQ(playlist_to_lines("# nothing\n", &one, 1), 0);
    EXPECT_EQ(one, '\0');
}

TEST(PlaylistEntry, SeparatorsAndTheRelativeTest) {
    std::string path = "sub\\a.dim";
    EXPECT_TRUE(normalize_separators(path));
    EXPECT_EQ(path, "sub/a.dim");
    // These are taken by value because the call rewrites its argument. A drive letter, a leading
    // separator of either kind and an empty string all count as not relative.
    for (std::string absolute : {"C:a.dim", "/a.dim", "", "\\a.dim"}) {
        SCOPED_TRACE(absolute);
        EXPECT_FALSE(normalize_separators(absolute));
    }
}

TEST(PlaylistEntry, ComponentsClimbOnlyAsFarAsTheyCame) {
    Lines components;
    // With true the last component, here the playlist's file name, is left out; empty and "."
    // components vanish. The next call adds to the same vector, so its ".." takes "set" away
    // again.
    EXPECT_TRUE(collect_path_components(components, "media//games/./set/list.m3u", true));
    EXPECT_EQ(components, (Lines{"media", "games", "set"}));
    EXPECT_TRUE(collect_path_components(components, "../x.dim", false));
    EXPECT_EQ(components, (Lines{"media", "games", "x.dim"}));
    Lines empty;
    EXPECT_FALSE(collect_path_components(empty, "..", false));
}

TEST(PlaylistEntry, EntriesResolveInsideTheRootsOrNotAtAll) {
    const Lines roots{"/media/games"};
    const std::string playlist = "/media/games/set/list.m3u";
    const struct {
        const char* entry;
        int32_t index;
        const char* path;
    } cases[] = {
        {"disk1.dim", 0, "/media/games/set/disk1.dim"},
        {"..\\other\\x.dim", 0, "/media/games/other/x.dim"},
        {"../../../x.dim", -1, ""},
        {"../../../../x.dim", -1, ""},
        {"/abs.dim", -1, ""},
        {"..", -1, ""},
        {"../../games2/x.dim", -1, ""},
        {"", -1, ""},
    };
    // The playlist's folder has three components. Three climbs give "/x.dim", outside the root,
    // and a fourth has nothing left to remove. ".." alone gives the root itself, which is refused
    // too, and "/media/games2" shares only leading text with the root, not a whole component.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string out = "unchanged";
        EXPECT_EQ(resolve_in_roots(roots, playlist, c.entry, out), c.index);
        EXPECT_EQ(out, c.index < 0 ? "unchanged" : c.path);
    }
    std::string out;
    // The empty root matches nothing, and of the two roots that contain the path the earlier one,
    // index 1, wins.
    EXPECT_EQ(resolve_in_roots({"", "/media/", "/media/games"}, playlist, "a.dim", out), 1);
    EXPECT_EQ(resolve_in_roots(roots, "list.m3u", "a.dim", out), -1);
    EXPECT_EQ(resolve_in_roots({"C:"}, "C:/games/list.m3u", "x.dim", out), 0);
    EXPECT_EQ(out, "C:games/x.dim");
}

TEST(PlaylistEntry, FlatResolutionNeedsRoomForThePath) {
    const char* roots[] = {"/media/games"};
    const std::string expected = "/media/games/set/disk1.dim";
    std::vector<char> buffer(expected.size() + 1, 'x');
    const char* playlist = "/media/games/set/list.m3u";
    EXPECT_EQ(resolve_playlist_entry(roots, 1, playlist, "disk1.dim", buffer.data(), int32_t(expected.size())), -1);
    EXPECT_EQ(buffer.front(), 'x');
    EXPECT_EQ(resolve_playlist_entry(roots, 1, playlist, "disk1.dim", buffer.data(), int32_t(buffer.size())), 0);
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(resolve_playlist_entry(roots, 0, playlist, "disk1.dim", buffer.data(), int32_t(buffer.size())), -1);
}

class PlaylistOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs the writable string, and top_ is
        // taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tavro-playlist-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
        fs::create_directories(top_ / "games" / "set");
        fs::create_directories(top_ / "private");
        touch(top_ / "games" / "set" / "disk1.dim");
        touch(top_ / "private" / "secret.dim");
        fs::create_symlink(top_ / "private", top_ / "games" / "set" / "out");
        fs::create_symlink(top_ / "private" / "secret.dim", top_ / "games" / "set" / "link.dim");
    }
    void TearDown() override { fs::remove_all(top_); }

    static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
    std::string root() const { return (top_ / "games").string(); }
    std::string playlist() const { return (top_ / "games" / "set" / "list.m3u").string(); }

    fs::path top_;
};

TEST_F(PlaylistOnDisk, AnEntryThatALinkCarriesOutOfItsRootIsRefused) {
    std::string out;
    EXPECT_EQ(resolve_entry_on_disk({root()}, playlist(), "disk1.dim", out), 0);
    EXPECT_EQ(out, root() + "/set/disk1.dim");
    // The first two stay inside the root as text and are refused only because their links lead
    // into "private". The third already leaves the root as text, and the last names no existing
    // file.
    for (const char* escaping : {"out/secret.dim", "link.dim", "../../private/secret.dim", "missing.dim"}) {
        SCOPED_TRACE(escaping);
        std::string refused = "unchanged";
        EXPECT_EQ(resolve_entry_on_disk({root()}, playlist(), escaping, refused), -1);
        EXPECT_EQ(refused, "unchanged");
    }
    // The same link is fine when its target's folder is itself an allowed root.
    EXPECT_EQ(resolve_entry_on_disk({root(), (top_ / "private").string()}, playlist(), "link.dim", out), 1);
}

}  // namespace
}  // namespace mac
