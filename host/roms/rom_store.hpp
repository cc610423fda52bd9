#pragma once
// The user's sound-module ROM dumps and SoundFonts, in one folder per module below the ROM root (the data
// folder): which files a folder offers, how big a file may be, the SoundFont and PCM card lists, and the build
// of a module from its folder on the sound-module thread.

#include <cstdint>
#include <string>
#include <vector>

namespace mac {

// Stores the root, clears the module status text and rescans the SoundFont and card lists.
void set_rom_root(const std::string& folder);
std::string rom_root();

// The ROM root, "/" and the kind's folder name.
std::string module_folder(int32_t kind);
// OFF gives true, invalid kinds false; otherwise whether the module's folder is a real folder (not a link).
bool module_folder_exists(int32_t kind);

// The full paths of the folder's regular files (links and sub-folders left out), sorted; false when the folder
// is missing, not a folder or a symbolic link.
bool list_folder_files(const std::string& folder, std::vector<std::string>& out);

// A whole file of 1 to limit bytes; out is left as it was on failure.
bool read_small_file(const std::string& path, std::vector<uint8_t>& out, uint64_t limit);

// Rebuilds the SoundFont list (".sf2" files of "fluidsynth") and the PCM card list (files of "cm64" that are no
// known ROM but pass the card test), updates the CM-64 ROM presence and flags the rescan for the module thread.
void scan_soundfonts_and_cards();

// On the sound-module thread: makes the kind active, building its module first when it is not ready.
void load_module(int32_t kind, int32_t counter);

// The chosen PCM card's image, or an empty vector when there is none or it no longer passes the card test.
std::vector<uint8_t> load_cm64_card(int32_t index);

}  // namespace mac
