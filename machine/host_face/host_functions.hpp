#pragma once
// The questions the machine asks the host directly: whether a sound module is connected (the MIDI board sends
// nothing otherwise), the MIDI volume in dB that the machine's "config" file keeps, and whether the user may
// change an image file. machine/ never links the host: the host registers its answers once at set-up. Until it
// does, no module is connected, the volume reads 0, setting it does nothing and every image may be changed.

#include <cstdint>

namespace x68k {

struct HostFunctions {
    // The connected module's number, 0 when none is selected and present.
    int32_t (*midi_module_connected)();
    int32_t (*midi_volume_db)();
    void (*set_midi_volume_db_config)(int32_t db);
    // Non-zero when a write-back could replace the image at path (the file and its folder are writable).
    int32_t (*image_writable)(const char* path);
};

// Replaces every answer; a null entry falls back to the default.
void registerHostFunctions(const HostFunctions& functions);

int32_t midi_module_connected();
int32_t midi_volume_db();
void set_midi_volume_db_config(int32_t db);
bool image_writable(const char* path);

}  // namespace x68k
