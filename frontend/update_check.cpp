/*
 * Decides when to look for a newer version, fetches the manifest on a worker thread and turns the
 * answer into the dialog's state. A fetch begins in schedule_update_check or check_updates_now,
 * runs in update_fetch_thread and is collected by poll_update_fetch, which hands it to decide. The
 * single UpdateCheckState is left to the UI thread; the worker touches only the shared Fetch and
 * its own copies of the address and function. schedule_update_check comes first because it stores
 * the platform key, and end_update_fetch must run before exit, since destroying a joinable
 * std::thread terminates the program.
 */
#include "frontend/update_check.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "frontend/app_settings.hpp"
#include "frontend/overlay.hpp"
#include "frontend/update_manifest.hpp"
#include "platform/https_get.hpp"

#ifndef TAVRO_VERSION
// Used when the build defines no version; it ranks below any version with a nonzero component.
#define TAVRO_VERSION "0.0.0"
#endif
#ifndef TAVRO_UPDATE_MANIFEST_URL
#define TAVRO_UPDATE_MANIFEST_URL ""
#endif
#ifndef TAVRO_PRODUCT_PAGE_URL
#define TAVRO_PRODUCT_PAGE_URL ""
#endif

namespace frontend {
namespace {

constexpr const char* kNoAddressDetail = "no update address is configured";
constexpr const char* kNoAddressDetailJa = "更新の確認先が設定されていません";

struct UpdateCheckState {
    UpdateCheckConfig config = build_update_config();
    std::string platform_key;
    // Set from the start of a fetch until its result is collected or abandoned; a non-null pointer
    // is what "in flight" means here.
    std::shared_ptr<Fetch> current;
    std::thread worker;
    // Read when the result arrives, not when the fetch starts, so a request made meanwhile can
    // still turn an automatic check into a manual one.
    bool manual = false;
    int64_t started_at = 0;
    UpdateDialog dialog;
};

UpdateCheckState& state() {
    static UpdateCheckState s;
    return s;
}

bool fetch_over_https(const std::string& url, std::string& body, const std::atomic<bool>& cancel) {
    platform::HttpsGetOptions options;
    // The flag is passed by address and must outlive the call; it sits in the Fetch that the
    // worker's shared pointer keeps alive.
    options.cancel = &cancel;
    return platform::https_get(url, body, options);
}

// A worker that has published its result is about to end; joining it costs nothing.
void join_finished_worker() {
    if (state().worker.joinable()) state().worker.join();
}

void open_dialog(std::string message) {
    UpdateDialog& d = state().dialog;
    d.message = std::move(message);
    d.open = true;
}

void show_no_address() {
    UpdateDialog& d = state().dialog;
    bool japanese = ui_language_is_japanese();
    d.update_available = false;
    open_dialog(update_result_text(state().config.running_version, "", japanese,
                                   japanese ? kNoAddressDetailJa : kNoAddressDetail));
}

// Manual checks always end in a dialog, automatic ones only when there is something to offer. A
// body without a version for the platform counts as a failure, just like a failed fetch.
void decide(Settings& settings, bool ok, const std::string& body) {
    UpdateCheckState& s = state();
    const std::string version = ok ? manifest_version(body, s.platform_key) : std::string();
    const bool japanese = ui_language_is_japanese();
    const std::string& running = s.config.running_version;
    if (version.empty()) {
        // An automatic check that failed shows nothing and is tried again at the next start.
        if (!s.manual) return;
        s.dialog.update_available = false;
        open_dialog(update_result_text(running, "", japanese, ""));
        return;
    }
    // Only a check that yielded a version moves the time, and it is set to when the fetch started,
    // not when it ended.
    settings.update_checked_at = s.started_at;
    save_app_settings();
    // A manual check ignores the dismissed version, so a user who asks is told about it again.
    const std::string dismissed = s.manual ? std::string() : settings.update_dismissed;
    s.dialog.update_available = update_available(running, version, dismissed);
    if (!s.dialog.update_available && !s.manual) return;
    s.dialog.offered_version = version;
    std::string page = manifest_page_url(body);
    s.dialog.page_address = page.empty() ? s.config.product_page_url : page;
    open_dialog(update_result_text(running, version, japanese, ""));
}

}  // namespace

UpdateCheckConfig build_update_config() {
    return UpdateCheckConfig{TAVRO_VERSION, TAVRO_UPDATE_MANIFEST_URL, TAVRO_PRODUCT_PAGE_URL, fetch_over_https};
}

// A fetch in flight keeps the address and function it started with, but its result is judged by
// the config in force when it is polled.
void set_update_check_config(const UpdateCheckConfig& config) {
    state().config = config;
}

const UpdateCheckConfig& update_check_config() {
    return state().config;
}

bool update_check_due(int64_t now, int64_t last) {
    // Zero means no check is on record, and a time in the future means the clock was set back;
    // both count as due. Otherwise, with last at 1000, 87399 is too early and 87400 is due.
    if (last == 0 || now < last) return true;
    // The stored time comes from settings.ini and may be any 64-bit value: with last <= now the gap always fits
    // an unsigned 64-bit difference, where a signed one overflows.
    const uint64_t gap = static_cast<uint64_t>(now) - static_cast<uint64_t>(last);
    return gap >= static_cast<uint64_t>(kUpdateCheckInterval);
}

void schedule_update_check(const char* platform_key, int64_t now) {
    UpdateCheckState& s = state();
    // Stored before the early return, because check_updates_now does nothing without a key even
    // when no automatic check is started.
    s.platform_key = platform_key ? platform_key : "";
    if (s.config.manifest_url.empty() || s.current) return;
    if (update_check_due(now, app_settings().update_checked_at)) start_update_fetch(now, false);
}

void check_updates_now(int64_t now) {
    UpdateCheckState& s = state();
    if (s.platform_key.empty()) return;
    if (s.current) {
        // No second fetch is started; the running one now reports its result whatever it is.
        s.manual = true;
        return;
    }
    s.dialog.open = false;
    if (s.config.manifest_url.empty()) {
        show_no_address();
        return;
    }
    show_notice(ui_language_is_japanese() ? "新しい版を確認しています…" : "Checking for updates…");
    start_update_fetch(now, true);
}

void start_update_fetch(int64_t now, bool manual) {
    UpdateCheckState& s = state();
    // Assigning to a std::thread that is still joinable terminates the program, so the old one is
    // joined first. Both callers return early while a fetch is in flight, which keeps this join
    // from waiting on the network.
    join_finished_worker();
    s.started_at = now;
    s.manual = manual;
    s.current = std::make_shared<Fetch>();
    s.worker = std::thread(update_fetch_thread, s.current, s.config.manifest_url, s.config.fetch);
}

void update_fetch_thread(std::shared_ptr<Fetch> fetch, std::string url, ManifestFetch get) {
    std::string body;
    // Runs without the lock, so the UI thread's polling does not wait for the download.
    bool ok = get(url, body, fetch->cancel);
    std::lock_guard<std::mutex> lock(fetch->mutex);
    fetch->ok = ok;
    fetch->body = std::move(body);
    fetch->done = true;
    fetch->done_signal.notify_all();
}

void poll_update_fetch(Settings& settings) {
    UpdateCheckState& s = state();
    if (!s.current) return;
    bool ok = false;
    std::string body;
    {
        std::lock_guard<std::mutex> lock(s.current->mutex);
        if (!s.current->done) return;
        ok = s.current->ok;
        body = std::move(s.current->body);
    }
    // Dropped only after the lock's scope has ended: this may be the last reference, and the mutex
    // must not be destroyed while held.
    s.current.reset();
    join_finished_worker();
    decide(settings, ok, body);
}

void dismiss_update(Settings& settings) {
    UpdateDialog& d = state().dialog;
    if (!d.open) return;
    d.open = false;
    if (!d.update_available) return;
    // With 1.3.0 dismissed, automatic checks stay quiet about 1.3.0 and speak up again at 1.4.0.
    settings.update_dismissed = d.offered_version;
    save_app_settings();
}

bool update_dialog_open() {
    return state().dialog.open;
}

bool update_fetch_in_flight() {
    return state().current != nullptr;
}

void end_update_fetch() {
    UpdateCheckState& s = state();
    if (s.current) {
        s.current->cancel = true;
        std::unique_lock<std::mutex> lock(s.current->mutex);
        // The predicate covers a worker that finished before the wait began as well as spurious
        // wake-ups.
        s.current->done_signal.wait_for(lock, std::chrono::milliseconds(kUpdateEndWaitMs),
                                        [&] { return s.current->done; });
        const bool done = s.current->done;
        // Unlocked before the reset below, which may destroy the mutex.
        lock.unlock();
        // A worker still stuck in the network keeps only its own share of the fetch and its own copy of the
        // address; it is left to end with the process.
        if (!done && s.worker.joinable()) s.worker.detach();
        s.current.reset();
    }
    join_finished_worker();
}

const UpdateDialog& update_dialog() {
    return state().dialog;
}

bool ui_language_is_japanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides, even against Japanese: LC_ALL=C
        // with LANG=ja_JP.UTF-8 gives false.
        if (value && *value) return std::string_view(value).starts_with("ja");
    }
    return false;
}

void reset_update_check() {
    // The fetch is ended first so that no late result reaches the cleared state. The config in
    // force is kept.
    end_update_fetch();
    UpdateCheckConfig config = state().config;
    state().platform_key.clear();
    state().manual = false;
    state().started_at = 0;
    state().dialog = UpdateDialog{};
    state().config = config;
}

}  // namespace frontend
