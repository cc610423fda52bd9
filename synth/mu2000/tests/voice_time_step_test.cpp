// The voice time step's key-ons and kills, the key-on itself, and the voices' timed work.
#include "synth/mu2000/notes/voice_time_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;
using testing::loaded_engine;
using testing::note_rig;
using testing::synthetic_rom_set;

// These tests call the core's time step directly with chosen sample times, so a deadline can be
// checked one sample before it and exactly on it. They render no audio and read the voice slots
// and tone generator state instead.
class VoiceTimeStep : public ::testing::Test {
protected:
    VoiceTimeStep() { element_.fill(64); }
    // The slot gets a pointer into the fixture's own element array, not a copy, so voices made
    // here share one element and a change to it would reach them all.
    int32_t voice_with_element(int32_t part, int32_t key) {
        const int32_t v = e_->core.allocate_voice(part, key, 100);
        e_->core.voices[size_t(v)].element = element_.data();
        e_->core.voices[size_t(v)].element_level = 100;
        return v;
    }
    // One bit per voice over two 64-bit words: voice 70 is bit 6 of word 1. The voice number must
    // lie in 0 to 127, or the index leaves the array.
    static std::array<uint64_t, 2> mask_of(int32_t v) {
        std::array<uint64_t, 2> m{};
        m[size_t(v / 64)] = uint64_t{1} << (v % 64);
        return m;
    }

    // Declared before the engine because members are built in declaration order and the engine is
    // constructed from these ROMs.
    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
    std::array<uint8_t, 84> element_{};
};

TEST_F(VoiceTimeStep, AKeyOnAndANoteOffDueTogetherKeyWriteTheGlideThenRelease) {
    const int32_t v = voice_with_element(2, 60);
    e_->core.note_serial = 1;
    e_->core.voices[size_t(v)].note_serial = 1;
    e_->core.voices[size_t(v)].pending_glide_target = 0x0123;
    e_->core.schedule_keyon(mask_of(v), 500);
    // The key-on is still waiting in the schedule, so the note-off can only mark the voice. The
    // release itself has to follow the key-on, or the note would never sound.
    e_->core.note_off(2, 60);
    EXPECT_EQ(e_->core.voices[size_t(v)].release_pending, 1);
    // One sample early nothing may happen; a key-on is due when the step's time reaches its own,
    // 500 here.
    e_->core.time_step(499);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 0);
    e_->core.time_step(500);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 1);
    EXPECT_EQ(e_->tg.voice(v).glide_target, 0x0123);
    // The pending target is used once: the key-on writes it to the tone generator and puts back
    // 0xFFFF, which stands for nothing pending.
    EXPECT_EQ(e_->core.voices[size_t(v)].pending_glide_target, 0xFFFF);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0) << "released at its key-on";
    EXPECT_EQ(e_->tg.voice(v).key_off, 1);
    EXPECT_EQ(e_->core.scheduled.size(), 0u);
}

// Masks 1, 2 and 4 are voices 0, 1 and 2. A step at 150 takes only the middle entry, due at 100,
// and the remaining two keep their order of insertion, 300 before 200, so the schedule is not
// sorted by time.
TEST_F(VoiceTimeStep, DueKeyOnsLeaveTheOthersInOrder) {
    const std::array<uint64_t, 2> a = {1, 0}, b = {2, 0}, c = {4, 0};
    e_->core.schedule_keyon(a, 300);
    e_->core.schedule_keyon(b, 100);
    e_->core.schedule_keyon(c, 200);
    e_->core.time_step(150);
    ASSERT_EQ(e_->core.scheduled.size(), 2u);
    EXPECT_EQ(e_->core.scheduled[0].time, 300u);
    EXPECT_EQ(e_->core.scheduled[1].time, 200u);
    EXPECT_EQ(e_->core.voices[1].keyed, 1);
    EXPECT_EQ(e_->core.voices[0].keyed, 0);
}

TEST_F(VoiceTimeStep, AFullScheduleKeysAtOnceAndCountsIt) {
    // Empty masks fill every place without keying a voice, so the one keyed below can only come
    // from the request that did not fit.
    for (size_t i = 0; i < scheduled_keyon_capacity; ++i) e_->core.schedule_keyon({0, 0}, 1000);
    const int32_t v = voice_with_element(0, 40);
    e_->core.schedule_keyon(mask_of(v), 2000);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 1);
    EXPECT_EQ(e_->core.keyons_issued_early, 1u);
    EXPECT_EQ(e_->core.scheduled.size(), scheduled_keyon_capacity);
}

