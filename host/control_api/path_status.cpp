/*
 * Tells a path that stands for an open descriptor from an ordinary one, and asks fstat or stat for
 * its status accordingly.
 */
#include "host/control_api/path_status.hpp"

#include <cstring>
#include <limits>

namespace mac {

namespace {

constexpr char kDescriptorPrefix[] = "/proc/self/fd/";

}  // namespace

int descriptor_of_path(const char* path) {
    if (!path || std::strncmp(path, kDescriptorPrefix, sizeof kDescriptorPrefix - 1) != 0) return -1;
    const char* digits = path + sizeof kDescriptorPrefix - 1;
    if (*digits == '\0') return -1;
    long long number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        number = number * 10 + (*c - '0');
        // Tested after each digit, so the long long cannot overflow however many digits follow:
        // 2147483647 passes, 2147483648 gives -1.
        if (number > std::numeric_limits<int>::max()) return -1;
    }
    return static_cast<int>(number);
}

bool path_status(const char* path, struct stat& out) {
    if (!path) return false;
    const int descriptor = descriptor_of_path(path);
    if (descriptor >= 0) return ::fstat(descriptor, &out) == 0;
    return ::stat(path, &out) == 0;
}

}  // namespace mac
