/*
 * Decides whether an image path may be posted, and binds an accepted one to its operation as a
 * job.
 */
#include "host/control_api/image_path_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/control_api/path_status.hpp"

namespace mac {

bool check_image_path(const char* path) {
    if (!path) return true;
    if (std::strlen(path) > kMaxImagePath) return false;
    struct stat status {};
    if (!path_status(path, status) || !S_ISREG(status.st_mode)) return false;
    // A descriptor is already open, so access() is asked only about ordinary paths;
    // "/proc/self/fd/5" passes once fstat reports a regular file.
    return descriptor_of_path(path) >= 0 || ::access(path, R_OK) == 0;
}

std::function<void()> with_path(const char* path, void (*operation)(int32_t number, const char* path), int32_t number) {
    if (!path) return [operation, number] { operation(number, nullptr); };
    return [operation, number, copy = std::string(path)] { operation(number, copy.c_str()); };
}

}  // namespace mac