TEST_F(VoiceTimeStep, AKilledVoiceIsFreedAtItsKillTimeWhateverTheToneGeneratorSays) {
    const int32_t v = voice_with_element(9, 42);
    const int32_t w = voice_with_element(9, 44);
    e_->core.start_voices(mask_of(v));
    e_->core.voices[size_t(v)].kill_time = 1000 + alternate_group_kill_delay;
    e_->core.voices[size_t(w)].kill_time = 5000;
    // The test sets the kill times by hand, so it must also set the earliest of them, which the
    // core keeps separately.
    e_->core.next_kill = 1000 + alternate_group_kill_delay;
    // The two steps pin the delay: alive at 2009 and freed at 2010 means 1000 plus a delay of 1010
    // samples.
    e_->core.time_step(2009);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 1);
    e_->core.time_step(2010);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0);
    EXPECT_EQ(e_->core.voices[size_t(v)].released, 0);
    EXPECT_EQ(e_->core.voices[size_t(v)].kill_time, 0u);
    EXPECT_TRUE(e_->tg.voice_active(v)) << "still sounding in the tone generator";
    EXPECT_EQ(e_->tg.voice(v).release_rate, 0x70) << "released with 0xF000";
    // Once the due voice is freed, the earliest kill time is worked out again from those left,
    // here the second voice's 5000.
    EXPECT_EQ(e_->core.next_kill, 5000u);
}

// The time step's per-voice work heard on the buses: filter envelopes and LFO, pitch envelopes, sample-and-hold.
class VoiceWork : public ::testing::Test {
protected:
    // Program ROM addresses. Each test writes just the entries its element selects. Tables of
    // 16-bit values are indexed by twice the entry number, so step rate 20 sits at filter_steps +
    // 40.
    static constexpr uint32_t cutoff_table = 0x1E5B58;
    static constexpr uint32_t filter_steps = 0x1E5C58;
    static constexpr uint32_t lfo_rates = 0x1E6516;
    static constexpr uint32_t filter_lfo_depths = 0x1E62E0;
    static constexpr uint32_t cent_table = 0x1E6D14;
    static constexpr uint32_t glide_rate_pairs = 0x1E6C94;
    static constexpr uint32_t release_codes = 0x1F4EB8;

    // An element whose filter sits at the cutoff table's entry 1, with a flat envelope.
    static element_bytes filtered() {
        element_bytes e = smu2000::testing::neutral_element();
        e[37] = 1;
        return e;
    }
    static void put_cutoff(note_rig& rig, uint16_t cutoff) { rig.roms().program().put_u16(cutoff_table + 2, cutoff); }
    // RMS of consecutive windows of the rendered signal.
    static std::vector<double> window_levels(const note_rig& rig, size_t from, size_t window, size_t count) {
        // The recording must reach from + count * window frames. With a window of 441 samples,
        // each level covers one tick of the voices' timed work.
        std::vector<double> levels;
        for (size_t w = 0; w < count; ++w) levels.push_back(test_kit::rms(rig.recorded(from + w * window, window)));
        return levels;
    }
};

TEST_F(VoiceWork, TheFilterEnvelopeSweepsOpenAtItsAttackRate) {
    element_bytes e = filtered();
    e[50] = 20;   // attack rate
    e[54] = 64;   // from the cutoff itself
    // A level L stands for (2L - 128) * 64, so 64 gives 0 and 127 gives 8,064, the distance the
    // attack has to cover. The two later levels are equal to it, so the envelope then stays put.
    e[55] = 127;  // to 126 levels above it
    e[56] = 127;
    e[57] = 127;
    note_rig rig(std::vector<element_bytes>{e});
    put_cutoff(rig, 2048);
    rig.roms().program().put_u16(filter_steps + 2 * 20, 100);  // 8,064 in steps of 100: 81 ticks of 441 samples
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(50000);
    const std::vector<double> levels = window_levels(rig, 441, 441, 100);
    const double open = levels.back();
    EXPECT_LT(test_kit::decibels(levels[4] / open), -40.0) << "closed at the start";
    for (size_t w = 5; w <= 80; ++w) EXPECT_GE(levels[w], levels[w - 1] * 0.98) << "opening, window " << w;
    EXPECT_LT(test_kit::decibels(levels[40] / open), -3.0) << "still opening half way through";
    // 81 ticks end near sample 35,721, and window 84 starts at 441 + 84 * 441 = 37,485, clear of
    // the attack's end.
    for (size_t w = 84; w < levels.size(); ++w) {
        EXPECT_NEAR(test_kit::decibels(levels[w] / open), 0.0, 0.2) << "held open from the end of the attack";
    }
}

