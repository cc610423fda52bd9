/*
 * Keeps one copy of the host's table of answers and forwards each question to it. Each forwarder
 * tests its own entry on every call, so a partly filled table works and a new registration takes
 * effect at once.
 */
#include "machine/host_face/host_functions.hpp"

namespace x68k {

namespace {

HostFunctions registered{};

}  // namespace

void registerHostFunctions(const HostFunctions& functions) {
    registered = functions;
}

int32_t midi_module_connected() {
    return registered.midi_module_connected ? registered.midi_module_connected() : 0;
}

int32_t midi_volume_db() {
    return registered.midi_volume_db ? registered.midi_volume_db() : 0;
}

void set_midi_volume_db_config(int32_t db) {
    if (registered.set_midi_volume_db_config) registered.set_midi_volume_db_config(db);
}

bool image_writable(const char* path) {
    return !registered.image_writable || registered.image_writable(path) != 0;
}

}  // namespace x68k
