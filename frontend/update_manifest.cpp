/*
 * Picks a platform's version and the product page out of the manifest text, compares versions and
 * words the result. The reading functions narrow the text step by step: the top object, then
 * "latest" inside it, then the platform's entry, then a string in that entry. Failure at any step
 * comes out as an empty string, which update_available and update_result_text take to mean that
 * nothing was offered. The functions at the end wrap the same logic for C strings and
 * caller-supplied buffers.
 */
#include "frontend/update_manifest.hpp"

#include <cstring>

namespace frontend {
namespace {

// A component takes another digit only while it is at most this, so it can reach 9999999999 and
// stay far from overflowing 64 bits.
constexpr uint64_t kLastGrowingValue = 999999999;
constexpr std::string_view kHttps = "https://";

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_json_space(text[i])) ++i;
    return i;
}

// The position of the '}' that closes the '{' at open, or npos.
std::size_t matching_brace(std::string_view text, std::size_t open) {
    // Expects text[open] to be the '{' itself, which raises the depth to 1 on the first step.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '"') {
            // Jumps to the closing quote, so braces inside strings are not counted.
            i = text.find('"', i + 1);
            if (i == std::string_view::npos) return std::string_view::npos;
        } else if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// One dotted component from position i on; i moves past its '.'.
uint64_t next_component(std::string_view v, std::size_t& i) {
    uint64_t value = 0;
    for (; i < v.size() && v[i] != '.'; ++i) {
        // Skipping other characters makes "v1" read as 1, and a component without digits reads as
        // 0.
        if (v[i] >= '0' && v[i] <= '9' && value <= kLastGrowingValue) value = value * 10 + uint64_t(v[i] - '0');
    }
    // Steps over the dot, so the next call starts on the following component; at the end of the
    // text i stays put and later calls return 0.
    if (i < v.size()) ++i;
    return value;
}

std::string_view view_of(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

int32_t copy_out(const std::string& text, char* out, int32_t size) {
    // The terminating NUL needs room too: five characters take a size of at least 6.
    if (!out || size <= 0 || text.size() >= static_cast<std::size_t>(size)) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

}  // namespace

std::string json_object_at(std::string_view text, std::size_t start) {
    std::size_t open = text.find('{', start);
    if (open == std::string_view::npos) return {};
    std::size_t close = matching_brace(text, open);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open, close - open + 1));
}

std::string json_object_value(std::string_view text, std::string_view key) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c != '"') continue;
        std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) return {};
        std::string_view name = text.substr(i + 1, close - i - 1);
        std::size_t after = skip_space(text, close + 1);
        // Depth 1 is the text's own object, so a member of the same name further down is passed
        // over. The colon tells a member name from a string value that happens to read the same.
        if (depth == 1 && after < text.size() && text[after] == ':' && name == key) {
            std::size_t value = skip_space(text, after + 1);
            // The first member with the name settles it; a later duplicate is not looked at.
            if (value >= text.size() || text[value] != '{') return {};
            return json_object_at(text, value);
        }
        // Continues after the closing quote, which keeps braces inside strings out of the depth
        // count.
        i = close;
    }
    return {};
}

std::string json_string_value(std::string_view text, std::size_t& position, std::string_view key) {
    // Builds the key with its quotes, 9 characters for "version", so that the search does not stop
    // inside a longer name such as "minversion".
    std::string quoted(key.size() + 2, '"');
    key.copy(quoted.data() + 1, key.size());
    std::size_t found = text.find(quoted, position);
    if (found == std::string_view::npos) return {};
    std::size_t colon = text.find(':', found + quoted.size());
    if (colon == std::string_view::npos) return {};
    std::size_t open = skip_space(text, colon + 1);
    if (open >= text.size() || text[open] != '"') return {};
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    // Moved only on success; after a failure the caller's position is unchanged.
    position = close + 1;
    return std::string(text.substr(open + 1, close - open - 1));
}

// For {"latest":{"linux":{"version":"1.4.0"}}} with linux and version, the steps cut out the
// object under latest, then the one under linux, and return 1.4.0.
std::string json_find_field(std::string_view body, std::string_view platform, std::string_view key) {
    std::string top = json_object_at(body, 0);
    if (top.empty()) return {};
    std::string latest = json_object_value(top, "latest");
    if (latest.empty()) return {};
    std::string entry = json_object_value(latest, platform);
    if (entry.empty()) return {};
    std::size_t position = 0;
    return json_string_value(entry, position, key);
}

std::string manifest_version(std::string_view body, std::string_view platform) {
    return json_find_field(body, platform, "version");
}

std::string manifest_page_url(std::string_view body) {
    std::size_t position = 0;
    std::string url = json_string_value(body, position, "productPageUrl");
    // Only a page fetched over TLS is opened; a plain http address could be swapped on the way.
    return url.starts_with(kHttps) ? url : std::string();
}

int compare_versions(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    // Runs until both texts are used up, the shorter one supplying zeros: 1.2 equals 1.2.0.
    // Components compare as numbers, so 1.10 comes after 1.9.
    while (i < a.size() || j < b.size()) {
        uint64_t x = next_component(a, i);
        uint64_t y = next_component(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool update_available(std::string_view running, std::string_view offered, std::string_view dismissed) {
    if (offered.empty() || compare_versions(offered, running) != 1) return false;
    // With 1.2 running and 1.4 dismissed, an offer of 1.4 is refused and 1.5 accepted.
    return dismissed.empty() || compare_versions(offered, dismissed) == 1;
}

std::string new_version_text(std::string_view running, std::string_view offered, bool japanese) {
    std::string r(running);
    std::string o(offered);
    if (japanese) return "新しい版 " + o + " があります(今は " + r + ")。";
    return "A new version " + o + " is available (you have " + r + ").";
}

std::string update_result_text(std::string_view running, std::string_view offered, bool japanese,
                               std::string_view detail) {
    std::string r(running);
    std::string d(detail);
    if (offered.empty() && detail.empty()) return japanese ? "確認できませんでした。" : "Could not check for updates.";
    if (offered.empty()) {
        return japanese ? "確認できませんでした(" + d + ")。" : "Could not check for updates (" + d + ").";
    }
    // An offer equal to or older than the running version falls through to the "latest version"
    // text. Dismissal plays no part here; decide has dealt with it before.
    if (compare_versions(offered, running) == 1) return new_version_text(running, offered, japanese);
    return japanese ? "最新の版です(" + r + ")。" : "You have the latest version (" + r + ").";
}

bool update_is_available(const char* running, const char* offered, const char* dismissed) {
    return update_available(view_of(running), view_of(offered), view_of(dismissed));
}

int32_t version_compare(const char* a, const char* b) {
    return compare_versions(view_of(a), view_of(b));
}

int32_t update_message(const char* running, const char* offered, int32_t japanese, const char* detail, char* out,
                       int32_t size) {
    return copy_out(update_result_text(view_of(running), view_of(offered), japanese != 0, view_of(detail)), out, size);
}

int32_t manifest_version_of(const char* body, const char* platform, char* out, int32_t size) {
    std::string version = manifest_version(view_of(body), view_of(platform));
    // A missing version and a buffer that is too small both return 0, so the caller cannot tell
    // them apart.
    if (version.empty()) return 0;
    return copy_out(version, out, size);
}

}  // namespace frontend
