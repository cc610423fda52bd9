#include "machine/sound/adpcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "machine/picoseconds.hpp"
#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"
#include "machine/tests/kit/adpcm_encoder.hpp"

namespace x68k {
namespace {

using srctest::decibels;
using srctest::toneAmplitude;
using srctest::zeroCrossingFrequency;
using test::encodeAdpcmSine;

constexpr uint64_t kUs = 1'000'000;

class AdpcmTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        adpcm.setup(&scheduler, {&request, this});
    }

    // Stands in for DMAC channel 3: one byte of `feed` per rising edge of the request line.
    static void request(void* context, bool high) {
        auto* self = static_cast<AdpcmTest*>(context);
        if (!high) return;
        ++self->requests;
        if (self->fed < self->feed.size()) self->adpcm.dmaWrite(self->feed[self->fed++]);
    }

    void command(uint8_t value) { adpcm.write(0, value, kLaneOdd); }
    void data(uint8_t value) { adpcm.write(1, value, kLaneOdd); }
    uint8_t status() { return static_cast<uint8_t>(adpcm.read(0, kLaneOdd)); }

    // Renders `seconds` at 48 kHz in blocks of 128 frames, moving machine time along as the pull does.
    std::vector<int16_t> play(double seconds) {
        const auto frames = static_cast<uint64_t>(seconds * 48000);
        std::vector<int16_t> out(2 * frames, 0);
        for (uint64_t f = 0; f < frames; f += 128) {
            const uint64_t n = std::min<uint64_t>(128, frames - f);
            scheduler.runUntil(mulDiv(pulled + f + n, kPsPerSecond, 48000));
            adpcm.render(out.data() + 2 * f, static_cast<int32_t>(n), pulled + f);
        }
        pulled += frames;
        return out;
    }

    Scheduler scheduler;
    Adpcm adpcm;
    std::vector<uint8_t> feed;
    size_t fed = 0;
    int requests = 0;
    uint64_t pulled = 0;
};

std::vector<double> side(const std::vector<int16_t>& out, int which, size_t begin) {
    std::vector<double> result;
    for (size_t i = 2 * begin + static_cast<size_t>(which); i < out.size(); i += 2) result.push_back(out[i]);
    return result;
}

TEST_F(AdpcmTest, StatusReadsIdleUntilAStartAndAgainAfterAStop) {
    EXPECT_EQ(status(), 0x80);
    command(0x02);
    EXPECT_EQ(status(), 0x00);
    for (uint8_t stop : {0x01, 0x00, 0x03}) {
        SCOPED_TRACE(int{stop});
        command(0x02);
        command(stop);
        EXPECT_EQ(status(), 0x80);
    }
}

// From sample -2 and step 0, each nibble moves by the documented step's share and the index by its change:
// worked out by hand with the step sizes above.
TEST_F(AdpcmTest, ANibbleStreamDecodesToTheDocumentedSteps) {
    scheduler.runUntil(0);
    command(0x02);
    struct Expected {
        int32_t sample;
        int32_t step;
    };
    // Codes 7, 7 (byte 0x77), 0, 8 (0x80), F, 3 (0x3F).
    const Expected expected[] = {
        {-2 + 30, 8},              // step 16: 16 + 8 + 4 + 2
        {28 + 63, 16},             // step 34: 34 + 17 + 8 + 4
        {91 + 9, 15},              // step 73: 73 / 8
        {100 - 8, 14},             // step 66: -(66 / 8)
        {92 - 112, 22},            // step 60: -(60 + 30 + 15 + 7)
        {-20 + 65 + 32 + 16, 21},  // step 130: 65 + 32 + 16
    };
    const uint64_t period = adpcm.samplePeriod();
    uint64_t t = 0;
    size_t k = 0;
    for (uint8_t byte : {0x77, 0x80, 0x3F}) {
        data(byte);
        for (int half = 0; half < 2; ++half, ++k) {
            t += period;
            scheduler.runUntil(t);
            command(0x02);  // already playing: only brings the decoder up to now
            SCOPED_TRACE(k);
            EXPECT_EQ(adpcm.decodedSample(), expected[k].sample);
            EXPECT_EQ(adpcm.stepIndex(), expected[k].step);
        }
    }
}

TEST_F(AdpcmTest, ARunOfCodeSevenSaturatesAt511) {
    command(0x02);
    feed.assign(400, 0x77);
    play(0.2);
    EXPECT_EQ(adpcm.decodedSample(), 511);  // 8176 in the ring
    EXPECT_EQ(adpcm.stepIndex(), 48);
}

