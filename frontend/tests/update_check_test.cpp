/*
 * Runs the update check against a fake fetch function, from the decision that a check is due to
 * the dialog, the notice and the saved settings. The fetch runs beside the test thread and meets
 * it in the global server, whose gate can hold an answer back. Its result takes effect when the
 * test polls for it, as the overlay would. The fixture sets the language, settings, server and
 * configuration before a test, and afterwards opens the gate before it resets the check.
 */
#include "frontend/update_check.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "frontend/app_settings.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"

namespace frontend {
namespace {

constexpr int64_t kNow = 1'800'000'000;

// The manifest the fake server answers with, and a gate that holds the answer back until the test opens it.
struct FakeServer {
    // Guards the fields while a fetch may be running. Tests set body, ok and honours_cancel
    // without it, at points where no fetch is in flight.
    std::mutex mutex;
    std::condition_variable opened;
    bool gate_open = true;
    bool ok = true;
    // False makes the fetch ignore the request to stop, like a connection that hangs.
    bool honours_cancel = true;
    std::string body;
    std::string asked_url;
    int requests = 0;
    // Equal to requests when no fetch is still inside fake_fetch.
    int answered = 0;
};
// Never destroyed: a fetch left running by the end must not outlive it.
FakeServer& server = *new FakeServer;

bool fake_fetch(const std::string& url, std::string& body, const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(server.mutex);
    server.asked_url = url;
    ++server.requests;
    // The wait lets go of the mutex, so the test can open the gate meanwhile. It wakes every 5 ms
    // because setting cancel does not notify this condition variable.
    while (!server.gate_open && !(server.honours_cancel && cancel)) {
        server.opened.wait_for(lock, std::chrono::milliseconds(5));
    }
    body = server.body;
    ++server.answered;
    server.opened.notify_all();
    // A closed gate here means the loop ended through cancel, which counts as a failed fetch even
    // with ok set.
    return server.ok && server.gate_open;
}

// Until every fetch the fake server was asked for has answered.
void wait_for_answers() {
    std::unique_lock<std::mutex> lock(server.mutex);
    // Blocks for good if a fetch is still held, so open the gate first.
    server.opened.wait(lock, [] { return server.answered == server.requests; });
}

void set_gate(bool open) {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.gate_open = open;
    server.opened.notify_all();
}

// The windows entry is a decoy: a check that read the wrong platform would offer 99.
// manifest("1.3") gives {"latest":{"windows":{"version":"99"},"linux":{"version":"1.3"}}}.
std::string manifest(const std::string& version, const std::string& page = "") {
    std::string text = R"({"latest":{"windows":{"version":"99"},"linux":{"version":")" + version + "\"}}";
    if (!page.empty()) text += R"(,"productPageUrl":")" + page + "\"";
    return text + "}";
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared for LANG alone to
    // choose the language. C.UTF-8 gives the English texts the tests compare with.
    void SetUp() override {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
        test::reset_app_settings();
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            server.gate_open = true;
            server.ok = true;
            server.honours_cancel = true;
            server.body = manifest("1.3");
            server.requests = 0;
            server.answered = 0;
        }
        // In order: the running version, the manifest's address, the page offered when the
        // manifest names none, and the fetch function.
        set_update_check_config({"1.2", "https://updates.example/latest.json", "https://updates.example/", fake_fetch});
    }
    void TearDown() override {
        // Opened first, so that a fetch still held at the gate can end before the reset.
        set_gate(true);
        reset_update_check();
    }

    // Polls as the overlay does each frame until the fetch has been taken.
    void wait_for_result() {
        for (int i = 0; i < 2000 && update_fetch_in_flight(); ++i) {
            poll_update_fetch(app_settings());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failure here leaves this helper only; the test goes on and its own checks follow.
        ASSERT_FALSE(update_fetch_in_flight());
    }
};

TEST_F(UpdateCheckTest, ACheckIsDueOnceADayAndWhenTheClockWentBack) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t now;
        int64_t last;
        bool due;
    };
    // A day is 86400 seconds, so a gap of 86399 is not yet due and 86400 is. A last check later
    // than now is due at once, even by one second. That also covers now = kMin with last = kMin +
    // 86399, where the distance is under a day but the clock went back.
    const Case cases[] = {
        {kNow, 0, true},
        {kNow, kNow - 86399, false},
        {kNow, kNow - 86400, true},
        {kNow, kNow + 1, true},
        {kNow, kNow, false},
        // Absurd stored times from a hand-edited settings.ini: the gap overflows a signed difference.
        {kNow, kMin, true},
        {kMax, kMin, true},
        {kNow, kMax, true},
        {kMin, kMin + 86399, true},
        {kMax, kMax - 86399, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "now " << c.now << " last " << c.last);
        EXPECT_EQ(update_check_due(c.now, c.last), c.due);
    }
}

TEST_F(UpdateCheckTest, TheAutomaticCheckOffersANewerVersionAndRemembersTheDay) {
    server.body = manifest("1.3", "https://updates.example/1.3/");
    schedule_update_check(kUpdatePlatformKey, kNow);
    wait_for_result();
    EXPECT_EQ(server.asked_url, "https://updates.example/latest.json");
    const UpdateDialog& d = update_dialog();
    EXPECT_TRUE(d.open);
    EXPECT_TRUE(d.update_available);
    EXPECT_EQ(d.message, "A new version 1.3 is available (you have 1.2).");
    EXPECT_EQ(d.page_address, "https://updates.example/1.3/");
    EXPECT_EQ(app_settings().update_checked_at, kNow);
    EXPECT_NE(test::settings_file_text().find("update_checked_at=1800000000\n"), std::string::npos);

    // Closing it records the offered version, so the next automatic check keeps quiet about it.
    dismiss_update(app_settings());
    EXPECT_FALSE(update_dialog_open());
    EXPECT_NE(test::settings_file_text().find("update_dismissed=1.3\n"), std::string::npos);
    // Exactly one day later the check is due and does fetch, so it is the dismissed version that
    // keeps the dialog closed.
    schedule_update_check(kUpdatePlatformKey, kNow + 86400);
    wait_for_result();
    EXPECT_FALSE(update_dialog_open());
    EXPECT_EQ(app_settings().update_checked_at, kNow + 86400) << "a version was read, so the day counts";
}

