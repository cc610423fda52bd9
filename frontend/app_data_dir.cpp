/*
 * Finds or makes the per-user data folder and counts entries in folders below it. The
 * environment's data folder is tried first, then one under the home folder, and an empty string
 * stands for failure throughout. The first result is kept for the run, so later changes to the
 * environment have no effect.
 */
#include "frontend/app_data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/platform_helpers.hpp"

namespace frontend {
namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes path and its missing parents.
bool make_folders(const std::string& path) {
    if (path.empty()) return false;
    // Makes one level per slash, starting after the leading one: "/a/b" makes "/a", then "/a/b"
    // when find returns npos.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST also comes back for a plain file of that name, so the end result is checked.
    return is_directory(path);
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "";
}

}  // namespace

std::string make_app_data_dir() {
    // A relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        std::string folder = std::string(xdg) + "/Tavro";
        if (make_folders(folder)) return folder;
    }
    // Also reached when the XDG folder could not be made.
    std::string home = home_folder();
    if (home.empty()) return {};
    std::string folder = home + "/.local/share/Tavro";
    return make_folders(folder) ? folder : std::string();
}

const std::string& app_data_dir() {
    static const std::string folder = make_app_data_dir();
    return folder;
}

int count_rom_files(const std::string& folder_name) {
    if (app_data_dir().empty()) return 0;
    mac::DirListing* listing = mac::dir_open((app_data_dir() + "/" + folder_name).c_str());
    if (!listing) return 0;
    int count = 0;
    while (const char* name = mac::dir_next(listing)) {
        if (name[0] != '.') ++count;
    }
    mac::dir_close(listing);
    return count;
}

}  // namespace frontend