// The sample period is the divider over the chip clock, and the DMAC is asked for a byte every two samples:
// 512 at 8 MHz makes 15625 samples a second and a byte every 128 us.
TEST_F(AdpcmTest, TheDividerAndClockSetTheSampleRateAndTheRequestRate) {
    struct RateCase {
        uint8_t portC;
        bool fourMhz;
        uint64_t periodPs;
    };
    const RateCase cases[] = {
        {0x08, false, 64'000'000}, {0x0C, false, 64'000'000}, {0x04, false, 96'000'000}, {0x00, false, 128'000'000},
        {0x08, true, 128'000'000}, {0x04, true, 192'000'000}, {0x00, true, 256'000'000},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "port C " << int{c.portC} << (c.fourMhz ? " at 4 MHz" : " at 8 MHz"));
        adpcm.setClockSelect(c.fourMhz);
        adpcm.setPortC(c.portC);
        EXPECT_EQ(adpcm.samplePeriod(), c.periodPs);
        const uint64_t start = scheduler.now();
        scheduler.runUntil(start + 2 * c.periodPs);  // the event now runs at the new rate
        requests = 0;
        scheduler.runUntil(start + 2 * c.periodPs + 1000 * 2 * c.periodPs);
        EXPECT_EQ(requests, 1000);
    }
    adpcm.setClockSelect(false);
    adpcm.setPortC(0x08);
    requests = 0;
    const uint64_t start = scheduler.now();
    scheduler.runUntil(start + kPsPerSecond);
    EXPECT_NEAR(requests, 7812.5, 1.0);
    EXPECT_EQ(kPsPerSecond / adpcm.samplePeriod(), 15625u);
}

// A sine of 64 samples a cycle fed by DMA plays at the sample rate / 64 at every divider and clock, at its
// encoded peak x 16 x 2^-0.25 in the outputs the pan bits leave on.
TEST_F(AdpcmTest, DmaFedPlaybackAtEachDividerClockAndPan) {
    struct PlayCase {
        uint8_t portC;
        bool fourMhz;
        double sampleRate;
    };
    const PlayCase cases[] = {
        {0x08, false, 15625.0}, {0x04, false, 8000000.0 / 768}, {0x00, false, 7812.5},
        {0x09, true, 7812.5},   {0x06, true, 4000000.0 / 768},  {0x03, false, 7812.5},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "port C " << int{c.portC} << (c.fourMhz ? " at 4 MHz" : " at 8 MHz"));
        SetUp();
        feed = encodeAdpcmSine(64, 2000, 400.0);
        fed = 0;
        pulled = 0;
        adpcm.setClockSelect(c.fourMhz);
        adpcm.setPortC(c.portC);
        command(0x02);
        const std::vector<int16_t> out = play(1.0);
        const double hz = c.sampleRate / 64.0;
        for (int which : {0, 1}) {
            SCOPED_TRACE(which);
            const std::vector<double> signal = side(out, which, 9600);
            if (c.portC & (1 << which)) {
                EXPECT_EQ(*std::max_element(signal.begin(), signal.end()), 0.0);
                EXPECT_EQ(*std::min_element(signal.begin(), signal.end()), 0.0);
                continue;
            }
            EXPECT_NEAR(zeroCrossingFrequency(signal, 48000.0), hz, hz * 1e-4);
            EXPECT_NEAR(decibels(toneAmplitude(signal, hz, 48000.0) / (400.0 * 16 * 0.8408964)), 0.0, 0.5);
        }
    }
}

// Frame times are formed in 128 bits: ten hours into the run (2^64 ps is about 213 days, but the frame count
// times 10^12 passes 2^64 after 384 s) playback sounds as it does at the start.
TEST_F(AdpcmTest, PlaybackTenHoursIntoTheRunSoundsAsAtTheStart) {
    const auto sound = [&](uint64_t startFrame) {
        scheduler.reset(nullptr, nullptr, nullptr);
        scheduler.runUntil(mulDiv(startFrame, kPsPerSecond, 48000));
        adpcm.setup(&scheduler, {&request, this});
        pulled = startFrame;
        adpcm.setPortC(0x08);
        feed = encodeAdpcmSine(64, 200, 300.0);
        fed = 0;
        command(0x02);
        return side(play(0.5), 0, 4800);
    };
    const std::vector<double> early = sound(0);
    const std::vector<double> late = sound(uint64_t{10} * 3600 * 48000);
    EXPECT_NEAR(zeroCrossingFrequency(late, 48000.0), 15625.0 / 64, 0.05);
    EXPECT_NEAR(toneAmplitude(late, 15625.0 / 64, 48000.0), toneAmplitude(early, 15625.0 / 64, 48000.0), 1.0);
}

}  // namespace
}  // namespace x68k
