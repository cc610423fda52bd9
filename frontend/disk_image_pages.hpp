#pragma once
// The page behind a drive row of the controller-navigated menu: eject the drive's image, or insert one of the
// images of the slot's kind found below the games folders.

#include <string>
#include <vector>

#include "frontend/handheld_menu.hpp"

namespace frontend {

// The folders scanned: the ";"-separated pieces of the games setting, else the default three; then the extra one.
std::vector<std::string> games_folders();
std::vector<Entry> disk_files(int32_t slot);
void set_extra_games_folder(std::string folder);

}  // namespace frontend
