/*
 * Finds the user's module files below the ROM root and turns a module selection into an active
 * module. Setting the root rescans the SoundFont and card lists; the scans take their paths from a
 * locked copy of the root and their files through list_folder_files. load_module makes a ready
 * kind active at once, or else builds it through kModuleLoaders under module_mutex and hands the
 * result to finish_load, which drops it when the thread has stopped or the selection has moved on.
 */
#include "host/roms/rom_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/platform_helpers.hpp"
#include "host/roms/cm64_loader.hpp"
#include "host/roms/sc55_loader.hpp"
#include "host/roms/mu2000_loader.hpp"
#include "host/roms/sc88pro_loader.hpp"
#include "synth/cm64/cm64_rom_presence.hpp"

namespace mac {
namespace {

constexpr uint64_t kOneMiB = 1048576;
constexpr const char* kSoundFontFolder = "fluidsynth";
constexpr const char* kCm64Folder = "cm64";

std::mutex g_root_mutex;
std::string g_rom_root;

// A folder below the ROM root; empty (no folder at all) while no root is set, so that nothing is ever read from
// the top of the file system.
std::string folder_below_root(const char* name) {
    const std::string root = rom_root();
    return root.empty() ? std::string() : root + "/" + name;
}

// lstat does not follow links, so a link to a folder gives false. It also fails on the empty path
// folder_below_root returns without a root, which makes an unset root look like a missing folder.
bool is_real_folder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last dot counts and case does not: "a.b.SF2" passes, "sf2" without a dot does not. The
// cast to unsigned char is needed since tolower is undefined for negative char values.
bool has_soundfont_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".sf2";
}

std::vector<std::string> scan_soundfonts() {
    std::vector<std::string> files;
    std::vector<std::string> names;
    if (!list_folder_files(folder_below_root(kSoundFontFolder), files)) return names;
    for (const std::string& path : files) {
        const std::string name = file_name_of(path);
        if (has_soundfont_extension(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> scan_cards_noting_roms() {
    // Cleared before the folder is listed, so a missing folder leaves no presence from an earlier
    // scan behind.
    cm64_clear_rom_presence();
    std::vector<std::string> files;
    std::vector<std::string> cards;
    if (!list_folder_files(folder_below_root(kCm64Folder), files)) return cards;
    for (const std::string& path : files) {
        std::vector<uint8_t> image;
        if (!read_small_file(path, image, kOneMiB)) continue;
        // Each image read is offered as a ROM first; only one not recognised goes on to the card
        // test, so a known ROM stays out of the card list.
        if (!cm64_note_rom_file(image) && cm64_is_pcm_card(image)) cards.push_back(file_name_of(path));
    }
    return cards;
}

// The build of one kind's module from its folder (false with the reason in error), and the notice it leaves in
// the status line after a build, or none.
struct ModuleLoader {
    bool (*load)(std::string& error);
    const char* (*notice)();
};

// Indexed by kind, so the rows must keep the order of the kind numbers. The first has no loader:
// load_module returns for kSynthOff before it reaches the table.
constexpr std::array<ModuleLoader, kSynthKindCount> kModuleLoaders{{
    {nullptr, nullptr},
    {&load_sc55, nullptr},
    {&load_sc88pro, nullptr},
    {&load_cm64, nullptr},
    {&load_mu2000, &mu2000_load_notice},
}};

const char* built_status(int32_t kind) {
    const ModuleLoader& loader = kModuleLoaders[static_cast<size_t>(kind)];
    const char* notice = loader.notice ? loader.notice() : nullptr;
    return notice ? notice : "";
}

void finish_load(int32_t kind, bool ok, const std::string& error) {
    ModuleHostState& state = module_host_state();
    if (state.module_thread_running.load() == 0) {
        state.loading_kind = 0;
        // One behind the counter, so the two differ and the unfinished selection does not pass for
        // an applied one.
        state.applied_selection = state.selection_counter.load() - 1;
        return;
    }
    state.loading_kind = 0;
    // The selection moved during the build: status and active kind stay as they are. A module that
    // was built keeps its ready flag, and while that stands a later choice activates it at once.
    if (state.selection_counter.load() != state.load_start_selection.load()) return;
    if (ok) {
        // The status first: whoever sees the module active reads the notice its build left.
        set_module_status_text(built_status(kind));
        state.active_kind = kind;
    } else {
        set_module_status_text(error.empty() ? "load failed" : error.c_str());
    }
}

}  // namespace

void set_rom_root(const std::string& folder) {
    {
        // The lock ends with this block because the rescan below calls rom_root, which takes the
        // same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(g_root_mutex);
        g_rom_root = folder;
    }
    set_module_status_text("");
    scan_soundfonts_and_cards();
}

std::string rom_root() {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    return g_rom_root;
}

std::string module_folder(int32_t kind) {
    return folder_below_root(module_folder_name(kind));
}

bool module_folder_exists(int32_t kind) {
    if (kind == kSynthOff) return true;
    if (!is_valid_synth_kind(kind)) return false;
    return is_real_folder(module_folder(kind));
}

bool list_folder_files(const std::string& folder, std::vector<std::string>& out) {
    if (!is_real_folder(folder)) return false;
    DirListing* listing = dir_open(folder.c_str());
    if (!listing) return false;
    std::vector<std::string> files;
    while (const char* name = dir_next(listing)) {
        const std::string entry(name);
        if (entry == "." || entry == "..") continue;
        const std::string path = folder + "/" + entry;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) files.push_back(path);
    }
    dir_close(listing);
    std::sort(files.begin(), files.end());
    out = std::move(files);
    return true;
}

bool read_small_file(const std::string& path, std::vector<uint8_t>& out, uint64_t limit) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_size <= 0) return false;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size > limit) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    // read may return fewer bytes than asked, so it goes on from got. End of file or an error
    // stops the loop, and the count below then refuses the file.
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != size) return false;
    out = std::move(bytes);
    return true;
}

void scan_soundfonts_and_cards() {
    std::vector<std::string> soundfonts = scan_soundfonts();
    std::vector<std::string> cards = scan_cards_noting_roms();
    module_host_state().roms_rescanned = 1;
    replace_module_lists(std::move(soundfonts), std::move(cards));
}

void load_module(int32_t kind, int32_t counter) {
    ModuleHostState& state = module_host_state();
    if (!is_valid_synth_kind(kind)) return;
    if (kind == kSynthOff || synth_backends[kind].ready.load() != 0) {
        state.active_kind = kind;
        set_module_status_text("");
        return;
    }
    state.load_start_selection = counter;
    state.loading_kind = kind;
    std::string error;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        // Asked only once the mutex is held, since the selection may have moved during the wait. A
        // refusal leaves error empty.
        ok = load_may_continue() && kModuleLoaders[static_cast<size_t>(kind)].load(error);
        if (ok) synth_backends[kind].ready.exchange(1);
    }
    finish_load(kind, ok, error);
}

std::vector<uint8_t> load_cm64_card(int32_t index) {
    const std::string name = card_list_entry(index);
    std::vector<uint8_t> image;
    if (name.empty()) return image;
    // The file is read anew, as it may have changed since the scan; one that reads well but is no
    // card is cleared again.
    if (!read_small_file(module_folder(kSynthCm64) + "/" + name, image, kOneMiB) || !cm64_is_pcm_card(image)) {
        image.clear();
    }
    return image;
}

}  // namespace mac
