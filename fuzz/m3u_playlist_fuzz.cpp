// Fuzz target of the .m3u playlist reader and the resolution of its entries inside a root: whatever an entry
// says, what it resolves to lies inside the root it was resolved in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/media/playlist.hpp"
#include "host/media/playlist_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> roots{"/media/games", "C:"};
    for (const std::string& entry : mac::read_playlist(text)) {
        std::string resolved;
        if (mac::resolve_in_roots(roots, "/media/games/set/list.m3u", entry, resolved) == 0 &&
            resolved.rfind("/media/games/", 0) != 0) {
            std::abort();
        }
        mac::resolve_in_roots(roots, "C:/games/list.m3u", entry, resolved);
    }
    std::vector<char> lines(64);
    mac::playlist_to_lines(text.c_str(), lines.data(), static_cast<int32_t>(lines.size()));
    return 0;
}
