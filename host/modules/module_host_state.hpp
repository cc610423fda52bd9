#pragma once
// The sound-module host's shared state: the counters through which the UI asks for a module, a SoundFont and a
// CM-64 card, what the sound-module thread has applied, the status text, and the SoundFont and card lists that
// the folder scan builds. The UI only moves counters; the sound-module thread does the work.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mac {

struct ModuleHostState {
    std::atomic<int32_t> selected_kind{0};
    std::atomic<int32_t> selection_counter{0};
    std::atomic<int32_t> applied_selection{0};
    std::atomic<int32_t> load_start_selection{0};
    std::atomic<int32_t> active_kind{0};
    std::atomic<int32_t> loading_kind{0};
    std::atomic<int32_t> selected_soundfont{-1};
    std::atomic<int32_t> soundfont_counter{0};
    std::atomic<int32_t> applied_soundfont_counter{0};
    std::atomic<int32_t> loaded_soundfont{-1};
    std::atomic<int32_t> selected_card{-1};
    std::atomic<int32_t> card_counter{0};
    std::atomic<int32_t> applied_card_counter{0};
    std::atomic<int32_t> loaded_card{-1};
    std::atomic<uint8_t> roms_rescanned{0};
    std::atomic<uint8_t> module_thread_running{0};
    std::atomic<uint32_t> master_gain{0x10000};
    std::atomic<uint32_t> midi_message_count{0};
};

ModuleHostState& module_host_state();

// Held while a module is built, rebuilt, given a card or destroyed, and by the panel export.
std::mutex& module_mutex();

// A null text stores an empty one.
void set_module_status_text(const char* text);
std::string module_status_copy();

// The SoundFont and card lists, plain file names in listing order.
void replace_module_lists(std::vector<std::string>&& soundfonts, std::vector<std::string>&& cards);
std::vector<std::string> soundfont_list_copy();
std::vector<std::string> card_list_copy();
// Entry index of a list, or an empty text when the index lies outside it.
std::string soundfont_list_entry(int32_t index);
std::string card_list_entry(int32_t index);

// True while the running load may go on: the thread runs and the selection has not moved since it began.
bool load_may_continue();

}  // namespace mac
