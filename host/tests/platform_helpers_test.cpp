/*
 * Exercises the host's platform helpers on the real file system, clock and threads: folder
 * listing, sleeping, thread priority, file replacement, 128-bit division and the steady clock. The
 * file tests each work in a temporary folder of their own. Real sleeps are checked only for a
 * minimum length, since a loaded host may stretch them.
 */
#include "host/platform_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "host/tests/kit/temp_folder.hpp"

namespace mac {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Returns a set because the order of folder entries does not matter here. The expectation on the
// listing does not stop the function, so null needs its own return before dir_next.
std::set<std::string> list_all(const std::string& path) {
    std::set<std::string> names;
    DirListing* listing = dir_open(path.c_str());
    EXPECT_NE(listing, nullptr);
    if (!listing) return names;
    while (const char* name = dir_next(listing)) names.insert(name);
    // Asking again after the end must give null once more; the listing is closed only after that.
    EXPECT_EQ(dir_next(listing), nullptr);
    dir_close(listing);
    return names;
}

TEST(DirListing, GivesEveryEntryWithTheDotsThenNull) {
    TempFolder folder;
    write_bytes(folder.file("disk.xdf"), {1, 2, 3});
    EXPECT_EQ(list_all(folder.path().string()), (std::set<std::string>{".", "..", "disk.xdf"}));
    // A trailing slash on the path makes no difference.
    EXPECT_EQ(list_all(folder.path().string() + "/"), (std::set<std::string>{".", "..", "disk.xdf"}));
}

TEST(DirListing, MissingFolderGivesNull) {
    TempFolder folder;
    EXPECT_EQ(dir_open(folder.file("absent").c_str()), nullptr);
    EXPECT_EQ(dir_open(nullptr), nullptr);
}

TEST(SleepUs, SleepsWholeMillisecondsRoundedUp) {
    struct Case {
        uint32_t us;
        int64_t atLeastUs;
    };
    // 1001 us is the telling case: it must sleep two whole milliseconds, where rounding down would
    // give one.
    for (const Case c : {Case{1, 1000}, Case{1000, 1000}, Case{1001, 2000}}) {
        SCOPED_TRACE(c.us);
        const auto start = std::chrono::steady_clock::now();
        sleep_us(c.us);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(slept).count(), c.atLeastUs);
    }
}

TEST(SleepUs, ZeroDoesNotSleep) {
    // A hundred zero sleeps take far less than the single millisecond one real sleep would.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) sleep_us(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}

TEST(ProAudioPriority, ARefusedOrGrantedRequestLeavesTheThreadRunning) {
    bool ran = false;
    // The request runs on a thread of its own, so a raised priority does not stay with the test
    // runner. Whether it was granted is not checked, as the system may refuse.
    std::thread worker([&ran] {
        set_pro_audio_priority();
        ran = true;
    });
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(ReplaceFileAtomically, ReplacesAnExistingTarget) {
    TempFolder folder;
    write_bytes(folder.file("settings.ini.part"), {'n', 'e', 'w'});
    // The old content is one byte longer than the new, so a target overwritten in place without
    // being cut would keep the exclamation mark.
    write_bytes(folder.file("settings.ini"), {'o', 'l', 'd', '!'});
    EXPECT_EQ(replace_file_atomically(folder.file("settings.ini.part").c_str(), folder.file("settings.ini").c_str()),
              0);
    EXPECT_EQ(read_bytes(folder.file("settings.ini")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(std::filesystem::exists(folder.file("settings.ini.part")));
}

TEST(ReplaceFileAtomically, MissingSourceLeavesTheTarget) {
    TempFolder folder;
    write_bytes(folder.file("settings.ini"), {'o', 'l', 'd'});
    // The failure is reported as -1, and the old settings must survive it.
    EXPECT_EQ(replace_file_atomically(folder.file("absent.part").c_str(), folder.file("settings.ini").c_str()), -1);
    EXPECT_EQ(read_bytes(folder.file("settings.ini")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(Udiv128, DividesAcrossTheHighHalf) {
    const Uint128 two64 = Uint128{1} << 64;
    // The quotient itself needs more than 64 bits: 3 * 2^64 + 5 divided by 3 is 2^64 + 1,
    // remainder 2.
    EXPECT_TRUE(udiv128(two64 * 3 + 5, 3) == two64 + 1);
    EXPECT_TRUE(udiv128(~Uint128{0}, 1) == ~Uint128{0});
    EXPECT_TRUE(udiv128(~Uint128{0}, ~Uint128{0}) == 1);
    // A divisor with its top bit set: the shifted remainder passes 2^128 on the way.
    const Uint128 top = Uint128{1} << 127;
    EXPECT_TRUE(udiv128(~Uint128{0}, top + 1) == 1);
    EXPECT_TRUE(udiv128(12345, 1) == 12345);
}

TEST(Udiv128, AgreesWithTheCompilersDivisionOnRandomOperands) {
    // The fixed seed gives the same operands on every run, so a failing index can be repeated.
    std::mt19937_64 random(0x68000);
    for (int i = 0; i < 2000; ++i) {
        const Uint128 dividend = (Uint128{random()} << 64) | random();
        const int shift = static_cast<int>(random() % 128);
        // The shift of 0 to 127 gives divisors of widely different lengths, and setting the lowest
        // bit rules out division by zero.
        const Uint128 divisor = (((Uint128{random()} << 64) | random()) >> shift) | 1;
        ASSERT_TRUE(udiv128(dividend, divisor) == dividend / divisor) << i;
    }
}

TEST(SteadyClock, MicrosecondsAndSecondsAdvanceTogether) {
    const uint64_t us0 = steady_clock_us();
    const double s0 = steady_clock_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t us1 = steady_clock_us();
    const double s1 = steady_clock_seconds();
    EXPECT_GE(us1 - us0, 20000u);
    EXPECT_GE(s1 - s0, 0.020);
    // Both clocks must count from the same origin, not just at the same rate: the two readings may
    // differ by 10 ms at most.
    EXPECT_NEAR(static_cast<double>(us1) / 1e6, s1, 0.01);
}

}  // namespace
}  // namespace mac
