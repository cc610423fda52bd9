/*
 * Holds the process-wide state that the UI getters and the sound-module thread share. Single
 * values are atomics in one object, while the status text and the two lists sit behind separate
 * mutexes and leave only as copies, so no caller keeps a reference into data that a later
 * replacement would change.
 */
#include "host/modules/module_host_state.hpp"

namespace mac {
namespace {

std::mutex g_status_mutex;
std::string g_module_status;

std::mutex g_list_mutex;
std::vector<std::string> g_soundfont_list;
std::vector<std::string> g_card_list;

std::string entry_of(const std::vector<std::string>& list, int32_t index) {
    // The lock comes before the size check, so a list swap cannot fall between the check and the
    // copy.
    std::lock_guard<std::mutex> lock(g_list_mutex);
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return {};
    return list[static_cast<size_t>(index)];
}

}  // namespace

ModuleHostState& module_host_state() {
    static ModuleHostState state;
    return state;
}

std::mutex& module_mutex() {
    static std::mutex mutex;
    return mutex;
}

void set_module_status_text(const char* text) {
    std::lock_guard<std::mutex> lock(g_status_mutex);
    g_module_status = text ? text : "";
}

std::string module_status_copy() {
    std::lock_guard<std::mutex> lock(g_status_mutex);
    return g_module_status;
}

void replace_module_lists(std::vector<std::string>&& soundfonts, std::vector<std::string>&& cards) {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    // Swapping hands the old strings back to the caller's vectors, which keeps their destruction
    // outside the lock.
    g_soundfont_list.swap(soundfonts);
    g_card_list.swap(cards);
}

std::vector<std::string> soundfont_list_copy() {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    return g_soundfont_list;
}

std::vector<std::string> card_list_copy() {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    return g_card_list;
}

std::string soundfont_list_entry(int32_t index) {
    return entry_of(g_soundfont_list, index);
}

std::string card_list_entry(int32_t index) {
    return entry_of(g_card_list, index);
}

bool load_may_continue() {
    const ModuleHostState& state = module_host_state();
    // With a start count of 7, a choice that moves the counter to 8 makes this false, even if it
    // names the same module.
    return state.module_thread_running.load() != 0 &&
           state.selection_counter.load() == state.load_start_selection.load();
}

}  // namespace mac
