/*
 * Checks the mixer's sums, its target fill and its underrun count by filling two rings and reading
 * back interleaved 32-bit samples. The fixture builds fresh rings and a fresh mixer for each test,
 * with put to load a ring and mix to run one request. The last test replaces that single-threaded
 * order with two producer threads beside the mixer.
 */
#include "host/audio/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace mac {
namespace {

// The mixer is handed a plain function pointer, so the flag behind it has to be global; SetUp
// clears it so that no test inherits turbo.
bool g_turbo = false;
bool turbo() {
    return g_turbo;
}

struct MixFixture : ::testing::Test {
    void SetUp() override { g_turbo = false; }

    void put(AudioRing& ring, uint32_t frames, StereoFrame value) {
        const std::vector<StereoFrame> block(frames, value);
        ASSERT_EQ(ring.write(block.data(), frames), frames);
    }
    std::vector<int32_t> mix(uint32_t frames) {
        // The non-zero prefill exposes samples the mixer failed to write, since expected silence
        // would then read 12345.
        std::vector<int32_t> out(2 * frames, 12345);
        mixer->mix(*machine, *module, out.data(), frames, &turbo);
        return out;
    }

    std::unique_ptr<AudioRing> machine = std::make_unique<AudioRing>();
    std::unique_ptr<AudioRing> module = std::make_unique<AudioRing>();
    std::unique_ptr<AudioMixer> mixer = std::make_unique<AudioMixer>();
};

TEST_F(MixFixture, MachineSamplesAreWidenedAndAMissingTailIsSilence) {
    put(*machine, 3, {-2, 0x7FFF});
    const std::vector<int32_t> out = mix(5);
    // A sample is scaled by 65536: -2 becomes -131072. The two frames the ring lacks come out as
    // zeros.
    EXPECT_EQ(out, (std::vector<int32_t>{-131072, 0x7FFF0000, -131072, 0x7FFF0000, -131072, 0x7FFF0000, 0, 0, 0, 0}));
}

TEST_F(MixFixture, TheModuleAddsAndTheSumSaturatesInsteadOfWrapping) {
    put(*machine, 2, {0x7FFF, -0x8000});
    put(*module, 2, {0x7FFF, -0x8000});
    put(*machine, 1, {100, -100});
    put(*module, 1, {-300, 50});
    const std::vector<int32_t> out = mix(3);
    EXPECT_EQ(out[0], 0x7FFFFFFF);
    EXPECT_EQ(out[1], INT32_MIN);
    EXPECT_EQ(out[2], 0x7FFFFFFF);
    EXPECT_EQ(out[3], INT32_MIN);
    // The third frame stays in range and shows plain addition: 100 - 300 = -200 and -100 + 50 =
    // -50.
    EXPECT_EQ(out[4], -200 * 65536);
    EXPECT_EQ(out[5], -50 * 65536);
}

TEST_F(MixFixture, LongRequestsRunInChunksAcrossBothRings) {
    put(*machine, 700, {1, 2});
    put(*module, 300, {10, 20});
    const std::vector<int32_t> out = mix(700);
    EXPECT_EQ(out[0], 11 * 65536);
    // Frame 299 is the last one the module ring can supply, so its right sample is 2 + 20; from
    // frame 300 the machine is heard alone.
    EXPECT_EQ(out[2 * 299 + 1], 22 * 65536);
    EXPECT_EQ(out[2 * 300], 1 * 65536);
    EXPECT_EQ(out[2 * 699 + 1], 2 * 65536);
    EXPECT_EQ(machine->fill(), 0u);
    EXPECT_EQ(module->fill(), 0u);
}

TEST_F(MixFixture, TheTargetFillOnlyRisesAndStopsAt4096) {
    EXPECT_EQ(mixer->targetFill(), 768u);
    mixer->raiseTarget(2 * 480 + 512);
    EXPECT_EQ(mixer->targetFill(), 1472u);
    mix(1024);
    // A request for 1024 frames lifts the target to 1024 + 512; the smaller demands that follow
    // must not lower it.
    EXPECT_EQ(mixer->targetFill(), 1536u);
    mixer->raiseTarget(1000);
    mix(16);
    EXPECT_EQ(mixer->targetFill(), 1536u);
    mixer->raiseTarget(100000);
    EXPECT_EQ(mixer->targetFill(), 4096u);
}

TEST_F(MixFixture, UnderrunsCountOnlyOnceArmedAndNeverInTurbo) {
    put(*machine, 100, {1, 1});
    mix(256);
    EXPECT_EQ(mixer->underruns(), 0u) << "a short ring before it ever held 768 frames";

    // The first mix emptied the ring, so these 768 frames last for exactly three mixes of 256 and
    // the fourth is the first to run short.
    put(*machine, 768, {1, 1});
    mix(256);
    mix(256);
    mix(256);
    EXPECT_EQ(mixer->underruns(), 0u);
    mix(256);
    EXPECT_EQ(mixer->underruns(), 1u);

    g_turbo = true;
    mix(512);
    EXPECT_EQ(mixer->underruns(), 1u);
    g_turbo = false;
    mix(256);
    EXPECT_EQ(mixer->underruns(), 1u) << "turbo disarms until the ring fills again";
}

// Both producers and the mixer on their own threads, under ThreadSanitizer too: nothing is lost or reordered.
TEST_F(MixFixture, TwoProducersAndTheMixerRunTogether) {
    constexpr uint32_t kTotal = 200000;
    auto produce = [](AudioRing& ring, int16_t value) {
        const std::vector<StereoFrame> values(96, StereoFrame{value, value});
        // A full ring may take only part of a block, so progress follows the returned count.
        uint32_t sent = 0;
        while (sent < kTotal) sent += ring.write(values.data(), std::min<uint32_t>(96, kTotal - sent));
    };
    std::thread a([&] { produce(*machine, 1); });
    std::thread b([&] { produce(*module, 2); });
    int64_t sum = 0;
    std::vector<int32_t> out(2 * 256);
    // Silence adds nothing, so the sum does not depend on thread timing. Each frame adds 3 * 65536
    // on both channels, and the total of 78643200000 needs 64 bits.
    while (sum < int64_t{3} * 65536 * 2 * kTotal) {
        mixer->mix(*machine, *module, out.data(), 256, &turbo);
        for (int32_t s : out) sum += s;
    }
    a.join();
    b.join();
    EXPECT_EQ(sum, int64_t{3} * 65536 * 2 * kTotal);
}

}  // namespace
}  // namespace mac
