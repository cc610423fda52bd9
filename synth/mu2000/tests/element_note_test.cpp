// Note-ons of a part with a synthetic voice: the element's voice is keyed after the modelled processing time and
// sounds at the pitch of its key over a looped one-cycle sine; the note-off releases it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

using testing::element_bytes;

constexpr uint32_t sine_word = testing::note_rig::sine_word;
constexpr int32_t cycle = testing::note_rig::cycle;
constexpr double rate = testing::note_rig::rate;

// The constructor starts the rig, so a test begins with a running engine. Rendering adds to one
// growing signal, and recorded reads a window of it by absolute frame index. A derived fixture
// passes its own elements to change the voice.
class ElementNote : public ::testing::Test {
protected:
    explicit ElementNote(std::vector<element_bytes> elements = {testing::neutral_element()}) : rig_(elements) {
        rig_.start();
    }

    native_engine& engine() { return rig_.engine(); }
    void send(std::initializer_list<uint8_t> bytes) { rig_.send(bytes); }
    void render(int32_t frames) { rig_.render(frames); }
    std::span<const float> recorded(size_t from, size_t count) const { return rig_.recorded(from, count); }

    // Declared before the three references because members are initialised in declaration order
    // and their initialisers call into the rig.
    testing::note_rig rig_;
    testing::synthetic_rom_set& roms_{rig_.roms()};
    testing::synthetic_wave_memory& waves_{rig_.waves()};
    const testing::bus_recorder& recorder_{rig_.recorder()};
};

TEST_F(ElementNote, TheKeySoundsAtItsPitchOverTheLoopedCycle) {
    struct pitch_case {
        uint8_t key;
        double hz;
    };
    const double root = rate / cycle;  // key 60 is the zone's root: one wave sample per frame
    for (const pitch_case c : {pitch_case{60, root}, pitch_case{72, 2 * root}, pitch_case{48, root / 2},
                               pitch_case{67, root * std::pow(2.0, 7.0 / 12.0)}}) {
        SCOPED_TRACE(int(c.key));
        // The signal keeps growing across the cases, so the windows count from its length before
        // this note-on. Skipping 512 frames leaves out the key-on delay and the onset.
        const size_t start = recorder_.signal.size();
        send({0x90, c.key, 100});
        render(4096);
        const double cents =
            1200.0 * std::log2(test_kit::zeroCrossingFrequency(recorded(start + 512, 3072), rate) / c.hz);
        EXPECT_NEAR(cents, 0.0, 1.0);
        EXPECT_GT(test_kit::rms(recorded(start + 512, 3072)), 0.01);
        send({0x80, c.key, 0});
        // Time for the release to fade; a remaining tail would mix into the next key's
        // measurement.
        render(8192);
    }
}

TEST_F(ElementNote, AOneElementNoteIsKeyedAbout24SamplesAfterItsTimeAndTheNoteOffReleasesIt) {
    render(1024);
    send({0x90, 60, 100});
    render(2048);
    ASSERT_EQ(recorder_.event_times.size(), 1u);
    const size_t t = size_t(recorder_.event_times[0]);
    const voice_slot& v = engine().core.voices[0];
    EXPECT_EQ(v.state, 1);
    EXPECT_EQ(v.keyed, 1);
    EXPECT_EQ(v.scheduled_keyon_time, t + 24);
    // This window ends 4 samples before the key-on and the next opens 2 samples after it, so the
    // two bracket the start without fixing the first non-zero sample.
    EXPECT_EQ(test_kit::peak(recorded(t, 20)), 0.0) << "silent until the key-on";
    EXPECT_GT(test_kit::peak(recorded(t + 26, 64)), 0.1);
    // Taken before the note-off as the yardstick: a second later the level must be below a
    // thousandth of it, 60 dB down.
    const double held = test_kit::rms(recorded(recorder_.signal.size() - 512, 512));
    send({0x80, 60, 0});
    render(44100);
    EXPECT_EQ(v.state, 0);
    EXPECT_EQ(v.released, 1);
    EXPECT_GT(held, 0.05);
    EXPECT_LT(test_kit::rms(recorded(recorder_.signal.size() - 512, 512)), held * 1e-3) << "released to silence";
}