TEST_F(UpdateCheckTest, AnAutomaticCheckThatIsNotDueOrFindsNothingShowsNothing) {
    // 100 seconds ago is well under a day, so no request may reach the server.
    app_settings().update_checked_at = kNow - 100;
    schedule_update_check(kUpdatePlatformKey, kNow);
    EXPECT_FALSE(update_fetch_in_flight());
    EXPECT_EQ(server.requests, 0);

    // A zero time makes the check due again; otherwise the one just recorded would suppress it.
    app_settings().update_checked_at = 0;
    server.body = manifest("1.2");
    schedule_update_check(kUpdatePlatformKey, kNow);
    wait_for_result();
    EXPECT_FALSE(update_dialog_open()) << "the same version";
    EXPECT_EQ(app_settings().update_checked_at, kNow);

    app_settings().update_checked_at = 0;
    server.ok = false;
    schedule_update_check(kUpdatePlatformKey, kNow);
    wait_for_result();
    EXPECT_FALSE(update_dialog_open());
    EXPECT_EQ(app_settings().update_checked_at, 0) << "a failed check is tried again at the next start";
}

TEST_F(UpdateCheckTest, AManualCheckShowsEveryOutcomeAndOffersADismissedVersionAgain) {
    schedule_update_check(kUpdatePlatformKey, kNow);
    wait_for_result();
    dismiss_update(app_settings());
    ASSERT_EQ(app_settings().update_dismissed, "1.3");

    // Ten seconds after the last check an automatic one would not be due; a manual one ignores
    // both that and the dismissal.
    check_updates_now(kNow + 10);
    EXPECT_EQ(current_notice(), "Checking for updates…");
    wait_for_result();
    EXPECT_TRUE(update_dialog().update_available);
    EXPECT_EQ(update_dialog().page_address, "https://updates.example/") << "no page in the manifest";

    server.body = manifest("1.2", "http://updates.example/plain/");
    check_updates_now(kNow + 20);
    EXPECT_FALSE(update_dialog_open()) << "a new manual check closes the dialog";
    wait_for_result();
    EXPECT_EQ(update_dialog().message, "You have the latest version (1.2).");
    dismiss_update(app_settings());
    EXPECT_EQ(app_settings().update_dismissed, "1.3") << "closing a dialog without an update records nothing";

    // The language changes in the middle of the test, and the next notice and result must already
    // follow it.
    server.ok = false;
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    check_updates_now(kNow + 30);
    EXPECT_EQ(current_notice(), "新しい版を確認しています…");
    wait_for_result();
    EXPECT_EQ(update_dialog().message, "確認できませんでした。");
}

TEST_F(UpdateCheckTest, AManualRequestDuringTheAutomaticFetchShowsThatFetchsResult) {
    // Holds the automatic fetch in flight while the manual request comes in.
    set_gate(false);
    server.body = manifest("1.2");
    schedule_update_check(kUpdatePlatformKey, kNow);
    // Clears the notice, so that one shown by the manual request would be seen.
    show_notice("");
    check_updates_now(kNow);
    EXPECT_EQ(current_notice(), "") << "no second fetch and no notice";
    set_gate(true);
    wait_for_result();
    EXPECT_EQ(server.requests, 1);
    // An automatic check that finds the same version stays silent, so an open dialog shows that
    // the manual request took over the running fetch.
    EXPECT_TRUE(update_dialog_open());
    EXPECT_EQ(update_dialog().message, "You have the latest version (1.2).");
}

TEST_F(UpdateCheckTest, WithoutAnAddressNothingIsFetchedAndAManualCheckSaysSo) {
    // Replaces the fixture's configuration with one that has no address to ask.
    set_update_check_config({"1.2", "", "", fake_fetch});
    check_updates_now(kNow);
    EXPECT_FALSE(update_dialog_open()) << "nothing before the start scheduled the check";
    schedule_update_check(kUpdatePlatformKey, kNow);
    EXPECT_FALSE(update_fetch_in_flight());
    // The same call showed nothing before schedule_update_check ran; now it reports the missing
    // address.
    check_updates_now(kNow);
    EXPECT_TRUE(update_dialog_open());
    EXPECT_EQ(update_dialog().message, "Could not check for updates (no update address is configured).");
    EXPECT_EQ(server.requests, 0);
}

TEST_F(UpdateCheckTest, TheEndStopsAFetchOrLeavesOneThatDoesNotAnswer) {
    set_gate(false);
    schedule_update_check(kUpdatePlatformKey, kNow);
    // The gate stays closed, so cancel is the one way out for this fetch.
    end_update_fetch();
    EXPECT_FALSE(update_fetch_in_flight()) << "the fetch saw the request to stop";

    server.honours_cancel = false;
    schedule_update_check(kUpdatePlatformKey, kNow);
    auto start = std::chrono::steady_clock::now();
    end_update_fetch();
    // The floor shows that the end gave the fetch time to stop before leaving it behind.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(update_fetch_in_flight()) << "the end does not hang on a fetch that never answers";
    // The fetch left behind must answer before the test ends. Otherwise its late count would land
    // in the next test, after SetUp has set the counters to zero.
    set_gate(true);
    wait_for_answers();
}

}  // namespace
}  // namespace frontend
