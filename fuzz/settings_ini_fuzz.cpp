// Fuzz target of the settings.ini reader: any file loads, the record it gives survives a save and a load, and its
// stored update-check time goes through the due test the start runs on it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "frontend/settings.hpp"
#include "frontend/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("settings.ini", 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    frontend::Settings loaded = frontend::load_settings(path);
    const std::string text = frontend::settings_text(loaded);
    for (const int64_t now : {int64_t{0}, int64_t{1'800'000'000}, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()}) {
        frontend::update_check_due(now, loaded.update_checked_at);
    }

    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    if (frontend::settings_text(frontend::load_settings(path)) != text) std::abort();
    ::close(fd);
    return 0;
}
