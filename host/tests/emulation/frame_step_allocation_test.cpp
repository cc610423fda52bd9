// The frame step runs on the emulation thread 55 times a second and must allocate nothing.

#include <gtest/gtest.h>

#include "host/emulation/emulation_thread.hpp"
#include "test_kit/allocation_counter.hpp"
#include "host/tests/kit/machine_folder.hpp"

namespace mac {
namespace {

class FrameStep : public test::MachineFolder {};

TEST_F(FrameStep, AllocatesNothing) {
    init();
    run_frame_step();  // first use of the frame slots and the input mappers
    const uint64_t before = test_kit::allocationCount();
    for (int i = 0; i < 10; ++i) run_frame_step();  // the machine's sound reaches the sink as the frames run
    EXPECT_EQ(test_kit::allocationCount(), before);
}

}  // namespace
}  // namespace mac
