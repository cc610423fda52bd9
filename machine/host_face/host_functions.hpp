#pragma once
// The three questions the machine asks the host directly: whether a sound module is connected (the MIDI board
// sends nothing otherwise), and the MIDI volume in dB that the machine's "config" file keeps. machine/ never
// links the host: the host registers its answers once at set-up. Until it does, no module is connected, the
// volume reads 0 and setting it does nothing.

#include <cstdint>

namespace x68k {

struct HostFunctions {
    // The connected module's number, 0 when none is selected and present.
    int32_t (*midi_module_connected)();
    int32_t (*midi_volume_db)();
    void (*set_midi_volume_db_config)(int32_t db);
};

// Replaces every answer; a null entry falls back to the default.
void registerHostFunctions(const HostFunctions& functions);

int32_t midi_module_connected();
int32_t midi_volume_db();
void set_midi_volume_db_config(int32_t db);

}  // namespace x68k
