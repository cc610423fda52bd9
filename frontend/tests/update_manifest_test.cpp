/*
 * Checks the text work behind the update check, with no network or thread: finding the version and
 * page in a manifest, comparing versions, deciding whether to offer one, and wording the result.
 * The input is mostly tables of small cases, each traced by name or values when it fails. Several
 * functions also have a flat form that takes C strings, and one group of these writes into a
 * caller's buffer; the two forms must agree where both are tested.
 */
#include "frontend/update_manifest.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace frontend {
namespace {

TEST(UpdateManifest, TheVersionIsReadOnlyFromLatestThenThePlatform) {
    struct Case {
        const char* what;
        const char* body;
        const char* version;
    };
    // An empty version stands for not found. The linux object must sit directly in latest, and
    // latest directly in the top object. Braces inside a string must not count as nesting, and the
    // unclosed top object is refused although the version within it is complete.
    const Case cases[] = {
        {"plain", R"({"latest": {"linux": {"version": "1.2.3"}}})", "1.2.3"},
        {"spaced", "{ \"latest\" :\n\t{ \"linux\" :{\r\n\"version\" : \"2.0\" } } }", "2.0"},
        {"other members first", R"({"name":"x","latest":{"windows":{"version":"9.9"},"linux":{"version":"1.5"}}})",
         "1.5"},
        {"only other platforms", R"({"latest":{"windows":{"version":"9.9"},"macos":{"version":"9.8"}}})", ""},
        {"no latest", R"({"linux":{"version":"1.0"}})", ""},
        {"latest not an object", R"({"latest":"linux","linux":{"version":"1.0"}})", ""},
        {"platform not directly in latest", R"({"latest":{"old":{"linux":{"version":"1.0"}}}})", ""},
        {"latest nested deeper", R"({"meta":{"latest":{"linux":{"version":"1.0"}}}})", ""},
        {"version not a string", R"({"latest":{"linux":{"version":1.0}}})", ""},
        {"unclosed top object", R"({"latest":{"linux":{"version":"1.0"}})", ""},
        {"unclosed string", R"({"latest":{"linux":{"version":"1.0}}})", ""},
        {"braces inside strings", R"({"note":"}{","latest":{"linux":{"version":"3.1"}}})", "3.1"},
        {"text before the object", "garbage {\"latest\":{\"linux\":{\"version\":\"4\"}}}", "4"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manifest_version(c.body, "linux"), c.version);
    }
}

TEST(UpdateManifest, AStringEndsAtTheNextQuoteWhateverComesBeforeIt) {
    std::size_t position = 0;
    // In a raw literal the backslash is a real character of the text.
    const std::string text = R"({"a":{"key" : "x\"y","key":"z"}})";
    // The quote after the backslash ends the value, leaving x and the backslash. The position then
    // stands just past that quote, at y.
    EXPECT_EQ(json_string_value(text, position, "key"), "x\\");
    EXPECT_EQ(text.substr(position, 2), "y\"");
    position = 0;
    // A number is not a string value: the result is empty and the position stays where it was.
    EXPECT_EQ(json_string_value(R"({"key":  7})", position, "key"), "");
    EXPECT_EQ(position, 0u);
}

