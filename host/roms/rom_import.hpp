#pragma once
// Copies the user's ROM files into the ROM store: one X68000 ROM into the data folder under the name its size
// gives, or a module's ROMs (one file, a folder tree or a .zip archive) into that module's folder. No file is
// ever left half written under its final name: each is written as ".part", committed, then moved over the
// target. Runs on the ROM import worker; any failure, a lack of memory included, is reported as the failure
// result, never by ending the process.

#include <cstdint>

namespace mac {

// "iplrom.dat", "cgrom.dat" or "scsiexrom.dat" on success, null otherwise.
const char* import_x68k_rom(const char* data_folder, const char* source_path);

// The number of files written, or -1. folder_name is one of "sc55", "sc88pro", "cm64", "mu2000", "fluidsynth".
int32_t import_module_roms(const char* rom_root, const char* folder_name, const char* source_path);

bool copy_file_atomically(const char* source_path, const char* target_path);

// Commits the folder that holds path; failures are ignored.
void sync_parent_folder(const char* path);

}  // namespace mac
