#pragma once
// Opens an address in the user's browser through xdg-open, started with an argument vector (no shell sees the
// address) and not waited for.

#include <string>

namespace platform {

// True when xdg-open could be started; only https addresses are handed over.
bool open_url(const std::string& url);

}  // namespace platform
