// A create that fails after it has built the ROM images (a control ROM whose table descriptors differ) gives back
// every byte it took: the images, the synth's parts built so far and the dumps it moved from.

#include <gtest/gtest.h>

#include "synth/gs88/gs88_module.hpp"
#include "synth/gs88/tests/kit/module_dumps.hpp"
#include "test_kit/allocation_counter.hpp"

namespace {

uint64_t heapBytesHeld() {
    test_kit::resetPeakHeapBytes();
    return test_kit::peakHeapBytes();
}

TEST(Gs88ModuleAllocation, AFailedCreateLeavesNothingAllocated) {
    gs88_module_reset();
    const gs88::testkit::ScopedTableDescriptors descriptors;
    const uint64_t before = heapBytesHeld();
    bool created = true;
    uint64_t peak = 0;
    {
        gs88::RomFiles files = gs88::testkit::moduleRomFiles();
        files.controlRom = gs88::testkit::foreignControlRom();
        const char* message = nullptr;
        test_kit::resetPeakHeapBytes();
        created = gs88_create(files, &message);
        peak = test_kit::peakHeapBytes();
    }
    const uint64_t after = heapBytesHeld();
    EXPECT_FALSE(created);
    EXPECT_FALSE(gs88_is_active());
    EXPECT_GT(peak, before + 20u * 1048576u) << "the failure came after the wave image was built";
    EXPECT_EQ(after, before);
}

}  // namespace
