#include "host/roms/mu2000_loader.hpp"

#include <cstdint>
#include <vector>

#include "host/machine_api/callback_slots.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "synth/mu2000/mu2000_module.hpp"

namespace mac {
namespace {

// The wave ROMs' size: no file of the set is larger.
constexpr uint64_t kFileLimit = 0x800000;

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each file offered in sorted order, the first of a kind winning its slot; false when the load is abandoned.
bool collect(const std::vector<std::string>& files, mu2000_rom_set& set) {
    for (const std::string& path : files) {
        if (!load_may_continue()) return false;
        std::vector<uint8_t> bytes;
        if (read_small_file(path, bytes, kFileLimit)) mu2000_add_rom_file(set, file_name_of(path).c_str(), std::move(bytes));
    }
    return load_may_continue();
}

bool create_from(const std::vector<std::string>& files, mu2000_rom_set& set, std::string& error) {
    if (!collect(files, set)) return false;
    const char* message = nullptr;
    const bool ok = mu2000_create(set, &message);
    if (!ok && message) error = message;
    return ok;
}

}  // namespace

bool load_mu2000(std::string& error) {
    std::vector<std::string> files;
    if (!list_folder_files(module_folder(kSynthMu2000), files)) {
        error = "no mu2000 folder";
        return false;
    }
    mu2000_rom_set set{};
    const bool ok = create_from(files, set, error);
    mu2000_rom_set_free(set);
    return ok;
}

const char* mu2000_load_notice() {
    const char* notice = mu2000_take_notice();
    if (notice) log_line(notice);
    return notice;
}

}  // namespace mac
