#pragma once
// The machine's "config" text file in the data folder: the line "[Korvane]", then key=value lines for the file
// dialog's start folder, the two floppy drives, the sixteen SASI units, the seven SCSI IDs and the MIDI volume.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace x68k {

struct MachineConfig {
    static constexpr int kFloppyDrives = 2;
    static constexpr int kHardDiskUnits = 16;
    static constexpr int kScsiIds = 7;
    // A config file is read up to this length; a written one must stay below it.
    static constexpr std::size_t kMaxBytes = 8011;

    std::string startDir;
    std::array<std::string, kFloppyDrives> floppy;
    std::array<std::string, kHardDiskUnits> hardDisk;
    std::array<std::string, kScsiIds> scsi;
    bool hasMidiVolume = false;
    int32_t midiVolumeDb = 0;

    bool operator==(const MachineConfig&) const = default;
};

inline constexpr const char* kMachineConfigFileName = "config";

// The file's text, every key present in its fixed order, empty values included.
std::string formatMachineConfig(const MachineConfig& config);
// Takes the keys that the text holds into config; lines without "=" and unknown keys are skipped.
void parseMachineConfig(std::string_view text, MachineConfig& config);

// True when a path can be stored in the file as it is: a line break would end its line and start a new key.
bool fitsOnAConfigLine(std::string_view path);

}  // namespace x68k
