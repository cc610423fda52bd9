#pragma once
// The status of a path the user or the machine names. "/proc/self/fd/" followed by a decimal number and nothing
// else names a descriptor the process already holds open (a file handed over by another program); its status is
// that descriptor's.

#include <sys/stat.h>

namespace mac {

// The descriptor number of such a path, or -1 for any other path.
int descriptor_of_path(const char* path);

// False when the path (or its descriptor) has no status.
bool path_status(const char* path, struct stat& out);

}  // namespace mac
