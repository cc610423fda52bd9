/*
 * Checks how the ROM store looks at its folders and what it publishes from them: file listings,
 * size-limited reads, module folders, and the sound font and card lists. Most tests fill a
 * temporary root and then call set_rom_root, which does the scan, so files have to exist before
 * that call. The root, the lists and the module host state are shared by the whole process; the
 * last test drives load_module through that state.
 */
#include "host/roms/rom_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/cm64/cm64_rom_presence.hpp"
#include "synth/cm64/tests/kit/cm64_test_kit.hpp"

namespace mac {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_bytes;
using Names = std::vector<std::string>;

constexpr const char* kDebianSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Only the folder part is removed. The order stays as given, so comparing the result still tests
// the sorting.
Names file_names(const std::vector<std::string>& paths) {
    Names names;
    for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
    return names;
}

TEST(RomStore, AFolderListsItsRegularFilesSortedAndNothingElse) {
    TempFolder root;
    const fs::path folder = root.path() / "sc88pro";
    fs::create_directories(folder / "sub.bin");
    for (const char* name : {"b.bin", "A.bin", "a.bin", ".hidden", "Sample_ROM_A.bin"}) {
        write_bytes((folder / name).string(), {1});
    }
    fs::create_symlink(folder / "a.bin", folder / "link.bin");
    std::vector<std::string> files;
    ASSERT_TRUE(list_folder_files(folder.string(), files));
    // Names sort by byte value: the dot comes before capitals, and capitals before small letters.
    // The folder sub.bin and the symbolic link are missing, while the hidden file is listed.
    EXPECT_EQ(file_names(files), (Names{".hidden", "A.bin", "Sample_ROM_A.bin", "a.bin", "b.bin"}));
    EXPECT_EQ(files.front(), (folder / ".hidden").string());

    fs::create_directories(root.path() / "empty");
    // An empty folder is a success and must clear the names left from the call before. A linked
    // folder, a missing one and a plain file fail instead.
    EXPECT_TRUE(list_folder_files((root.path() / "empty").string(), files));
    EXPECT_TRUE(files.empty());
    fs::create_directory_symlink(folder, root.path() / "linked");
    EXPECT_FALSE(list_folder_files((root.path() / "linked").string(), files));
    EXPECT_FALSE(list_folder_files((root.path() / "missing").string(), files));
    EXPECT_FALSE(list_folder_files((folder / "b.bin").string(), files));
}

TEST(RomStore, SmallFilesAreReadWholeUpToTheirLimit) {
    TempFolder root;
    write_bytes(root.file("exact"), std::vector<uint8_t>(1048576, 7));
    write_bytes(root.file("over"), std::vector<uint8_t>(1048577, 7));
    write_bytes(root.file("empty"), {});
    std::vector<uint8_t> bytes = {9};
    EXPECT_TRUE(read_small_file(root.file("exact"), bytes, 1048576));
    EXPECT_EQ(bytes.size(), 1048576u);
    bytes = {9};
    // The limit is inclusive: 1048576 bytes pass and 1048577 do not. An empty file also counts as
    // a failure, and no failure touches the caller's buffer, which still holds its 9.
    EXPECT_FALSE(read_small_file(root.file("over"), bytes, 1048576));
    EXPECT_FALSE(read_small_file(root.file("empty"), bytes, 1048576));
    EXPECT_FALSE(read_small_file(root.file("missing"), bytes, 1048576));
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
}

TEST(RomStore, ModuleFoldersLieBelowTheRootAndMustBeRealFolders) {
    set_rom_root("");
    EXPECT_EQ(module_folder(kSynthSc55), "") << "no root, no folder: nothing is read from the top of the disk";
    EXPECT_FALSE(module_folder_exists(kSynthSc55));
    TempFolder root;
    set_rom_root(root.path().string());
    EXPECT_EQ(module_folder(kSynthSc88Pro), root.file("sc88pro"));
    EXPECT_EQ(module_folder(kSynthMu2000), root.file("mu2000"));
    // Switching the synth off needs no folder, so this holds while the root is still empty. The
    // folder paths above are likewise formed before the folders exist.
    EXPECT_TRUE(module_folder_exists(kSynthOff));
    EXPECT_FALSE(module_folder_exists(5));
    EXPECT_FALSE(module_folder_exists(kSynthSc55));
    fs::create_directories(root.path() / "sc55");
    fs::create_directories(root.path() / "elsewhere");
    // cm64 is a link to a real folder and mu2000 is a plain file; neither counts as a module
    // folder.
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "cm64");
    write_bytes(root.file("mu2000"), {1});
    EXPECT_TRUE(module_folder_exists(kSynthSc55));
    EXPECT_FALSE(module_folder_exists(kSynthCm64));
    EXPECT_FALSE(module_folder_exists(kSynthMu2000));
}

