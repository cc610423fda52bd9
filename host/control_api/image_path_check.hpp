#pragma once
// The check an image path passes on the caller's thread before an insertion or launch is posted: a null path
// (no image) passes; otherwise the path must be at most 299 bytes and name a regular file that the process can
// read, or an open descriptor of one ("/proc/self/fd/N"). An empty string is not null: it fails.

#include <functional>

namespace mac {

inline constexpr std::size_t kMaxImagePath = 299;

bool check_image_path(const char* path);

// The job that calls operation(number, path) on the emulation thread with its own copy of the path, or with null.
std::function<void()> with_path(const char* path, void (*operation)(int32_t number, const char* path), int32_t number);

}  // namespace mac