// Two bytes take 2 x 112896 / 8000 = 28.2 samples on the wire, less than the 30 an element costs.
// Each later key-on therefore follows from the one before and not from its own event: t[0] + 24,
// then + 56, then + 88.
TEST_F(ElementNote, TheKeyOnsOfAChordFanOut) {
    render(1024);
    send({0x90, 60, 100, 64, 100, 67, 100});  // running status: a note-on every two bytes on the wire
    render(2048);
    const std::vector<uint64_t>& t = recorder_.event_times;
    ASSERT_EQ(t.size(), 3u);
    ASSERT_LT(t[1] - t[0], 30u) << "within one element's processing time";
    const auto keyon = [this](int32_t voice) { return engine().core.voices[size_t(voice)].scheduled_keyon_time; };
    EXPECT_EQ(keyon(0), t[0] + 24);
    EXPECT_EQ(keyon(1), keyon(0) + 2 + 30) << "2 samples plus its element's cost after the first";
    EXPECT_EQ(keyon(2), keyon(1) + 2 + 30);
    for (int32_t v = 0; v < 3; ++v) EXPECT_EQ(engine().core.voices[size_t(v)].keyed, 1);
}

TEST_F(ElementNote, WithEveryVoiceSoundingANoteStealsARecentReleaseFirstThenTheOldest) {
    send({0x90});
    // Key n lands in voice n, which the checks on voices 5 and 0 rely on. The 257 bytes last about
    // 3627 samples on the wire, so 8192 frames cover them all.
    for (uint8_t key = 0; key < 128; ++key) send({key, 100});
    render(8192);
    ASSERT_EQ(engine().core.allocation_counter, 128u);
    send({0x80, 5, 0});
    render(256);
    send({0x90, 60, 100});
    render(256);
    EXPECT_EQ(engine().core.voices[5].received_key, 60) << "the voice released a moment ago";
    send({0x90, 61, 100});
    render(256);
    EXPECT_EQ(engine().core.voices[0].received_key, 61) << "then the oldest sounding voice";
    EXPECT_EQ(engine().core.voices[0].keyed, 1);
}

// The second strike takes voice 1, while voice 0 is keyed off and fades at the cut's own release
// rate, 0xD9 without its top bit, 0x59.
TEST_F(ElementNote, TheSameKeyStruckAgainInSingleAssignCutsTheFirstNote) {
    engine().params.parts[0].bytes[0x06] = 0;  // same note number key-on assign: single
    send({0x90, 60, 100});
    render(1024);
    send({0x90, 60, 100});
    render(1024);
    const tg_voice& first = engine().tg.voice(0);
    EXPECT_EQ(engine().core.voices[0].cut, 1);
    EXPECT_EQ(first.key_off, 1);
    EXPECT_EQ(first.release_rate, 0xD9 & 0x7F) << "the cut release";
    EXPECT_EQ(engine().core.voices[1].state, 1);
    EXPECT_EQ(engine().core.voices[1].keyed, 1);
}

