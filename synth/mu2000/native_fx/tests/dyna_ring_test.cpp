#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

using params_t = std::array<uint16_t, 16>;

// Peak amplitude of the component at hz from sample from to the end.
double amplitude(const std::vector<float>& signal, size_t from, double hz) {
    return 2.0 * std::sqrt(tone_power(signal, from, signal.size(), hz)) / double(signal.size() - from);
}

constexpr size_t frames = 12000;

// Detector level 64, high pass at 20 Hz, low pass at 10240 Hz, attack 10, release 10, growth 16, direct mapping,
// no gate, a control of 20 x 129 / 32768, fully wet, flat shelves.
params_t ring_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {64, 0, 54, 10, 10, 16, 0, 0, 20, 127, 0, 0, 20, 64, 40, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class DynaRing : public ::testing::Test {
protected:
    DynaRing() {
        prepare_variation_type(rom_, dyna_ring_kind);
        set_dyna_envelope_record(rom_, dyna_ring_kind);
        set_dyna_level(rom_, dyna_level_table, 64, 0.1f);
        set_dyna_attack(rom_, 10, 0.05);
        set_dyna_release(rom_, 10, 0.5);
        // One sine cycle over the 257 entries.
        for (int32_t i = 0; i < 257; ++i) {
            rom_.put_q15(1672622 + 2 * uint32_t(i), 0.999 * std::sin(2 * std::numbers::pi * i / 256.0));
        }
        value(50, 0.0);              // no sweep: the control is the constant offset of parameter 9
        value(57, 128.0 / 32768);    // the phase range spans the cycle
        value(75, 32767.0 / 32768);  // oscillator gain
        for (int32_t j : {58, 76}) value(j, 0.5);
        rom_.set_mix_curve(1, 0);  // fully wet at mix 127: no dry signal
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, dyna_ring_kind, 0, j, v); }

    void configure(effect_flow& f, const params_t& params) {
        harness_.configure(f, variation_context(harness_, dyna_ring_kind, dyna_ring_variant, params));
    }
    std::unique_ptr<effect_flow> flow(const params_t& params) {
        auto f = create_effect_flow(dyna_ring_kind);
        f->reset();
        configure(*f, params);
        return f;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(DynaRing, SineComesOutAtTheInputFrequencyPlusAndMinusTheCarrier) {
    const double f = 3000.0;
    const std::vector<float> in = sine_signal(f, frames, 0.4f);
    for (uint16_t p9 : {10, 20, 40}) {
        // The control is the phase step per sample: a control of c turns the carrier at c x 22050 Hz.
        const double carrier = p9 * 129.0 / 32768 * 32767 / 32768 * 22050;
        SCOPED_TRACE(::testing::Message() << "carrier " << carrier << " Hz");
        const std::vector<float> out = harness_.run(*flow(ring_params({{9, p9}})), {in, in}).left;
        const size_t from = 2000;
        const double sum = f + carrier;
        const double difference = std::fabs(f - carrier);
        EXPECT_NEAR(strongest_frequency(out, from, frames, sum - 40, sum + 40, 1.0), sum, 0.5);
        EXPECT_NEAR(strongest_frequency(out, from, frames, difference - 40, difference + 40, 1.0), difference, 0.5);
        // The two side bands carry nearly all the energy, so the carrier runs on cleanly through every wrap of
        // its phase from 2^23 - 1 to -2^23.
        const double a = amplitude(out, from, sum);
        const double b = amplitude(out, from, difference);
        EXPECT_NEAR(a / b, 1.0, 0.05);
        EXPECT_GT((a * a + b * b) / 2, 0.98 * std::pow(rms(out, from, frames), 2));
        EXPECT_LT(amplitude(out, from, f), 0.01 * a);
    }
}

TEST_F(DynaRing, ControlZeroFreezesTheCarrier) {
    auto f = flow(ring_params({{9, 20}}));
    const std::vector<float> tone = sine_signal(1000, frames, 0.4f);
    const std::vector<float> lead_in(tone.begin(), tone.begin() + 1001);
    harness_.run(*f, {lead_in, lead_in});
    // The oscillator stops at its current phase: the input comes out scaled by one table value.
    configure(*f, ring_params({{9, 0}}));
    const std::vector<float> rest(tone.begin() + 1001, tone.end());
    const std::vector<float> out = harness_.run(*f, {rest, rest}).left;
    const double level = amplitude(out, 2000, 1000);
    EXPECT_GT(level, 0.01);
    EXPECT_GT(level * level / 2, 0.999 * std::pow(rms(out, 2000, out.size()), 2));
}

TEST_F(DynaRing, SilentInputGivesSilenceOnceTheFiltersHaveDecayed) {
    // A high pass at 320 Hz: at 20 Hz the quantised poles sit so close to 1 that its state needs far longer to die.
    auto f = flow(ring_params({{2, 24}, {9, 40}}));
    harness_.run(*f, {white_noise(2000, 1), white_noise(2000, 2)});
    const std::vector<float> silence(20000, 0.0f);
    const stereo_signal out = harness_.run(*f, {silence, silence});
    size_t last = 0;
    for (size_t n = 0; n < silence.size(); ++n) {
        if (out.left[n] != 0.0f || out.right[n] != 0.0f) last = n;
    }
    EXPECT_LT(last, 5000u);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
