#include "host/platform_helpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace mac {

struct DirListing {
    DIR* dir;
    char name[781];
};

namespace {

// Low enough that a runaway emulation thread cannot starve the system's own real-time services.
constexpr int kRealTimePriority = 10;

std::string folder_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<std::size_t>(slash - path));
}

// Commits what is open under path; failures to open or commit count as failures.
bool commit_path(const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

uint64_t steady_clock_ns() {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_start).count());
}

}  // namespace

DirListing* dir_open(const char* path) {
    if (!path) return nullptr;
    DIR* dir = ::opendir(path);
    if (!dir) return nullptr;
    return new DirListing{dir, {}};
}

const char* dir_next(DirListing* listing) {
    const dirent* entry = ::readdir(listing->dir);
    if (!entry) return nullptr;
    std::snprintf(listing->name, sizeof listing->name, "%s", entry->d_name);
    return listing->name;
}

void dir_close(DirListing* listing) {
    if (!listing) return;
    ::closedir(listing->dir);
    delete listing;
}

void sleep_us(uint32_t us) {
    const uint64_t ms = (static_cast<uint64_t>(us) + 999) / 1000;
    if (ms == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_pro_audio_priority() {
    sched_param param{};
    param.sched_priority = kRealTimePriority;
    ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
}

int replace_file_atomically(const char* from, const char* to) {
    if (!from || !to || !commit_path(from, O_RDONLY)) return -1;
    if (std::rename(from, to) != 0) return -1;
    // The move is durable only once the folder's entry is on the disk; a folder that cannot be committed
    // (some file systems refuse) leaves the move done all the same.
    commit_path(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY);
    return 0;
}

Uint128 udiv128(Uint128 dividend, Uint128 divisor) {
    if ((dividend >> 64) == 0 && (divisor >> 64) == 0) {
        return static_cast<uint64_t>(dividend) / static_cast<uint64_t>(divisor);
    }
    Uint128 quotient = 0;
    Uint128 remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        // A remainder with its top bit set exceeds any divisor once shifted; the subtraction wraps back.
        const bool carry = (remainder >> 127) != 0;
        remainder = (remainder << 1) | ((dividend >> bit) & 1);
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            quotient |= Uint128{1} << bit;
        }
    }
    return quotient;
}

uint64_t steady_clock_us() {
    return steady_clock_ns() / 1000;
}

double steady_clock_seconds() {
    return static_cast<double>(steady_clock_ns()) / 1e9;
}

}  // namespace mac
