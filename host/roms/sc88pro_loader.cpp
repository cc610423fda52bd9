#include "host/roms/sc88pro_loader.hpp"

#include <strings.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/machine_api/callback_slots.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "synth/gs88/gs88_module.hpp"

namespace mac {
namespace {

constexpr const char* kControlRomName = "sc88pro_valid.bin";
constexpr uint64_t kControlRomLimit = 0x100000;
// A dump longer than its slot is skipped whole, never cut to fit: the module then reports it missing.
constexpr std::array<uint64_t, 3> kWaveRomLimits{0x800000, 0x800000, 0x400000};

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<uint8_t>& wave_slot(gs88::RomFiles& files, int index) {
    std::vector<uint8_t>* const slots[] = {&files.waveRomA, &files.waveRomB, &files.waveRomC};
    return *slots[index];
}

// Each file to the slot its name gives, the first in sorted order winning; false when the load is abandoned.
bool collect(const std::vector<std::string>& files, gs88::RomFiles& set) {
    for (const std::string& path : files) {
        if (!load_may_continue()) return false;
        const std::string name = file_name_of(path);
        if (::strcasecmp(name.c_str(), kControlRomName) == 0) {
            if (set.controlRom.empty()) read_small_file(path, set.controlRom, kControlRomLimit);
            continue;
        }
        const int index = gs88_wave_rom_index(name.c_str());
        if (index < 0) continue;
        std::vector<uint8_t>& slot = wave_slot(set, index);
        if (slot.empty()) read_small_file(path, slot, kWaveRomLimits[static_cast<size_t>(index)]);
    }
    return load_may_continue();
}

// A synth that stops falls silent; the user and the log hear of it once.
void report_stopped(const char* message) {
    set_module_status_text(message);
    log_line(message);
}

}  // namespace

bool load_sc88pro(std::string& error) {
    gs88_set_failure_notice(&report_stopped);
    std::vector<std::string> files;
    if (!list_folder_files(module_folder(kSynthSc88Pro), files)) {
        error = "no sc88pro folder";
        return false;
    }
    gs88::RomFiles set;
    if (!collect(files, set)) return false;
    const char* message = nullptr;
    const bool ok = gs88_create(set, &message);
    if (!ok && message) error = message;
    return ok;
}

}  // namespace mac
