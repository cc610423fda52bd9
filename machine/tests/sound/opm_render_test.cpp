#include "machine/sound/opm_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"
#include "machine/sound/opm_record.hpp"

namespace tavro {
namespace {

using srctest::decibels;
using srctest::toneAmplitude;
using srctest::zeroCrossingFrequency;
using x68k::OpmRecord;
using x68k::OpmRecordKind;

constexpr double kOutputRate = 48000.0;
// KC 0x4A at our 4 MHz clock: the chip's step of 8249 units of 2^-20 cycle at 62500 Hz.
constexpr double kA4Hz = 8249 * 62500.0 / 1048576.0;

OpmRender& freshRender() {
    static OpmRender render;
    char error[160];
    EXPECT_TRUE(render.rebuild(error));
    return render;
}

void recordWrite(OpmRender& render, uint32_t position, uint8_t reg, uint8_t value) {
    render.record(OpmRecord{position, OpmRecordKind::RegisterWrite, reg, value}.pack());
}

// Channel 0 as one full carrier (C2, connection 7) on A4, keyed at `position`.
void recordNote(OpmRender& render, uint32_t position) {
    recordWrite(render, position, 0x20, 0xC7);
    for (uint8_t slot : {0, 8, 16}) recordWrite(render, position, 0x60 + slot, 0x7F);
    recordWrite(render, position, 0x60 + 24, 0x00);
    recordWrite(render, position, 0x80 + 24, 0x1F);
    recordWrite(render, position, 0x40 + 24, 0x01);
    recordWrite(render, position, 0x28, 0x4A);
    recordWrite(render, position, 0x08, 0x78);
}

std::vector<double> left(const std::vector<int16_t>& interleaved, size_t begin) {
    std::vector<double> out;
    for (size_t i = 2 * begin; i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
    return out;
}

// At level 12 a full carrier (8168 from the engine) reaches the machine's mix at 10^-0.4 of that, on the
// chip's pitch.
TEST(OpmRender, ANoteSoundsAtItsPitchAndTheOutputLevel) {
    OpmRender& render = freshRender();
    render.record(OpmRecord{0, OpmRecordKind::OutputLevel, 0, 12}.pack());
    recordNote(render, 0);
    std::vector<int16_t> out(2 * 48000, 0);
    render.render(out.data(), 48000);
    const std::vector<double> steady = left(out, 4800);
    EXPECT_NEAR(zeroCrossingFrequency(steady, kOutputRate), kA4Hz, 0.01);
    EXPECT_NEAR(decibels(toneAmplitude(steady, kA4Hz, kOutputRate) / (8168.0 * std::pow(10.0, -0.4))), 0.0, 0.1);
    EXPECT_EQ(out[1], out[0]);  // both outputs on
}

// A record applies when the engine reaches its sample position: a key-on at sample 6250 (100 ms) is heard
// from output frame 4800 on, after the filter's delay of a few frames.
TEST(OpmRender, RecordsApplyAtTheirSamplePositions) {
    OpmRender& render = freshRender();
    render.record(OpmRecord{0, OpmRecordKind::OutputLevel, 0, 16}.pack());
    recordNote(render, 6250);
    std::vector<int16_t> out(2 * 9600, 0);
    render.render(out.data(), 9600);
    size_t first = 0;
    while (first < 9600 && std::abs(out[2 * first]) < 16) ++first;
    EXPECT_GE(first, 4800u);
    EXPECT_LE(first, 4812u);
    EXPECT_EQ(render.pending(), 0u);
    EXPECT_EQ(render.samplesProduced(), 12499u);  // input frames 0 to 12498 make output frames 0 to 9599
}

TEST(OpmRender, ItAddsIntoTheBufferWithSaturation) {
    OpmRender& render = freshRender();
    render.record(OpmRecord{0, OpmRecordKind::OutputLevel, 0, 16}.pack());
    recordNote(render, 0);
    std::vector<int16_t> out(2 * 4800, 30000);
    render.render(out.data(), 4800);
    int16_t highest = 0;
    for (int16_t v : out) highest = std::max(highest, v);
    EXPECT_EQ(highest, 32767);
    EXPECT_GT(*std::min_element(out.begin(), out.end()), 30000 - 8300);
}

TEST(OpmRender, LevelZeroIsSilentAndAResetRecordSilencesTheEngine) {
    OpmRender& render = freshRender();
    render.record(OpmRecord{0, OpmRecordKind::OutputLevel, 0, 0}.pack());
    recordNote(render, 0);
    std::vector<int16_t> out(2 * 4800, 0);
    render.render(out.data(), 4800);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0);

    render.record(OpmRecord{6250, OpmRecordKind::OutputLevel, 0, 16}.pack());
    render.record(OpmRecord{7000, OpmRecordKind::EngineReset, 0, 0}.pack());
    std::vector<int16_t> after(2 * 4800, 0);
    render.render(after.data(), 4800);
    // Sample 7000 is output frame 576 here; once the filter's 190 taps hold only silence the output is 0.
    EXPECT_GT(*std::max_element(after.begin(), after.begin() + 2 * 576), 1000);
    EXPECT_EQ(*std::max_element(after.begin() + 2 * 800, after.end()), 0);
}

}  // namespace
}  // namespace tavro