TEST_F(VoiceWork, TheFilterLfoWobblesTheCutoffAtItsRate) {
    element_bytes e = filtered();
    e[9] = 1;    // triangle
    e[11] = 10;  // LFO speed
    e[15] = 50;  // filter depth
    note_rig rig(std::vector<element_bytes>{e});
    put_cutoff(rig, 3000);
    rig.roms().program().put_u16(lfo_rates + 2 * 10, 2048);  // a period of 16 ticks: 7,056 samples, 6.25 Hz
    rig.roms().program().put_u8(filter_lfo_depths + 50, 64);
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(44100);
    const std::vector<double> levels = window_levels(rig, 4410, 441, 80);
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(test_kit::decibels(*high / *low), 6.0) << "the cutoff moves audibly";
    // The lag of the strongest self-similarity of the level, below two periods, is the LFO's period.
    size_t best = 0;
    double best_score = -1.0;
    // The upper bound of 24 keeps out lag 32, two whole periods, which would match as well as 16.
    // The lower bound skips short lags, where neighbouring levels are alike anyway.
    for (size_t lag = 8; lag <= 24; ++lag) {
        std::vector<double> a(levels.begin(), levels.end() - long(lag)), b(levels.begin() + long(lag), levels.end());
        const double score = test_kit::correlation(a, b);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    EXPECT_EQ(best, 16u) << "16 ticks of 441 samples";
}

TEST_F(VoiceWork, PitchEnvelopeLevelsThatAreAllEqualNeverMoveTheGlide) {
    element_bytes e = smu2000::testing::neutral_element();
    // The initial level, byte 30, stays at 64, so the first segment does move: 70 counts from 63,
    // seven steps of 75 cents, 525 cents. Only the later segments have nowhere to go.
    for (size_t b = 31; b <= 33; ++b) e[b] = 70;
    note_rig rig(std::vector<element_bytes>{e});
    // Cents to pitch steps, rounded down: 100 cents give 85 and 1,200 give 1,024. The table runs
    // to four octaves.
    for (uint32_t c = 0; c <= 4800; ++c) rig.roms().program().put_u16(cent_table + 2 * c, uint16_t(c * 1024 / 1200));
    rig.roms().program().put_u16(glide_rate_pairs + 2 * 63, 0x0160);  // the first segment's glide takes ~60 ms
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(4096);
    // 4,096 samples are about 93 ms, longer than the first glide, so this is the target of a glide
    // that has already arrived.
    const int32_t settled = rig.engine().tg.voice(0).glide_target;
    EXPECT_NE(settled, 0) << "the first level is seven steps up";
    rig.render(88200);
    EXPECT_EQ(rig.engine().tg.voice(0).glide_target, settled);
    EXPECT_EQ(rig.engine().core.voices[0].pitch_envelope_segment, 3) << "nothing left to move to";
    std::vector<double> hz;
    for (size_t w = 0; w < 20; ++w) {
        hz.push_back(test_kit::zeroCrossingFrequency(rig.recorded(8192 + w * 4096, 4096), note_rig::rate));
    }
    const auto [low, high] = std::minmax_element(hz.begin(), hz.end());
    EXPECT_LT(1200.0 * std::log2(*high / *low), 0.5);
}

TEST_F(VoiceWork, APitchEnvelopeMovesOnToItsNextLevelWhenTheGlideHasArrived) {
    element_bytes e = smu2000::testing::neutral_element();
    // Byte 31 stays at 64 like the initial level, so the first segment is level and the whole rise
    // belongs to segment 1.
    e[32] = 76;  // segment 1: levels above 64 count from 63, thirteen steps of 75 cents at range code 64
    e[33] = 76;
    note_rig rig(std::vector<element_bytes>{e});
    for (uint32_t c = 0; c <= 4800; ++c) rig.roms().program().put_u16(cent_table + 2 * c, uint16_t(c * 1024 / 1200));
    rig.roms().program().put_u16(glide_rate_pairs + 2 * 63, 0x0160);
    rig.roms().program().put_u8(glide_rate_pairs + 1 + 2 * 63, 0x60);
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(88200);
    EXPECT_EQ(rig.engine().core.voices[0].pitch_envelope_segment, 3) << "segment 2 has the same level: done";
    const double root = testing::note_rig::rate / testing::note_rig::cycle;
    const double settled =
        test_kit::zeroCrossingFrequency(rig.recorded(rig.frames_recorded() - 8192, 8192), testing::note_rig::rate);
    // 975 cents convert to exactly 832 pitch steps, so rounding in the table adds nothing to the
    // error allowed here.
    EXPECT_NEAR(1200.0 * std::log2(settled / root), 975.0, 1.5);
}

TEST_F(VoiceWork, SampleAndHoldWithTheTopSpeedDrawsAPitchEvery882Samples) {
    element_bytes e = smu2000::testing::neutral_element();
    e[9] = 2;    // sample and hold
    e[11] = 63;  // the top speed
    e[14] = 40;  // depth: up to 640 cents
    note_rig rig(std::vector<element_bytes>{e});
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(6000);
    // The time of the next draw serves below as an offset into the recording, which needs the
    // engine's clock and the recorder to count from the same sample.
    const uint64_t next = rig.engine().core.voices[0].random_pitch_due;
    rig.render(12000);
    std::vector<double> held;
    for (int32_t k = 0; k < 8; ++k) {
        const size_t from = size_t(next) + size_t(k) * 882;
        // Both measurements lie inside one hold of 882 samples, at 30 to 430 and 450 to 850, so
        // neither touches the jump at its ends.
        const double first = test_kit::zeroCrossingFrequency(rig.recorded(from + 30, 400), note_rig::rate);
        const double second = test_kit::zeroCrossingFrequency(rig.recorded(from + 450, 400), note_rig::rate);
        EXPECT_NEAR(1200.0 * std::log2(second / first), 0.0, 6.0) << "held through period " << k;
        held.push_back(second);
    }
    size_t changes = 0;
    // Random draws may land close together, so two of the seven steps may differ by 10 cents or
    // less.
    for (size_t k = 1; k < held.size(); ++k) changes += std::abs(1200.0 * std::log2(held[k] / held[k - 1])) > 10.0;
    EXPECT_GE(changes, 5u) << "a new pitch at nearly every step";
}

TEST_F(VoiceWork, AReleasedVoiceGetsNoFilterWorkEightSecondsAfterItsRelease) {
    element_bytes e = filtered();
    e[9] = 1;
    e[11] = 10;
    e[15] = 50;
    e[76] = 1;  // the slowest release
    note_rig rig(std::vector<element_bytes>{e});
    put_cutoff(rig, 3000);
    rig.roms().program().put_u16(lfo_rates + 2 * 10, 2048);
    rig.roms().program().put_u8(filter_lfo_depths + 50, 64);
    rig.roms().program().put_u8(release_codes + 2, 0x01);
    rig.start();
    rig.send({0x90, 60, 100});
    rig.render(4096);
    rig.send({0x80, 60, 0});
    rig.render(2048);
    const voice_slot& v = rig.engine().core.voices[0];
    ASSERT_EQ(v.released, 1);
    const uint64_t released_at = v.release_time;
    // Eight seconds are 352,800 samples. This stops 800 short of that, so the next 2,000 samples
    // cross the limit.
    rig.render(int32_t(released_at + 352000 - rig.engine().now));
    // Without this check the filter work could stop merely because the voice had died away, and
    // the test would prove nothing about the time limit.
    ASSERT_TRUE(rig.engine().tg.voice_active(0) && rig.engine().tg.voice_not_decayed(0)) << "still sounding";
    const uint64_t due_before = v.filter_due;
    rig.render(2000);
    EXPECT_GT(v.filter_due, due_before) << "the filter LFO still runs";
    const uint64_t due_after = v.filter_due;
    rig.render(20000);
    EXPECT_TRUE(rig.engine().tg.voice_active(0)) << "audible all the same";
    EXPECT_EQ(v.filter_due, due_after) << "no more work";
    // The last piece of work may still book its successor, so the due time can stand up to one
    // tick of 441 samples past the limit.
    EXPECT_LE(due_after, released_at + 352800 + 441);
}

}  // namespace
}  // namespace smu2000
