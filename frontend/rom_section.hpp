#pragma once
// The ROM section of the settings window: buttons that bring the user's ROM files into the data folder, how
// many files each module folder holds, and the result of the last import. One import runs at a time on a
// worker thread; the program waits for it at exit.

#include <mutex>
#include <string>
#include <vector>

namespace frontend {

struct RomFolderRow {
    const char* label;
    const char* folder;
};

inline constexpr RomFolderRow kRomFolderRows[] = {
    {"SC-55 ROMS…", "sc55"},
    {"SC-88PRO ROMS…", "sc88pro"},
    {"CM-64/CM-32L/MT-32 ROMS…", "cm64"},
    {"MU2000 ROMS…", "mu2000"},
};
inline constexpr const char* kSoundFontFolder = "fluidsynth";

struct RomImportJob {
    std::vector<std::string> paths;
    std::string target;  // empty: the X68000 ROMs
    std::string data_folder;
};

// Draws the section; every frame while it shows.
void roms_section();
// Starts a worker unless one runs; an empty list does nothing.
void start_rom_import(std::vector<std::string> paths, std::string target);
// The worker's body: imports path by path and publishes the lines; stops early between paths at exit.
void rom_import_thread(RomImportJob job);

std::vector<std::string> rom_result_lines();
bool rom_import_running();
// Taken and cleared by the overlay to retry the start.
bool take_rom_import_done();
// At exit: the worker ends after the path it is on, and is joined.
void end_rom_import();

}  // namespace frontend
