/*
 * Checks that an error raised inside src_run_setup ends that set-up alone: the callable's locals
 * are destroyed, the text reaches the caller's buffer and the call returns false. The threaded
 * case steps two set-ups through a shared stage counter so that they overlap.
 */
#include "synth/common/sample_rate/src_escape.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(SrcEscape, ARaiseUnwindsToTheRecoveryPointRunningDestructors) {
    struct Guard {
        int* destroyed;
        ~Guard() { ++*destroyed; }
    };
    int destroyed = 0;
    bool after = false;
    char error[kSrcErrorTextBytes] = "";
    EXPECT_FALSE(src_run_setup(error, [&] {
        Guard guard{&destroyed};
        EXPECT_TRUE(src_recovery_armed());
        src_raise_error("ROM missing");
        after = true;
    }));
    EXPECT_STREQ(error, "ROM missing");
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(after);
    EXPECT_FALSE(src_recovery_armed());
    // The raise leaves nothing behind that would stop a later set-up on the same thread.
    EXPECT_TRUE(src_run_setup(error, [] {}));
}

TEST(SrcEscape, ALongMessageKeepsItsFirst159Characters) {
    const std::string message(200, 'x');
    char error[kSrcErrorTextBytes];
    EXPECT_FALSE(src_run_setup(error, [&] { src_raise_error(message.c_str()); }));
    EXPECT_EQ(std::string(error), message.substr(0, 159));
}

// Each thread has its own recovery points: one thread's raise ends its own set-up while another thread's
// set-up, armed at the same time, runs on to completion.
TEST(SrcEscape, RecoveryPointsBelongToTheirThread) {
    std::atomic<int> stage{0};
    // Starts true, so the check passes only if the first thread really wrote false.
    bool otherArmedSeenHere = true;
    bool secondCompleted = false;
    char firstError[kSrcErrorTextBytes] = "";
    char secondError[kSrcErrorTextBytes] = "";
    std::thread second([&] {
        secondCompleted = src_run_setup(secondError, [&] {
            // Stage 1 reports this set-up as armed; it then spins inside it until the other
            // thread's raise is over.
            stage = 1;
            while (stage.load() != 2) std::this_thread::yield();
        });
    });
    while (stage.load() != 1) std::this_thread::yield();
    std::thread first([&] {
        otherArmedSeenHere = src_recovery_armed();
        src_run_setup(firstError, [] { src_raise_error("SRC ratio"); });
        // Reached only once the raise has been caught; without it the second thread would spin
        // forever and its join would hang.
        stage = 2;
    });
    first.join();
    second.join();
    EXPECT_FALSE(otherArmedSeenHere);
    EXPECT_STREQ(firstError, "SRC ratio");
    EXPECT_TRUE(secondCompleted);
    EXPECT_STREQ(secondError, "");
}

}  // namespace
