/*
 * Keeps one time stamp in a relaxed atomic: threads exchange the value whole, but it orders no
 * other data.
 */
#include "host/emulation/module_sound_time.hpp"

#include <atomic>

namespace mac {

namespace {

std::atomic<uint64_t> lastSound{0};

}  // namespace

uint64_t module_last_sound_time() {
    return lastSound.load(std::memory_order_relaxed);
}

void set_module_last_sound_time(uint64_t us) {
    lastSound.store(us, std::memory_order_relaxed);
}

}  // namespace mac
