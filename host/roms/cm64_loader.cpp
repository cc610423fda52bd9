/*
 * Builds the CM-64 in three steps: gather a ROM set from the folder's files, read the selected
 * card, then create the module from both. Abandoning during the gathering returns false and leaves
 * error unset, which tells it apart from a failure with a message.
 */
#include "host/roms/cm64_loader.hpp"

#include <cstdint>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "synth/cm64/cm64_module.hpp"

namespace mac {
namespace {

constexpr uint64_t kOneMiB = 1048576;

// The folder's files offered one by one; null when the load is abandoned on the way (the set is then gone).
Cm64RomSet* collect_rom_set(const std::vector<std::string>& files) {
    Cm64RomSet* set = cm64_rom_set_create();
    for (const std::string& path : files) {
        if (!load_may_continue()) {
            cm64_rom_set_destroy(set);
            return nullptr;
        }
        std::vector<uint8_t> image;
        // A file that cannot be read within 1 MiB is skipped without ending the load.
        if (read_small_file(path, image, kOneMiB)) cm64_rom_set_add(set, image);
    }
    return set;
}

}  // namespace

bool load_cm64(std::string& error) {
    std::vector<std::string> files;
    if (!list_folder_files(module_folder(kSynthCm64), files)) {
        error = "no cm64 folder";
        return false;
    }
    Cm64RomSet* set = collect_rom_set(files);
    if (!set) return false;
    const std::vector<uint8_t> card = load_cm64_card(module_host_state().loaded_card.load());
    const char* message = nullptr;
    const bool ok = cm64_create(set, card, &message);
    // The message is tested first because a std::string must not be assigned a null pointer.
    if (!ok && message) error = message;
    return ok;
}

}  // namespace mac