TEST(RomStore, TheSoundFontListHoldsSf2FilesInAnyCase) {
    TempFolder root;
    const fs::path fonts = root.path() / "fluidsynth";
    fs::create_directories(fonts / "folder.sf2");
    // Of these, "sf2" has no dot and "old.sf2.bak" ends differently, so two names remain. The
    // folder named folder.sf2 is left out as well.
    for (const char* name : {"b.SF2", "a.sf2", "old.sf2.bak", "notes.txt", "sf2"})
        write_bytes((fonts / name).string(), {1});
    // The old text has to be set before set_rom_root, which is expected to clear it.
    set_module_status_text("stale");
    set_rom_root(root.path().string());
    EXPECT_EQ(soundfont_list_copy(), (Names{"a.sf2", "b.SF2"}));
    EXPECT_EQ(module_status_copy(), "");
    // The exchange reads the mark and resets it in one step, so it does not carry over into later
    // tests.
    EXPECT_EQ(module_host_state().roms_rescanned.exchange(0), 1);
}

TEST(RomStore, DebiansSoundFontIsListedByItsFileName) {
    if (!fs::exists(kDebianSoundFont)) GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempFolder root;
    fs::create_directories(root.path() / "fluidsynth");
    fs::copy_file(kDebianSoundFont, root.path() / "fluidsynth" / "TimGM6mb.sf2");
    // The link leads to a real sound font, yet it must not be listed.
    fs::create_symlink(kDebianSoundFont, root.path() / "fluidsynth" / "linked.sf2");
    set_rom_root(root.path().string());
    EXPECT_EQ(soundfont_list_copy(), Names{"TimGM6mb.sf2"});
    EXPECT_EQ(soundfont_list_entry(0), "TimGM6mb.sf2");
    // An index past either end of the list gives an empty name.
    EXPECT_EQ(soundfont_list_entry(1), "");
    EXPECT_EQ(soundfont_list_entry(-1), "");
}

TEST(RomStore, CardsAreTheCm64FilesThatAreNoRomAndPassTheCardTest) {
    const cm64_kit::SyntheticRoms roms = cm64_kit::make_synthetic_roms(11);
    const std::vector<uint8_t> card = cm64_kit::random_image(262144, 5);
    // The object needs a name: a temporary would be destroyed at the end of this statement, before
    // set_rom_root scans the files.
    const cm64_kit::ScopedDigests digests(roms, 0, {card, roms.rows[0]});
    TempFolder root;
    const fs::path folder = root.path() / "cm64";
    fs::create_directories(folder);
    write_bytes((folder / "card.bin").string(), card);
    write_bytes((folder / "control.rom").string(), roms.rows[0]);
    write_bytes((folder / "junk.bin").string(), cm64_kit::random_image(1000, 3));
    write_bytes((folder / "empty.bin").string(), {});
    set_rom_root(root.path().string());
    EXPECT_EQ(card_list_copy(), Names{"card.bin"});
    EXPECT_NE(cm64_rom_presence(), 0u);
    EXPECT_EQ(load_cm64_card(0), card);
    EXPECT_TRUE(load_cm64_card(1).empty());
    ::unlink((folder / "card.bin").c_str());
    // The list still holds the card, but its bytes are read when it is loaded, so a file that has
    // gone gives an empty result.
    EXPECT_TRUE(load_cm64_card(0).empty()) << "a card deleted after the scan";
}

// A module without its folder: choosing it reports it, leaves it not ready and keeps the active kind.
TEST(RomStore, ChoosingAModuleWithoutItsFolderReportsItAndChangesNothing) {
    TempFolder root;
    set_rom_root(root.path().string());
    ModuleHostState& state = module_host_state();
    // The load goes through while this is 1; the end of the test sets it to 0 to act out a stop.
    state.module_thread_running = 1;
    for (int32_t kind : {kSynthMu2000}) {
        SCOPED_TRACE(kind);
        state.selection_counter = kind;
        load_module(kind, kind);
        EXPECT_EQ(module_status_copy(), "no mu2000 folder");
        EXPECT_EQ(synth_backends[kind].ready.load(), 0);
        EXPECT_EQ(state.active_kind.load(), kSynthOff);
        EXPECT_EQ(state.loading_kind.load(), 0);
    }
    load_module(kSynthOff, 4);
    EXPECT_EQ(module_status_copy(), "");

    state.module_thread_running = 0;
    state.selection_counter = 9;
    load_module(kSynthSc55, 9);
    // The applied number is one less than the selection, 9 - 1 = 8. Because the two differ, the
    // choice still counts as not applied.
    EXPECT_EQ(state.applied_selection.load(), 8) << "a stop during a load applies the choice again at the next start";
}

}  // namespace
}  // namespace mac
