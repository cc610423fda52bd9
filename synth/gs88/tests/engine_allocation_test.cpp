// The engine's run-time paths allocate nothing: note-ons with stealing, pedals and releases, control ticks,
// voice events and block rendering, once the layer and generator exist.

#include <gtest/gtest.h>

#include "synth/gs88/tests/kit/control_rig.hpp"
#include "test_kit/allocation_counter.hpp"

namespace gs88 {
namespace {

TEST(HotPaths, NotesTicksAndRenderingAllocateNothing) {
    testkit::ControlRig rig;
    rig.placeTone(0x50000, 3, {}, {.triggerByte = 0x80});
    rig.placeTone(0x50400, 1, {.startDelay = 30});
    rig.build();
    for (int p = 0; p < 16; ++p) {
        rig.useTone(p, p % 2 ? 0x50400 : 0x50000);
        rig.layer().part(p).velocitySenseDepth = 64;
    }
    rig.runTicks(1);
    const uint64_t before = test_kit::allocationCount();
    for (int round = 0; round < 20; ++round) {
        for (int n = 0; n < 40; ++n) rig.layer().startNote(n % 16, 30 + (n * 7 + round) % 60, 1 + n * 3, kNone);
        rig.layer().pressDamper(3);
        rig.runTicks(2);
        for (int n = 0; n < 40; n += 2) rig.layer().stopNote(n % 16, 30 + (n * 7 + round) % 60);
        rig.layer().releaseDamper(3);
        rig.runTicks(3);
        if (round % 5 == 4) rig.layer().allSoundOff(round % 16);
    }
    EXPECT_EQ(test_kit::allocationCount(), before);
    EXPECT_GT(rig.soundingVoices(), 0);
}

}  // namespace
}  // namespace gs88
