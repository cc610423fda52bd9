#pragma once
// The machine's set-up and shutdown by the host, and the host's answers to the questions the machine asks it
// directly: which sound module is connected (the MIDI board sends nothing otherwise), the MIDI volume that the
// machine's "config" file keeps and whether an image may be changed. The callback table lives here, in static
// storage, for the whole run.

#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"

namespace mac {

// Fills the callback table, sets the machine up from the data folder (leaving the floppy drives to the front
// end's stored slots) and lets every module kind be reported as connected. 0 on success, with a notice for each
// recovery copy the last exit wrote; otherwise *missingFile names the ROM that failed to load (it may stay null).
int32_t init_machine(const char* dataFolder, const char** missingFile);
// The machine's last write-back, then a recovery copy of every floppy image whose changes it could not save.
void shutdown_machine();
// The table the machine holds.
const x68k::HostCallbacks& host_callbacks_table();

// The connection number of the selected module (OFF 0, SC-55 1, CM-64 2, SC-88PRO 3, MU2000 4) while its bit in
// the present mask is set, else 0.
int32_t midi_module_connected();
int32_t midi_volume_db();
// Keeps dB, clamped to -24..+24, for the "config" file only.
void set_midi_volume_db_config(int32_t db);
void set_midi_modules_present(int32_t mask);
void set_connected_module(int32_t number);

}  // namespace mac
