#pragma once
// The .m3u playlist: one entry per line, comments and extended-format lines starting with '#', an optional
// UTF-8 signature, LF or CR LF line ends. Entries are kept as written (trimmed); resolving them against the
// allowed folders is playlist_entry.hpp's business.

#include <cstdint>
#include <string>
#include <vector>

namespace mac {

std::vector<std::string> read_playlist(const std::string& text);

// Flat form: the entries joined by LF with a NUL into the buffer, returning their number; -1 with the buffer
// untouched when the size is 0 or less or the joined text does not fit with its NUL.
int32_t playlist_to_lines(const char* text, char* out, int32_t size);

}  // namespace mac
