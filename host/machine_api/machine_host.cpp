#include "host/machine_api/machine_host.hpp"

#include <algorithm>
#include <ctime>
#include <string>

#include "host/emulation/emulation_thread.hpp"
#include "host/machine_api/callback_slots.hpp"
#include "host/machine_api/disk_recovery.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/modules/module_host.hpp"
#include "host/roms/rom_store.hpp"
#include "machine/host_face/host_functions.hpp"

namespace mac {

namespace {

// Every module kind 1-4 may be reported.
constexpr int32_t kAllModulesPresent = 0x1E;
constexpr int32_t kMinVolumeDb = -24;
constexpr int32_t kMaxVolumeDb = 24;

x68k::HostCallbacks table{};
std::string dataFolderPath;
int32_t connectedModule = 0;
int32_t presentMask = 0;
int32_t midiVolumeDb = 0;

}  // namespace

int32_t init_machine(const char* dataFolder, const char** missingFile) {
    table = default_host_callbacks();
    table.audio_out = &on_audio_samples;
    table.midi_out = &on_midi_out;
    x68k::registerHostFunctions({&midi_module_connected, &midi_volume_db, &set_midi_volume_db_config, &image_writable});
    dataFolderPath = dataFolder ? dataFolder : "";
    // The sound modules' ROM folders and SoundFonts live in the data folder beside the machine's own files.
    set_rom_root(dataFolder ? dataFolder : "");
    // The front end's stored disk slots fill the drives at the first frame; were the config file's floppies
    // inserted too, the slots would eject them again at once.
    x68k_set_config_floppies(0);
    const int32_t result = x68k_init(&table, dataFolder, missingFile);
    set_midi_modules_present(kAllModulesPresent);
    if (result == 0) announce_recovery_copies(dataFolderPath);
    return result;
}

void shutdown_machine() {
    x68k_shutdown();
    save_recovery_copies(dataFolderPath, std::time(nullptr));
}

const x68k::HostCallbacks& host_callbacks_table() {
    return table;
}

int32_t midi_module_connected() {
    if (connectedModule <= 0 || connectedModule > 30) return 0;
    return (presentMask >> connectedModule) & 1 ? connectedModule : 0;
}

int32_t midi_volume_db() {
    return midiVolumeDb;
}

void set_midi_volume_db_config(int32_t db) {
    midiVolumeDb = std::clamp(db, kMinVolumeDb, kMaxVolumeDb);
}

void set_midi_modules_present(int32_t mask) {
    presentMask = mask;
}

void set_connected_module(int32_t number) {
    connectedModule = number;
}

}  // namespace mac