TEST(UpdateManifest, OnlyAnHttpsPageIsTaken) {
    // The page is found inside another object too, unlike the version, which has a fixed place.
    EXPECT_EQ(manifest_page_url(R"({"x":{"productPageUrl": "https://example.org/dl/"}})"), "https://example.org/dl/");
    EXPECT_EQ(manifest_page_url(R"({"productPageUrl":"http://example.org/"})"), "");
    // The prefix is compared with its case, so capitals are refused.
    EXPECT_EQ(manifest_page_url(R"({"productPageUrl":"HTTPS://example.org/"})"), "");
    // The j delimiter is needed because the body holds a parenthesis followed by a quote, which
    // would end a plain raw string.
    EXPECT_EQ(manifest_page_url(R"j({"productPageUrl":"javascript:alert(1)"})j"), "");
    EXPECT_EQ(manifest_page_url(R"({"version":"1"})"), "");
}

TEST(UpdateManifest, VersionsCompareByNumericComponents) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Components compare as numbers, so 10 beats 9, a missing one counts as 0, and letters are
    // passed over. 12345678901 loses its eleventh digit and equals 1234567890. 4294967297 is 2^32
    // + 1, which 32 bits would cut down to 1, making the last pair equal.
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.0", "1.0.0", 0},
        {"1", "1.0", 0},
        {"1.2b", "1.2", 0},
        {"v2", "2", 0},
        {"", "0", 0},
        {"0.0.1", "", 1},
        // Ten digits fit once the value is 64 bits wide; an eleventh is ignored.
        {"4294967296", "4294967295", 1},
        {"9999999999", "9999999998", 1},
        {"12345678901", "1234567890", 0},
        {"1.4294967297", "1.1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.result);
        EXPECT_EQ(version_compare(c.a, c.b), c.result);
    }
    // A null version counts as an empty one, which equals 0.
    EXPECT_EQ(version_compare(nullptr, "0"), 0);
}

TEST(UpdateManifest, AnUpdateIsNewerThanTheRunningAndTheDismissedVersion) {
    struct Case {
        const char* offered;
        const char* dismissed;
        bool available;
    };
    // The offer must be newer than both the running 1.2 and the dismissed version: 1.3 is not
    // offered once 1.4 was dismissed.
    const Case cases[] = {
        {"1.3", "", true},     {"1.2", "", false},   {"1.1", "", false},    {"", "", false},
        {"1.3", "1.3", false}, {"1.4", "1.3", true}, {"1.3", "1.4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offered << " dismissed " << c.dismissed);
        EXPECT_EQ(update_available("1.2", c.offered, c.dismissed), c.available);
        EXPECT_EQ(update_is_available("1.2", c.offered, c.dismissed), c.available);
    }
}

TEST(UpdateManifest, MessagesInBothLanguages) {
    EXPECT_EQ(update_result_text("1.2", "1.3", false, ""), "A new version 1.3 is available (you have 1.2).");
    EXPECT_EQ(update_result_text("1.2", "1.3", true, ""), "新しい版 1.3 があります(今は 1.2)。");
    EXPECT_EQ(update_result_text("1.2", "1.2", false, ""), "You have the latest version (1.2).");
    // An offered version older than the running one also reads as being up to date.
    EXPECT_EQ(update_result_text("1.2", "1.0", true, ""), "最新の版です(1.2)。");
    // An empty offered version means the check failed; the last argument is the reason, shown in
    // brackets when there is one.
    EXPECT_EQ(update_result_text("1.2", "", false, ""), "Could not check for updates.");
    EXPECT_EQ(update_result_text("1.2", "", true, ""), "確認できませんでした。");
    EXPECT_EQ(update_result_text("1.2", "", false, "timeout"), "Could not check for updates (timeout).");
    EXPECT_EQ(update_result_text("1.2", "", true, "timeout"), "確認できませんでした(timeout)。");
}

TEST(UpdateManifest, FlatFormsWriteOnlyWhatFitsWithItsNul) {
    char buffer[32];
    // The filling makes any write into the buffer visible.
    std::memset(buffer, 'x', sizeof buffer);
    const std::string message = "Could not check for updates.";  // 28 bytes
    // The result is the length without the NUL, so 28 bytes of text need a capacity of 29.
    EXPECT_EQ(update_message("1", nullptr, 0, nullptr, buffer, 29), 28);
    EXPECT_EQ(std::string(buffer), message);
    std::memset(buffer, 'x', sizeof buffer);
    // One byte too few: the result is 0 and the buffer stays untouched, with no shortened text.
    EXPECT_EQ(update_message("1", nullptr, 0, nullptr, buffer, 28), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(update_message("1", nullptr, 0, nullptr, nullptr, 29), 0);
    EXPECT_EQ(update_message("1", nullptr, 0, nullptr, buffer, 0), 0);

    const char* body = R"({"latest":{"linux":{"version":"10.2"}}})";
    EXPECT_EQ(manifest_version_of(body, "linux", buffer, 5), 4);
    EXPECT_STREQ(buffer, "10.2");
    // Too small a buffer, an absent platform and a null body all give 0, so the caller cannot tell
    // them apart.
    EXPECT_EQ(manifest_version_of(body, "linux", buffer, 4), 0);
    EXPECT_EQ(manifest_version_of(body, "windows", buffer, 32), 0);
    EXPECT_EQ(manifest_version_of(nullptr, "linux", buffer, 32), 0);
}

}  // namespace
}  // namespace frontend
