#pragma once
// The per-user data folder: the X68000 ROMs, settings.ini, the SRAM image, the machine's configuration and
// one ROM folder per sound module.

#include <string>

namespace frontend {

// $XDG_DATA_HOME/Tavro, else ~/.local/share/Tavro, made when missing; empty when neither can be made.
std::string make_app_data_dir();

// The folder found by the first call of make_app_data_dir through this function, cached for the run.
const std::string& app_data_dir();

// Entries of the named folder inside the data folder, not counting names that begin with "."; 0 when the
// folder does not exist or cannot be listed.
int count_rom_files(const std::string& folder_name);

}  // namespace frontend
