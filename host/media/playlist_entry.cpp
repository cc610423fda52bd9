/*
 * Turns a playlist entry into a full path and accepts it only inside one of the given roots. The
 * playlist's folder is split into components, the entry's components are applied on top, and the
 * joined result is compared with the roots as text, in order. The disk variant runs that check
 * first, then repeats the comparison on real paths, so both have to succeed. A refusal gives -1
 * and leaves the output as it was.
 */
#include "host/media/playlist_entry.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace mac {
namespace {

struct SplitPath {
    std::string prefix;
    std::string rest;
};

// The playlist's root prefix: "/" for an absolute path, else the text up to and including a drive's ':'.
bool split_playlist_path(const std::string& playlist_path, SplitPath& out) {
    if (playlist_path.empty()) return false;
    if (playlist_path.front() == '/') {
        out = {"/", playlist_path.substr(1)};
        return true;
    }
    const size_t colon = playlist_path.find(':');
    if (colon == std::string::npos) return false;
    out = {playlist_path.substr(0, colon + 1), playlist_path.substr(colon + 1)};
    return true;
}

std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

// The root must not be empty, as back() needs a character; the callers skip empty roots. Without
// the closing '/', root "/a/b" would also take in "/a/bc/x".
std::string with_trailing_separator(const std::string& root) {
    if (root.back() == ':' || root.back() == '/') return root;
    return root + '/';
}

bool lies_under(const std::string& path, const std::string& root) {
    // The path has to be longer than the root, so the root folder itself does not count.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

bool real_path(const std::string& path, std::string& out) {
    // With a null buffer realpath allocates the result, which the unique_ptr hands to free on
    // leaving.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    out = resolved.get();
    return true;
}

}  // namespace

bool normalize_separators(std::string& path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return !path.empty() && path.front() != '/' && path.find(':') == std::string::npos;
}

bool collect_path_components(std::vector<std::string>& components, const std::string& path, bool drop_last) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (drop_last) pieces.pop_back();
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // Nothing is left to climb out of. Pieces applied before this stay in the list, so a
            // caller must discard it after false.
            if (components.empty()) return false;
            components.pop_back();
            continue;
        }
        components.push_back(piece);
    }
    return true;
}

int32_t resolve_in_roots(const std::vector<std::string>& roots, const std::string& playlist_path,
                         const std::string& entry, std::string& out) {
    std::string relative = entry;
    if (!normalize_separators(relative)) return -1;
    SplitPath playlist;
    if (!split_playlist_path(playlist_path, playlist)) return -1;
    std::vector<std::string> components;
    if (!collect_path_components(components, playlist.rest, true)) return -1;
    // The entry goes on top of the playlist's folders: "/d/g/p.m3u" leaves d and g, and "../x.d88"
    // takes g off again, giving "/d/x.d88".
    if (!collect_path_components(components, relative, false) || components.empty()) return -1;
    const std::string resolved = playlist.prefix + joined(components);
    for (size_t i = 0; i < roots.size(); ++i) {
        if (roots[i].empty()) continue;
        if (lies_under(resolved, with_trailing_separator(roots[i]))) {
            out = resolved;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t resolve_entry_on_disk(const std::vector<std::string>& roots, const std::string& playlist_path,
                              const std::string& entry, std::string& out) {
    std::string resolved;
    if (resolve_in_roots(roots, playlist_path, entry, resolved) < 0) return -1;
    std::string real_entry;
    if (!real_path(resolved, real_entry)) return -1;
    for (size_t i = 0; i < roots.size(); ++i) {
        std::string real_root;
        // The roots are resolved too, since a root reached through a link would otherwise not
        // match the entry's real path.
        if (roots[i].empty() || !real_path(roots[i], real_root)) continue;
        if (lies_under(real_entry, with_trailing_separator(real_root))) {
            // The caller gets the path as it was before links were followed, and the index of the
            // root whose real path matched, which may differ from the one found by text.
            out = resolved;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t resolve_playlist_entry(const char* const* roots, int32_t count, const char* playlist_path, const char* entry,
                               char* out, int32_t size) {
    if (!playlist_path || !entry || !out || size <= 0) return -1;
    std::vector<std::string> root_list;
    for (int32_t i = 0; roots && i < count; ++i) root_list.emplace_back(roots[i] ? roots[i] : "");
    std::string resolved;
    const int32_t index = resolve_in_roots(root_list, playlist_path, entry, resolved);
    if (index < 0 || resolved.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return index;
}

}  // namespace mac