// Each case misses one lower limit by one and meets the other: key 59 under 60, then velocity 40
// under 41.
TEST_F(ElementNote, ANoteOutsideTheElementsRangesSoundsNothingButTakesProcessingTime) {
    struct range_case {
        uint8_t key;
        uint8_t velocity;
        uint8_t key_low;
        uint8_t velocity_low;
    };
    for (const range_case c : {range_case{59, 100, 60, 0}, range_case{60, 40, 0, 41}}) {
        SCOPED_TRACE(int(c.key));
        element_bytes e = testing::neutral_element();
        e[4] = c.key_low;
        e[6] = c.velocity_low;
        // The record must be in the program ROM before an engine is built from it, hence a fresh
        // engine for each case.
        testing::put_voice(roms_.program(), testing::first_voice_record, 99, std::vector<element_bytes>{e});
        testing::loaded_engine fresh(roms_, waves_);
        fresh->params.parts[0].set_voice_rom_offset(testing::first_voice_record);
        for (uint8_t b : {uint8_t(0x90), c.key, c.velocity}) fresh->receive_midi_byte(b, 0);
        std::vector<float> l(512), r(512);
        fresh->render_block(l.data(), r.data(), 512);
        EXPECT_EQ(fresh->core.allocation_counter, 0u);
        EXPECT_GT(fresh->core.busy_until, 0u) << "30 samples of processing time all the same";
    }
}

// A unit is 2.5 ms at 44.1 kHz: code 3 delays by 4 units or 441 samples, code 4 by 882, code 7 by
// 2646. The 4096 frames after the note reach past the longest delay, so the voice is keyed by
// then.
TEST_F(ElementNote, StartDelaysStartOnTheTwoAndAHalfMillisecondGrid) {
    struct delay_case {
        uint8_t code;
        int32_t units;  // of 110.25 samples
    };
    std::vector<uint64_t> keyons;
    for (const delay_case c : {delay_case{3, 4}, delay_case{4, 8}, delay_case{7, 24}}) {
        SCOPED_TRACE(int(c.code));
        element_bytes e = testing::neutral_element();
        e[72] = c.code;
        testing::put_voice(roms_.program(), testing::first_voice_record, 99, std::vector<element_bytes>{e});
        testing::loaded_engine fresh(roms_, waves_);
        fresh->params.parts[0].set_voice_rom_offset(testing::first_voice_record);
        std::vector<float> l(4096), r(4096);
        fresh->render_block(l.data(), r.data(), 1000);
        for (uint8_t b : {0x90, 60, 100}) fresh->receive_midi_byte(b, 0);
        fresh->render_block(l.data(), r.data(), 4096);
        const voice_slot& v = fresh->core.voices[0];
        EXPECT_EQ(v.keyed, 1);
        // burst_start counts 64ths of a sample, hence the division. The key-on falls on a grid
        // point, so it may stand up to one grid step away from the nominal delay.
        const double after_run = double(v.scheduled_keyon_time) - double(fresh->core.burst_start) / 64.0;
        EXPECT_NEAR(after_run, c.units * 110.25, 110.25 + 2.0) << "the delay after the note-on run's start";
        keyons.push_back(v.scheduled_keyon_time);
    }
    // The three engines get the note at the same time, so the grid error cancels and the
    // differences are held to 1 sample: 441 and 2205.
    EXPECT_NEAR(double(keyons[1] - keyons[0]), 4 * 110.25, 1.0);
    EXPECT_NEAR(double(keyons[2] - keyons[0]), 20 * 110.25, 1.0);
}

TEST_F(ElementNote, AWaveWithoutAZoneForTheKeyWritesOnlyThePartsRegisters) {
    testing::put_key_zone(roms_.program(), 0, 60, 50, sine_word, cycle);  // keys up to 50 only
    testing::loaded_engine fresh(roms_, waves_);
    fresh->params.parts[0].set_voice_rom_offset(testing::first_voice_record);
    for (uint8_t b : {0x90, 60, 100}) fresh->receive_midi_byte(b, 0);
    std::vector<float> l(1024), r(1024);
    fresh->render_block(l.data(), r.data(), 1024);
    const voice_slot& v = fresh->core.voices[0];
    EXPECT_EQ(v.key_zone, nullptr);
    EXPECT_EQ(v.keyed, 1) << "set up and keyed like the others";
    // A default-constructed tg_voice is the untouched baseline below: equality shows that a
    // register was not written, inequality that it was.
    const tg_voice& t = fresh->tg.voice(0);
    EXPECT_EQ(t.attack_rate, 0) << "the amplitude registers come from the zone's image";
    EXPECT_EQ(t.loop_length, 0) << "so do the wave addresses";
    EXPECT_NE(t.send_att[0], tg_voice{}.send_att[0]) << "the sends are the part's";
    EXPECT_EQ(t.output_mode, tg_voice{}.output_mode) << "and the routing is written only with the image";
}

