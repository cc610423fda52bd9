#include "synth/mu2000/native_fx/asymmetric_drive_stage.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

std::vector<float> run_stage(const asymmetric_drive_settings& s, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    float dc = 0;
    for (size_t done = 0; done < in.size(); done += 32) {
        const auto n = static_cast<int32_t>(std::min<size_t>(32, in.size() - done));
        asymmetric_drive_stage(s, dc, in.data() + done, out.data() + done, n);
    }
    return out;
}

TEST(AsymmetricDriveStage, BlendZeroIsThePlainSaturatingDrive) {
    // Gain 1/64 and 16 twice: a gain of 4 before the clip, then half level.
    const asymmetric_drive_settings s{1.0f / 64, 0.1f, 1.0f / 256, 0.0f, 0.5f};
    std::vector<float> ramp(2001);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = truncate_24(static_cast<float>(-1.0 + double(i) / 1000.0));
    const std::vector<float> out = run_stage(s, ramp);
    for (size_t i = 0; i < ramp.size(); ++i) {
        const double x = ramp[i];
        const double expected = 0.5 * std::clamp(4 * x, -1.0, 1.0);
        // The first gain keeps 24 bits of x / 64, so x counts to 2^-17 and the output to 2^-16.
        ASSERT_NEAR(out[i], expected, 1.0 / 32768) << x;
    }
}

TEST(AsymmetricDriveStage, FullBlendTurnsASineIntoItsMeanFreeSquare) {
    const asymmetric_drive_settings s{1.0f / 256, 0.0f, 1.0f / 256, 32767.0f / 32768, 1.0f};
    const size_t frames = 44100;
    const std::vector<float> out = run_stage(s, sine_signal(1000.0, frames, 0.5f));
    const double doubled = tone_power(out, 4410, frames, 2000.0);
    EXPECT_LT(tone_power(out, 4410, frames, 1000.0), 1e-6 * doubled);
    // 0.25 sin^2 is 0.125 - 0.125 cos(2wt): the tone at twice the frequency has amplitude 0.125.
    EXPECT_NEAR(rms(out, 4410, frames), 0.125 / std::sqrt(2.0), 2e-3);
    double mean = 0;
    for (size_t n = 4410; n < frames; ++n) mean += out[n];
    EXPECT_NEAR(mean / double(frames - 4410), 0.0, 2e-3);
}

TEST(AsymmetricDriveStage, SlowestMeanFollowsAStepWithATimeConstantOf32768Samples) {
    const asymmetric_drive_settings s{1.0f / 256, 0.0f, 1.0f / 32768, 32767.0f / 32768, 1.0f};
    const std::vector<float> out = run_stage(s, std::vector<float>(100000, 0.5f));
    // The square is 0.25; what is left of it after the mean has followed for t samples is 0.25 exp(-t / 32768).
    for (size_t t : {size_t(0), size_t(32768), size_t(65536)}) {
        EXPECT_NEAR(out[t], 0.25 * std::exp(-double(t + 1) / 32768.0), 2e-4) << t;
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
