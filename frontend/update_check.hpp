#pragma once
// The update check: a worker thread fetches latest.json once a day at start and on request; the UI thread polls
// the result each frame and decides whether to offer a newer version in a dialog. All functions but the
// worker's body run on the UI thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "frontend/settings.hpp"

namespace frontend {

inline constexpr const char* kUpdatePlatformKey = "linux";
inline constexpr int64_t kUpdateCheckInterval = 86400;
inline constexpr int64_t kUpdateEndWaitMs = 1000;

using ManifestFetch = bool (*)(const std::string& url, std::string& body, const std::atomic<bool>& cancel);

// What the build fixes, and how the manifest is fetched; tests replace it.
struct UpdateCheckConfig {
    std::string running_version;
    // Empty: the build names no update server; a manual check says so and no check runs on its own.
    std::string manifest_url;
    std::string product_page_url;
    ManifestFetch fetch;
};

// The build's settings with the HTTPS fetch.
UpdateCheckConfig build_update_config();
void set_update_check_config(const UpdateCheckConfig& config);
const UpdateCheckConfig& update_check_config();

// Shared by the UI thread and one worker; the shared pointer keeps it alive for whichever ends last.
struct Fetch {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool ok = false;
    std::string body;
    std::atomic<bool> cancel{false};
};

bool update_check_due(int64_t now, int64_t last);
void schedule_update_check(const char* platform_key, int64_t now);
void check_updates_now(int64_t now);
void start_update_fetch(int64_t now, bool manual);
void update_fetch_thread(std::shared_ptr<Fetch> fetch, std::string url, ManifestFetch get);
void poll_update_fetch(Settings& settings);
void dismiss_update(Settings& settings);
bool update_dialog_open();
bool update_fetch_in_flight();
// At exit: asks a running fetch to stop and waits for it at most one second.
void end_update_fetch();

// The dialog's state, for drawing and tests.
struct UpdateDialog {
    bool open = false;
    bool update_available = false;
    std::string offered_version;
    std::string page_address;
    std::string message;
};
const UpdateDialog& update_dialog();

// LC_ALL, else LC_MESSAGES, else LANG, beginning with "ja".
bool ui_language_is_japanese();
// Back to the state at start (no key, no fetch, dialog closed); tests only.
void reset_update_check();

}  // namespace frontend
