#pragma once
// The desktop settings window: the sections SYSTEM, DISKS, MIDI, CONTROLLERS and ROMS, with the missing-ROM line
// and the ROM section on top while the X68000 ROMs are missing; the disk slots and the pad-mapping editor.

namespace frontend {

inline constexpr const char* kSettingsWindowTitle = "Tavro SETTINGS";
inline constexpr const char* kSlotNames[] = {"FDD0",  "FDD1",  "HDD0",  "HDD1",  "SCSI0", "SCSI1",
                                             "SCSI2", "SCSI3", "SCSI4", "SCSI5", "SCSI6"};
inline constexpr const char* kBootNote =
    "To start from a SCSI disk, set BOOT to its SCSI number (STD does not try SCSI).";
inline constexpr const char* kScsiRomNote =
    "SCSI disks need the SCSI board ROM (scsiexrom.dat). Add it with IPL/CG/SCSI ROM…, then quit and reopen the app.";

// From the overlay while the window is open; open is cleared when the user closes it.
void draw_settings_window(bool* open);

// The controller lines: "PORT 1: name", "PORT 2: name", then "NOT USED: name"; one disabled line without pads.
void draw_controller_lines();
void draw_pad_mapping();

}  // namespace frontend
