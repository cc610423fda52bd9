#include "synth/mu2000/native_fx/dyna_envelope.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace smu2000::native_fx {
namespace {

constexpr float unit = 32767.0f / 32768.0f;

// Identity input filters, unity detector and slope, the control equal to the envelope.
dyna_envelope_coefficients plain() {
    dyna_envelope_coefficients c;
    c.left = c.right = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    c.detect_gain = 1.0f;
    c.slope = 1.0f;
    c.attack = 0.25f;
    c.release = 1.0f;
    c.release_start = 1.0f / 1024;
    c.release_growth = 0.125f;
    c.sweep_gain = 1.0f;
    c.direct_weight = unit;
    return c;
}

struct envelope_run {
    std::vector<float> envelope, rate, control;
};

envelope_run run(const dyna_envelope_coefficients& c, dyna_envelope_state& s, float left, float right, int32_t n) {
    envelope_run r;
    for (int32_t k = 0; k < n; ++k) {
        float eq_left = 0, eq_right = 0, control = 0;
        dyna_envelope(c, s, &left, &right, &eq_left, &eq_right, &control, 1);
        r.envelope.push_back(s.envelope);
        r.rate.push_back(s.release_rate);
        r.control.push_back(control);
    }
    return r;
}

TEST(DynaEnvelope, OneSampleStepsFromTheLouderChannel) {
    struct step_case {
        const char* name;
        float gate;
        float left, right;
        float envelope, rate;
        float expected_envelope, expected_rate;
    };
    const float start = 1.0f / 1024;
    const step_case cases[] = {
        // (0.5 - 0) x attack 0.25; the rate restarts.
        {"attack from silence", 0.0f, 0.5f, 0.0f, 0.0f, 0.3f, 0.125f, start},
        {"the right channel is louder", 0.0f, 0.1f, -0.5f, 0.0f, 0.3f, 0.125f, start},
        // A level equal to the envelope is an attack sample that moves nothing but the rate.
        {"level equal to the envelope", 0.0f, 0.5f, 0.5f, 0.5f, 0.3f, 0.5f, start},
        // Release: the rate grows by 1/8 to 0.28125 before it scales the step: 0.5 - 0.5 x 0.28125.
        {"release", 0.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.359375f, 0.28125f},
        // Below the gate the detector reads silence, so a louder input than the envelope still releases.
        {"gated input releases", 0.2f, 0.125f, 0.125f, 0.0625f, 0.25f, 0.0625f - 0.0625f * 0.28125f, 0.28125f},
        {"the same input above no gate attacks", 0.0f, 0.125f, 0.125f, 0.0625f, 0.25f, 0.0625f + 0.0625f * 0.25f,
         start},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        dyna_envelope_coefficients k = plain();
        k.gate = c.gate;
        dyna_envelope_state s;
        s.envelope = c.envelope;
        s.release_rate = c.rate;
        const envelope_run r = run(k, s, c.left, c.right, 1);
        EXPECT_NEAR(r.envelope[0], c.expected_envelope, 2.5e-7);
        EXPECT_NEAR(r.rate[0], c.expected_rate, 2.5e-7);
    }
}

TEST(DynaEnvelope, HeldReleaseSpeedsUpGeometrically) {
    dyna_envelope_coefficients k = plain();
    k.release = 0.5f;
    k.release_growth = 0.05f;
    dyna_envelope_state s;
    run(k, s, 0.8f, 0.8f, 200);  // settle at the level
    ASSERT_NEAR(s.envelope, 0.8f, 1e-3);
    const envelope_run r = run(k, s, 0.0f, 0.0f, 60);
    EXPECT_NEAR(r.rate[0], (1.0f / 1024) * 1.05f, 1e-6);
    for (size_t n = 10; n < 40; ++n) EXPECT_NEAR(r.rate[n + 1] / r.rate[n], 1.05, 1e-3) << n;
    // The fraction of the envelope lost per sample is the release factor, so it grows from sample to sample.
    const auto lost = [&r](size_t n) { return 1.0 - r.envelope[n] / r.envelope[n - 1]; };
    EXPECT_GT(lost(40), 3.0 * lost(15));
    EXPECT_GT(r.envelope[59], 0.0f);
}

TEST(DynaEnvelope, ControlMapsTheEnvelopeDirectlyOrInverted) {
    struct mapping_case {
        const char* name;
        float direct, inverse, offset;
        float envelope;
        float expected;
    };
    const mapping_case cases[] = {
        {"direct", unit, 0.0f, 0.0f, 0.5f, 0.5f * unit},
        {"direct with offset", unit, 0.0f, 0.25f, 0.5f, 0.75f * unit},
        {"direct clamps at the top", unit, 0.0f, 0.75f, 0.5f, (1.0f - 1.0f / 8388608) * unit},
        // The inverted control falls as the envelope rises: (0.9 - 0.5) and (0.9 - 0.1).
        {"inverted, loud", 0.0f, unit, 0.0f, 0.5f, 0.4f * unit},
        {"inverted, quiet", 0.0f, unit, 0.0f, 0.1f, 0.8f * unit},
    };
    for (const mapping_case& c : cases) {
        SCOPED_TRACE(c.name);
        dyna_envelope_coefficients k = plain();
        k.direct_weight = c.direct;
        k.inverse_weight = c.inverse;
        k.inverse_ref = 0.9f;
        k.sweep_offset = c.offset;
        dyna_envelope_state s;
        s.envelope = c.envelope;
        // An input equal to the envelope leaves it where it is.
        const envelope_run r = run(k, s, c.envelope, 0.0f, 1);
        EXPECT_NEAR(r.control[0], c.expected, 3e-7);
    }
}

TEST(DynaEnvelope, SignedMappingGoesNegativeWithoutTheInnerInversionClamp) {
    dyna_envelope_coefficients k = plain();
    k.direct_weight = -32672.0f / 32768;
    dyna_envelope_state s;
    s.envelope = 0.5f;
    float left = 0.5f, right = 0.0f, eq_left = 0, eq_right = 0, control = 0;
    dyna_phaser_envelope(k, s, &left, &right, &eq_left, &eq_right, &control, 1);
    EXPECT_NEAR(control, -0.5f * 32672 / 32768, 3e-7);
    k.direct_weight = 0.0f;
    k.inverse_weight = unit;
    k.inverse_ref = -0.75f;
    dyna_phaser_envelope(k, s, &left, &right, &eq_left, &eq_right, &control, 1);
    EXPECT_NEAR(control, -0.25f * unit, 3e-7);
}

TEST(DynaEnvelope, InputFiltersRunPerChannelBeforeTheDetector) {
    // A one-sample delay on the left (b1 = 1) and a half gain on the right.
    dyna_envelope_coefficients k = plain();
    k.left = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    k.right.gain = 0.5f;
    dyna_envelope_state s;
    const float in_left[] = {0.5f, 0.0f, 0.0f};
    const float in_right[] = {0.25f, 0.25f, 0.0f};
    float eq_left[3], eq_right[3], control[3];
    dyna_envelope(k, s, in_left, in_right, eq_left, eq_right, control, 3);
    EXPECT_EQ(std::vector<float>(eq_left, eq_left + 3), (std::vector<float>{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(std::vector<float>(eq_right, eq_right + 3), (std::vector<float>{0.125f, 0.125f, 0.0f}));
}

}  // namespace
}  // namespace smu2000::native_fx
