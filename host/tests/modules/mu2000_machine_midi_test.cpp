// The MU2000 heard through the whole host: with the test kit's playable synthetic set in the data folder's
// "mu2000" folder, a stand-in IPL program of ours (programs/standin_mu2000_notes.s) sends XG System On, a reverb
// type, a voice selection and three notes, then a GS reset, a GS part parameter (key shift +12) and two notes
// through the machine's MIDI interface board while the emulation, sound-module and audio output threads run as in
// the program. The device's output holds each note at the synthetic voice's pitch for its key (the GS notes an
// octave up), in the order and at the spacing sent, and the chosen reverb's tail after the XG notes; and in the
// module ring each note starts where the board's wire time of its note-on and the module's own delays put it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/modules/module_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/tests/kit/machine_midi_run.hpp"
#include "host/tests/kit/module_ring_tap.hpp"
#include "host/tests/kit/mu2000_host_setup.hpp"
#include "test_kit/sanitized_build.hpp"
#include "test_kit/signal_measures.hpp"

namespace mac {
namespace {

using smu2000::testing::module_roms;
using test::kMidiRunRate;

const std::vector<test::SentNote> kSentNotes = {{60, module_roms::root_hz, 400},
                                                {67, module_roms::root_hz * std::exp2(7 / 12.0), 900},
                                                {72, module_roms::root_hz * 2, 1400},
                                                {62, module_roms::root_hz * std::exp2(14 / 12.0), 2900},
                                                {64, module_roms::root_hz * std::exp2(16 / 12.0), 3400}};
constexpr double kHeldMs = 300;

double window_amplitude(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, kMidiRunRate);
}

// Where in the module's output, in 48 kHz frames from its first rendered frame, a note given to the module after
// `delivered` frames starts sounding: the half-way point of its rise.
//   - The engine renders 64-frame blocks at 44.1 kHz on demand; the resampler has pulled 1 + (147 (k - 1)) div 160
//     engine frames after k output frames, so the engine's clock at delivery is that rounded up to a block.
//   - The engine times the note-on's three bytes again from that clock at 31,250 baud (3 x 14.112 samples),
//     adds its 32-sample processing delay and keys the one-element voice on 24 samples after the event's due time
//     (due 24 early, keyed when the 30 samples of note-on processing run out): 74 samples after the clock.
//   - The output conversion holds one frame, so the first sounding engine frame is the clock + 74; a step
//     between frames 73 and 74 is centred at 73.5.
//   - Output frame j of the resampler's symmetric 5,120-tap prototype (centre 2,559.5 / 160 = 15.997 engine
//     frames) stands for engine time 147 j / 160 - 15.997.
double expected_onset_frame(uint32_t delivered) {
    const uint64_t pulled = delivered == 0 ? 0 : 1 + 147 * (uint64_t{delivered} - 1) / 160;
    const uint64_t clock = (pulled + 63) / 64 * 64;
    return (double(clock) + 73.5 + 2559.5 / 160) * 160 / 147;
}

// The half-way point of the rise of a pitch in the module's output, searched for 100 ms from `from`: the level in
// 8 ms Hann windows (their centre is where a step reaches half) against the level held 40 ms on.
double measured_onset_frame(const std::vector<double>& left, size_t from, double hz) {
    constexpr size_t kWindow = 384;
    const auto level = [&](size_t at) {
        return test_kit::toneAmplitude(std::span<const double>(left.data() + at, kWindow), hz, kMidiRunRate);
    };
    if (from + 4800 + kWindow > left.size()) return -1;
    const double held = level(from + 1920);
    for (size_t at = from >= kWindow ? from - kWindow : 0; at < from + 4800; ++at) {
        if (level(at) >= 0.5 * held) return double(at + kWindow / 2);
    }
    return -1;
}

class Mu2000MachineMidi : public test::MachineMidiRun {
protected:
    void machine_set_up() override { tap_ = std::make_unique<test::ModuleRingTap>(kSynthMu2000); }
    void TearDown() override {
        MachineMidiRun::TearDown();
        tap_.reset();
    }

    std::vector<double> run(const std::string& program, double ms) {
        play_program(program);
        test::Mu2000HostSetup::know_the_version();
        mu2000_.write_roms();
        return play_through_module(kSynthMu2000, ms);
    }

    test::Mu2000HostSetup mu2000_{folder.path()};
    std::unique_ptr<test::ModuleRingTap> tap_;
};

bool is_note_on(const test::TappedMessage& message) {
    return message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0x90 && message.bytes[2] != 0;
}

TEST_F(Mu2000MachineMidi, TheProgramsNotesAreHeardAtTheirPitchesInTheirOrder) {
    if (test_kit::kSanitizedBuild) GTEST_SKIP() << "the module cannot keep real time in a sanitized build";
    const std::vector<double> left = run(TAVRO_MU2000_NOTES_ROM, 4200);
    test::expect_sent_notes(left, kSentNotes, &window_amplitude, 1.0);
    EXPECT_EQ(module_status_copy(), "");

    // The last XG note's pitch after its note-off, when the dry voice has died away (the fastest release): the
    // reverb's tail, falling.
    const std::vector<double> level = test::pitch_level(left, kSentNotes[2].hz, &window_amplitude);
    const std::vector<double> onsets = test::onsets_ms(level);
    ASSERT_FALSE(onsets.empty());
    const auto level_at = [&](double ms) { return level.at(size_t(ms)); };
    const double held = level_at(onsets.front() + 100);
    const double off = onsets.front() + kHeldMs;
    EXPECT_GT(level_at(off + 40), 0.01 * held) << "the tail rings on";
    EXPECT_LT(level_at(off + 40), 0.5 * held);
    EXPECT_LT(level_at(off + 300), 0.5 * level_at(off + 40)) << "and decays";

    // Each note-on from the board's wire to the module ring.
    stop_machine_thread();
    std::vector<test::TappedMessage> notes;
    for (const test::TappedMessage& message : tap_->messages()) {
        if (is_note_on(message)) notes.push_back(message);
    }
    ASSERT_EQ(notes.size(), kSentNotes.size());
    const std::vector<double> ring = tap_->left();
    for (size_t n = 0; n < notes.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "note " << n);
        // The program's timer sends the note-on on its millisecond; its last byte leaves the board 960 us after
        // the first, whatever the note, so the wire times lie as far apart as the program's times.
        const double wire_ms = double(notes[n].wire_ps - notes[0].wire_ps) / 1e9;
        EXPECT_NEAR(wire_ms, kSentNotes[n].on_ms - kSentNotes[0].on_ms, 0.05);
        // The sound-module thread drains the MIDI ring before each 96-frame render: the note reaches the module
        // before the ring's next block, or after the one being rendered when the board handed it over.
        const uint32_t transport = notes[n].ring_at_delivery - notes[n].ring_at_wire;
        EXPECT_TRUE(transport == 0 || transport == 96) << transport;
        const uint32_t delivered = notes[n].ring_at_delivery - tap_->first_frame();
        const double expected = expected_onset_frame(delivered);
        const double measured = measured_onset_frame(ring, delivered, kSentNotes[n].hz);
        EXPECT_NEAR(measured, expected, 12.0)
            << "delivered at " << delivered << ", " << (expected - delivered) / 48 << " ms later expected";
    }
}

}  // namespace
}  // namespace mac
