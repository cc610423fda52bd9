#pragma once
// Every user setting of the program in one record, and settings.ini: the header line, then one "key=value" line
// per setting. The file is replaced whole on every save, so a crash leaves either the old or the new file.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace frontend {

// Disk slots: 0-1 the floppy drives, 2-3 the SASI units, 4-10 the SCSI IDs 0-6.
inline constexpr int kDiskSlotCount = 11;

struct Settings {
    int32_t cpu = 16;  // MHz; 0 = no wait
    int32_t ram = 0;   // MB; 0 = from SRAM
    int32_t boot = -1;
    int32_t midi = -1;  // SynthKind; -1 = never chosen
    int32_t midiVolume = 0;
    std::string sc55WavesName;
    std::string cm64CardName;
    bool fdFast = true;
    int32_t fdWait = 0;
    bool jis = true;
    int32_t padMode = 0;
    std::string padMap;
    std::string games;
    bool bootRestorePresent = false;
    int32_t bootRestore = -1;
    std::string update_dismissed;
    int64_t update_checked_at = 0;
    std::array<std::string, kDiskSlotCount> disks;
};

inline constexpr std::string_view kSettingsHeader = "# Tavro settings";

// "fd0", "fd1", "hd0", "hd1", "scsi0" ... "scsi6"; empty above 10.
std::string disk_slot_key(int slot);

// False for text that would break the line format (a line break inside a value); such a value is not stored.
bool is_storable_setting(std::string_view value);

// The whole file text for a record.
std::string settings_text(const Settings& settings);
// A file that cannot be opened gives the defaults.
Settings load_settings(const std::string& path);
// Written under path + ".part", flushed, committed to disk and moved over path; true when path was replaced.
bool save_settings(const std::string& path, const Settings& settings);

}  // namespace frontend