// Two elements, the second a coarse offset of 76 (an octave up): keyed together after the cost of both.
class TwoElementNote : public ElementNote {
protected:
    TwoElementNote() : ElementNote(two_elements()) {}
    // Static because it supplies the base constructor's argument, before the object exists.
    static std::vector<element_bytes> two_elements() {
        element_bytes up = testing::neutral_element();
        up[17] = 76;
        return {testing::neutral_element(), up};
    }
};

// One element alone is keyed at t + 24; the second adds its 30 samples, and neither voice starts
// before both are processed.
TEST_F(TwoElementNote, BothVoicesAreKeyedTogetherAbout54SamplesAfterTheNoteOn) {
    render(1024);
    send({0x90, 60, 100});
    render(2048);
    const uint64_t t = recorder_.event_times.at(0);
    EXPECT_EQ(engine().core.voices[0].scheduled_keyon_time, t + 54);
    EXPECT_EQ(engine().core.voices[1].scheduled_keyon_time, t + 54);
    EXPECT_EQ(test_kit::peak(recorded(size_t(t), 50)), 0.0);
    EXPECT_GT(test_kit::peak(recorded(size_t(t) + 56, 64)), 0.1);
}

// The wave is a pure sine, so the first element has no partial at twice the base frequency and
// power there must come from the second.
TEST_F(TwoElementNote, ACoarseOffsetOf76SoundsAnOctaveUp) {
    send({0x90, 60, 100});
    render(4096);
    const double base = rate / cycle;
    const std::span<const float> both = recorded(512, 3072);
    EXPECT_GT(test_kit::tonePower(both, 2 * base, rate), 0.1 * test_kit::tonePower(both, base, rate));
    EXPECT_EQ(engine().tg.voice(1).pitch, 1024) << "one octave in the pitch register";
    EXPECT_EQ(engine().tg.voice(0).pitch, 0);
}

// Voice records, elements and zones of random bytes: every note-on stays inside the ROM and every sounding voice
// has its element.
TEST(ElementNoteOverRandomRom, NoteOnsAndOffsKeepTheirVoicesConsistent) {
    testing::synthetic_wave_memory waves;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        testing::synthetic_rom_set roms;
        roms.randomise_program(seed);
        testing::loaded_engine e(roms, waves);
        uint32_t state = seed * 2654435761u;
        // Gives 0 to n - 1 in a repeatable sequence; n must not be 0. The low 8 bits are shifted
        // out because in a generator modulo a power of two they repeat with short periods.
        const auto next = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        std::vector<float> l(256), r(256);
        for (int32_t step = 0; step < 200; ++step) {
            e->params.parts[0].set_voice_rom_offset(testing::first_voice_record + 2 * next(0x1E000));
            const uint8_t key = uint8_t(next(128));
            // Velocity is 1 to 127, so a 0x90 here never means a note-off. A braced list is
            // evaluated left to right, which keeps the random sequence fixed.
            for (uint8_t b : {uint8_t(next(2) != 0 ? 0x90 : 0x80), key, uint8_t(1 + next(127))})
                e->receive_midi_byte(b, 0);
            e->render_block(l.data(), r.data(), int32_t(1 + next(256)));
        }
        // Without an allocated voice the checks below would pass on idle slots alone.
        EXPECT_GT(e->core.allocation_counter, 0u) << "random elements answer some notes";
        for (const voice_slot& v : e->core.voices) {
            EXPECT_TRUE(v.state == 0 || v.element != nullptr);
            EXPECT_FALSE(v.state == 1 && v.released);
        }
    }
}

}  // namespace
}  // namespace smu2000
