// The frame step runs on the emulation thread 55 times a second and must allocate nothing: this binary counts
// every allocation made while frames run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/emulation_thread.hpp"
#include "host/tests/machine_folder.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (counting.load()) allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace mac {
namespace {

class FrameStep : public test::MachineFolder {};

TEST_F(FrameStep, AllocatesNothing) {
    init();
    run_frame_step();  // first use of the frame slots and the input mappers
    const std::vector<int16_t> silence(2 * 800, 0);
    allocations.store(0);
    counting.store(true);
    for (int i = 0; i < 10; ++i) {
        run_frame_step();
        on_audio_samples(silence.data(), 800);
    }
    counting.store(false);
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace mac
