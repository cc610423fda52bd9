#include <gtest/gtest.h>

#include "host/emulation/fit_aspect.hpp"
#include "host/emulation/turbo_governor.hpp"
#include "host/emulation/wall_clock_pacer.hpp"

namespace mac {
namespace {

TEST(WallClockPacer, EachBlockIsDueItsPlayingTimeAfterTheLast) {
    WallClockPacer pacer;
    EXPECT_EQ(pacer.delayFor(800, 1'000'000), 16666u);
    EXPECT_EQ(pacer.deadline(), 1'016'666u);
    // The thread woke a little late: the next block is due from the old deadline, not from now.
    EXPECT_EQ(pacer.delayFor(800, 1'017'500), 16666u - 834u);
    EXPECT_EQ(pacer.deadline(), 1'033'332u);
}

TEST(WallClockPacer, ALagUpTo100MsIsCaughtUpAndALongerStallStartsAgainFromNow) {
    WallClockPacer pacer;
    pacer.delayFor(800, 1'000'000);
    EXPECT_EQ(pacer.delayFor(800, 1'016'666 + 100'000), 0u);  // behind: no sleep, the deadline keeps its place
    EXPECT_EQ(pacer.deadline(), 1'033'332u);
    WallClockPacer stalled;
    stalled.delayFor(800, 1'000'000);
    EXPECT_EQ(stalled.delayFor(800, 1'016'666 + 150'000), 16666u);
    EXPECT_EQ(stalled.deadline(), 1'016'666u + 150'000u + 16'666u);
}

TEST(WallClockPacer, AFrameOfThe31KhzModeIsDueAfter18ms) {
    // 865 or 866 frames of sound per frame at 55.46 frames a second.
    WallClockPacer pacer;
    uint64_t now = 5'000'000;
    for (int frame = 0; frame < 5546; ++frame) pacer.delayFor(frame % 2 == 0 ? 865 : 866, now);
    // 100 s of frames take 100 s of wall time, within 0.01%.
    EXPECT_NEAR(static_cast<double>(pacer.deadline() - now), 100e6, 10000.0);
}

TEST(TurboGovernor, DiskActivityWithFdFastRunsSixQuietFramesUnthrottled) {
    TurboGovernor governor;
    const uint64_t now = 10'000'000;
    governor.frameDone(1, true, true);
    int turboFrames = 0;
    for (int32_t frame = 2; frame <= 20; ++frame) {
        if (governor.turbo(now, 0, 0)) ++turboFrames;
        governor.frameDone(frame, false, true);
    }
    EXPECT_EQ(turboFrames, 6);
    EXPECT_EQ(governor.lastDiskFrame(), 1);
}

TEST(TurboGovernor, RecentSoundKeepsThePace) {
    TurboGovernor governor;
    const uint64_t now = 10'000'000;
    governor.frameDone(1, true, true);
    EXPECT_FALSE(governor.turbo(now, now - 200'000, 0));  // the machine sounded 200 ms ago
    EXPECT_FALSE(governor.turbo(now, 0, now - 200'000));  // a module sounded 200 ms ago
    EXPECT_FALSE(governor.turbo(now, now - 300'000, 0));  // exactly 300 ms is still recent
    EXPECT_TRUE(governor.turbo(now, now - 300'001, now - 300'001));
}

TEST(TurboGovernor, WithoutFdFastDiskActivityNeverStartsTurboButACountdownRunsOut) {
    TurboGovernor governor;
    governor.frameDone(1, true, false);
    EXPECT_EQ(governor.countdown(), 0);
    EXPECT_EQ(governor.lastDiskFrame(), 1);
    governor.frameDone(2, true, true);
    governor.frameDone(3, true, false);
    EXPECT_EQ(governor.countdown(), 5);
    EXPECT_EQ(governor.lastDiskFrame(), 3);
}

TEST(FitAspect, LetterboxesAndPillarboxes) {
    struct Case {
        int32_t w, h, aspect;
        FitRectangle expected;
    };
    for (const Case& c : {Case{1920, 1080, 0, {240, 0, 1440, 1080}}, Case{800, 1000, 1333, {0, 200, 800, 600}},
                          Case{1000, 1000, 1000, {0, 0, 1000, 1000}}, Case{1600, 600, 1333, {400, 0, 800, 600}}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.aspect);
        const FitRectangle fit = fit_aspect(c.w, c.h, c.aspect);
        EXPECT_EQ(fit.x, c.expected.x);
        EXPECT_EQ(fit.y, c.expected.y);
        EXPECT_EQ(fit.width, c.expected.width);
        EXPECT_EQ(fit.height, c.expected.height);
    }
}

}  // namespace
}  // namespace mac
