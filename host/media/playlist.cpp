/*
 * Cuts playlist text into trimmed entries, and offers the same list as one LF-joined C string.
 * Parsing works on views into the text, and a line is copied only once it proves to be an entry.
 */
#include "host/media/playlist.hpp"

#include <cstring>
#include <string_view>

namespace mac {
namespace {

constexpr std::string_view kUtf8Signature = "\xEF\xBB\xBF";

// White space as the C locale has it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

std::vector<std::string> read_playlist(const std::string& text) {
    std::string_view rest = text;
    if (rest.starts_with(kUtf8Signature)) rest.remove_prefix(kUtf8Signature.size());
    std::vector<std::string> entries;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // On a last line without LF, end is npos and the view takes all that remains; trimming
        // also drops the CR of a CR LF end.
        const std::string_view line = trimmed(rest.substr(0, end));
        if (!line.empty() && line.front() != '#') entries.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return entries;
}

int32_t playlist_to_lines(const char* text, char* out, int32_t size) {
    if (!text || !out || size <= 0) return -1;
    const std::vector<std::string> entries = read_playlist(text);
    std::string joined;
    for (const std::string& entry : entries) {
        if (!joined.empty()) joined += '\n';
        joined += entry;
    }
    // Equality fails too because of the NUL: two entries "a" and "b" join to 3 bytes and need a
    // size of 4.
    if (joined.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return static_cast<int32_t>(entries.size());
}

}  // namespace mac
