#pragma once
// A playlist entry resolved against the playlist's own folder and kept inside the folders the user allowed.
// The lexical rules are pure string work; resolve_entry_on_disk adds the check that symbolic links cannot carry
// an entry out of its root, which needs the file system.

#include <cstdint>
#include <string>
#include <vector>

namespace mac {

// Turns every '\' into '/'; true when the path is non-empty, does not begin with '/' and holds no ':'.
bool normalize_separators(std::string& path);

// Appends the path's components to the list ("" and "." skipped, ".." pops one); false when a ".." finds the
// list empty. With drop_last the final piece (a playlist's file name) is ignored.
bool collect_path_components(std::vector<std::string>& components, const std::string& path, bool drop_last);

// The index of the first root that holds the resolved entry, with the path in out; -1 when the entry is not
// relative, climbs above the top or lands in no root.
int32_t resolve_in_roots(const std::vector<std::string>& roots, const std::string& playlist_path,
                         const std::string& entry, std::string& out);

// As resolve_in_roots, and the entry's real path (links followed) must still lie inside the real path of a
// root; an entry that does not exist has no real path and is refused too.
int32_t resolve_entry_on_disk(const std::vector<std::string>& roots, const std::string& playlist_path,
                              const std::string& entry, std::string& out);

// Flat form of resolve_in_roots: the path and a NUL into the buffer; -1 when it fails or does not fit.
int32_t resolve_playlist_entry(const char* const* roots, int32_t count, const char* playlist_path, const char* entry,
                               char* out, int32_t size);

}  // namespace mac
