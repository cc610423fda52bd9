// Notes through the whole controller onto sine samples: pitch and level measured in the rendered output,
// voice allocation, releases, pedals and the part commands around them.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"
#include "synth/sc55/voices/sc55_note_on.hpp"

namespace {

using sc55test::VoiceRig;

constexpr uint64_t kSettle = 4096;  // well past the attack ramp

// Returns a view, not a copy, so the vector must outlive the result. n must not exceed s.size(),
// or the unsigned subtraction wraps around.
std::span<const double> tail(const std::vector<double>& s, size_t n) {
    return std::span<const double>(s).subspan(s.size() - n);
}

// The first voice whose state is active, or 128.
uint32_t firstSounding(const Sc55Controller& c) {
    // Scans upwards, so with several active voices it gives the lowest number and not the oldest
    // note. The result 128 is no valid index, which is why callers check it before using it.
    for (uint32_t v = 0; v < 128; ++v) {
        if (c.voice_control.voice_slots[v].active != 0) return v;
    }
    return 128;
}

TEST(Sc55Voices, TheRootKeyPlaysAtTheSampleRateAndEachOctaveDoubles) {
    struct Case {
        uint8_t key;
        uint16_t step;
        double hz;
    };
    // A step of 0x4000 advances one sample per output sample. Twelve keys up doubles it to 0x8000
    // and twelve down halves it to 0x2000, and the measured frequency must follow within 0.2
    // percent, 1 Hz at 500 Hz.
    for (const Case& k : {Case{60, 0x4000, 500.0}, Case{72, 0x8000, 1000.0}, Case{48, 0x2000, 250.0}}) {
        SCOPED_TRACE(int(k.key));
        VoiceRig rig;
        rig.midi({0x90, k.key, 127});
        const std::vector<double> out = rig.run(kSettle);
        const Sc55Controller& c = rig.controller();
        ASSERT_FALSE(sc55_controller_stopped(c));
        const uint32_t v = firstSounding(c);
        ASSERT_LT(v, 128u);
        EXPECT_EQ(rig.generator().pitch_steps[v], k.step);
        EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(out, 2048), 32000), k.hz, k.hz * 0.002);
    }
}

TEST(Sc55Voices, ALoopPlaysAtItsOwnTuningOnceReached) {
    VoiceRig rig;
    Sc55Sample& sample = rig.sound_data().sample_bank.samples[0];
    // The value is stored high byte first: 7 * 256 + 232 = 2024.
    sample.descriptor[14] = 0x07, sample.descriptor[15] = 0xE8;  // the loop one semitone up (2024)
    // Controller 91 at 0 turns the reverb send off. Otherwise the tail would still carry the
    // attack's pitch mixed into the loop's.
    rig.midi({0xB1, 91, 0, 0x91, 60, 127});
    const std::vector<double> out = rig.run(kSettle);
    // Samples 50 to 449, about 12 ms near the start, are taken before the loop is reached and so
    // still have the untouched tuning.
    const std::span<const double> attack = std::span<const double>(out).subspan(50, 400);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(attack, 32000), sc55test::kMelodicRootHz, 1.0);
    const double up = sc55test::kMelodicRootHz * std::exp2(1.0 / 12.0);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(out, 2048), 32000), up, up * 0.002);
}

TEST(Sc55Voices, ThePitchHoldsAt48kHzAfterTheResampler) {
    VoiceRig rig;
    rig.midi({0x91, 69, 127});  // part 2 plays one partial; key 69 is 9 semitones above the root
    const std::vector<double> out = rig.run(kSettle);
    std::vector<float> left(out.begin(), out.end());
    // 524288 is 2^19, so this brings the signed 20-bit output range to about -1 to 1 for the
    // resampler.
    for (float& x : left) x /= 524288.0f;
    Sc55Resampler resampler;
    sc55_resampler_design(&resampler);
    // Two input samples become three stereo frames: 4096 samples give 6144 frames, or 12288
    // values, which is three per input sample.
    std::vector<int16_t> stereo(left.size() * 3);
    const int32_t frames =
        sc55_resample_2_to_3(&resampler, left.data(), left.data(), int32_t(left.size()), stereo.data());
    ASSERT_EQ(frames, int32_t(kSettle * 3 / 2));
    std::vector<double> resampled;
    // Frames are interleaved, so index 2 * i picks the left channel. Starting at the middle leaves
    // out the attack and the start of the resampler.
    for (int32_t i = frames / 2; i < frames; ++i) resampled.push_back(stereo[size_t(2 * i)]);
    const double expected = sc55test::kMelodicRootHz * std::exp2(9.0 / 12.0);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(resampled, 48000), expected, expected * 0.002);
    // Makes sure there is a real signal, since a frequency counted from near silence would mean
    // little.
    EXPECT_GT(sc55test::rms(resampled), 1000.0);
}

// Level of a held note of part 2 once the attack is over.
double heldLevel(std::initializer_list<uint8_t> before, uint8_t velocity) {
    // Each call builds a new rig, so controllers set for one measurement cannot leak into the
    // next.
    VoiceRig rig;
    rig.midi(before);
    rig.midi({0x91, 60, velocity});
    // The vector returned by run is a temporary. It lives until the end of this full expression,
    // so the view from tail is still valid inside rms.
    return sc55test::rms(tail(rig.run(kSettle), 2048));
}

TEST(Sc55Voices, PartLevelAndExpressionFollowTheSquareLaw) {
    const double full = heldLevel({0xB1, 7, 127}, 127);
    ASSERT_GT(full, 0.0);
    const double half = heldLevel({0xB1, 7, 64}, 127);
    const double quiet = heldLevel({0xB1, 7, 127, 0xB1, 11, 32}, 127);
    // Amplitude goes with the square of value / 127, which turns the usual 20 * log10 into 40 *
    // log10. Level 64 is thus about 11.9 dB below full, and expression 32 about 24 dB below.
    EXPECT_NEAR(20 * std::log10(half / full), 40 * std::log10(64.0 / 127.0), 0.3);
    EXPECT_NEAR(20 * std::log10(quiet / full), 40 * std::log10(32.0 / 127.0), 0.3);
    // Level 0 must give exact silence, not just a very low level.
    EXPECT_EQ(heldLevel({0xB1, 7, 0}, 127), 0.0);
}

TEST(Sc55Voices, VelocityLowersTheLevelThroughTheAttenuationCurve) {
    const double loud = heldLevel({0xB1, 7, 127}, 127);
    const double soft = heldLevel({0xB1, 7, 127}, 119);
    // The kit's attenuation is 2 steps per velocity step and its amplitude curve 16 steps per 6.02 dB.
    EXPECT_NEAR(20 * std::log10(soft / loud), -16 * 6.02 / 16, 0.6);
}

TEST(Sc55Voices, ANoteOffReleasesAndThenFreesTheVoice) {
    VoiceRig rig;
    rig.midi({0xB1, 91, 0, 0x91, 60, 127});  // no reverb tail
    rig.run(kSettle);
    ASSERT_EQ(rig.sounding_voices(), 1u);
    ASSERT_EQ(rig.free_voices(), 23u);
    rig.midi({0x81, 60, 0});
    // 2048 samples are 64 ms, well inside the release, so the voice must still count as sounding
    // and still be heard.
    const std::vector<double> release = rig.run(2048);
    EXPECT_EQ(rig.sounding_voices(), 1u);  // the release takes about half a second
    EXPECT_GT(sc55test::rms(tail(release, 256)), 0.0);
    const std::vector<double> after = rig.run(32000);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(rig.free_voices(), 24u);
    // An empty part list shows that the note entry was given back along with the voice.
    EXPECT_EQ(rig.controller().voice_control.note_table.part_head[2], kSc55None);
    // Exact zero is possible here because the reverb send was turned off before the note.
    EXPECT_EQ(sc55test::rms(tail(after, 4096)), 0.0);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, HoldSustainsAndItsReleaseEndsTheNote) {
    VoiceRig rig;
    rig.midi({0xB1, 64, 127, 0x91, 60, 127});
    rig.run(kSettle);
    rig.midi({0x81, 60, 0});
    // A full second is about twice the release time, so a note that ignored the pedal would be
    // gone by now.
    rig.run(32000);
    EXPECT_EQ(rig.sounding_voices(), 1u);
    // No second note-off is sent. The one received while the pedal was down must take effect now.
    rig.midi({0xB1, 64, 0});
    rig.run(32000);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(rig.free_voices(), 24u);
}

// Takes a part index, not a MIDI channel: in these tests status 0x91 lands in part 2, 0x92 in part
// 3 and the drum status 0x99 in part 0.
uint32_t partVoices(VoiceRig& rig, uint32_t part) {
    return rig.controller().voice_control.note_table.part_voice_count[part];
}

TEST(Sc55Voices, AssignModesOnARepeatedKey) {
    struct Case {
        uint8_t mode;
        uint32_t voices;
    };
    // Three strikes of one key leave one voice in mode 0x80, two in 0x81 and all three in 0x82.
    for (const Case& k : {Case{0x80, 1}, Case{0x81, 2}, Case{0x82, 3}}) {
        SCOPED_TRACE(int(k.mode));
        VoiceRig rig;
        rig.controller().part_routing[2].mode = k.mode;
        for (int i = 0; i < 3; ++i) {
            rig.midi({0x91, 60, 100});
            // Lets each strike start before the next arrives, so the repeat meets a note that is
            // already there.
            rig.run(512);
        }
        rig.run(kSettle);
        EXPECT_EQ(partVoices(rig, 2), k.voices);
        EXPECT_EQ(rig.sounding_voices(), k.voices);
        EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
    }
}

TEST(Sc55Voices, AnOpenHiHatIsCutByTheClosedOneButNotTheKick) {
    VoiceRig rig;
    rig.midi({0x99, 36, 100, 0x99, 46, 100});  // kick, open hi-hat
    rig.run(256);
    EXPECT_EQ(partVoices(rig, 0), 2u);
    rig.midi({0x99, 42, 100});  // closed hi-hat, the same exclusive class
    rig.run(256);
    const Sc55NoteTable& t = rig.controller().voice_control.note_table;
    std::vector<uint8_t> keys;
    // Follows the part's list from its head, oldest note first. The kick therefore comes before
    // the closed hi-hat, and key 46 must be missing.
    for (uint8_t n = t.part_head[0]; n != kSc55None; n = t.notes[n].next) keys.push_back(t.notes[n].key);
    EXPECT_EQ(keys, (std::vector<uint8_t>{36, 42}));
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, AOneShotDrumEndsAtItsSampleEnd) {
    VoiceRig rig;
    rig.midi({0x99, 36, 100});
    // No note-off is sent. The sample runs out within these 250 ms, and that alone must silence
    // and free the voice.
    const std::vector<double> out = rig.run(8000);
    EXPECT_GT(sc55test::rms(std::span<const double>(out).subspan(0, 512)), 0.0);
    EXPECT_EQ(sc55test::rms(tail(out, 2048)), 0.0);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(rig.free_voices(), 24u);
}

TEST(Sc55Voices, ADrumsSecondPartialTakesItsWaveFromTheSourceKey) {
    // Two-partial drums without key follow, so the wave key shows in the pitch: key 70 plays source key 50;
    // partial 1 at 50 - 70 + 60 = 40, partial 2 (wave key 50) at its root, or at 40 when its key record keeps
    // the played key (a key classed as a melodic note or special tone).
    const double rootStep = 0x4000, fortyStep = 0x4000 * std::exp2(-20.0 / 12.0);
    // Twenty semitones down is 16384 * 2^(-20/12), about 5161, far from the root step of 16384.
    // The tolerance of 2 only has to absorb rounding.
    const std::pair<uint8_t, double> cases[] = {{0, rootStep}, {3, rootStep}, {0x80, fortyStep}, {0x81, fortyStep}};
    for (const auto& [keyClass, secondStep] : cases) {
        SCOPED_TRACE(int(keyClass));
        VoiceRig rig;
        for (uint32_t i = 100; i < kSc55RomInstruments; ++i) {
            Sc55Instrument& drum = rig.sound_data().instruments.slots[i];
            drum.partials[0].raw[13] = 64;  // no key follow
            // Copied after the key follow change above, so both partials have it.
            drum.partials[1] = drum.partials[0];
            drum.common[6] = 3;
        }
        // Every rhythm table gets the same entry for key 70, so the result does not depend on
        // which one the part uses.
        for (Sc55RhythmKeyTable& table : rig.controller().rhythm_key_tables) {
            table.pitch[70] = 50;
            table.assign_group[70] = keyClass;
        }
        rig.midi({0x99, 70, 100});
        // A short run is enough to set the pitch steps and leaves the drum voices no time to reach
        // their sample end.
        rig.run(64);
        std::array<double, 2> steps{};
        uint32_t found = 0;
        for (uint32_t v = 0; v < 128; ++v) {
            const Sc55VoiceState& s = rig.controller().voice_control.voice_slots[v];
            if (s.active == 0) continue;
            // Sorted by partial and not by voice number, so it does not matter which voice each
            // partial was given. The array has room for partials 0 and 1.
            steps[s.partial] = rig.generator().pitch_steps[v];
            ++found;
        }
        ASSERT_EQ(found, 2u);
        EXPECT_NEAR(steps[0], fortyStep, 2.0);
        EXPECT_NEAR(steps[1], secondStep, 2.0);
    }
}

TEST(Sc55Voices, AMonoPartReturnsToTheKeyStillHeld) {
    VoiceRig rig;
    // Controller 126 with value 1 switches the part to mono.
    rig.midi({0xB1, 126, 1, 0xB1, 91, 0});  // mono, no reverb tail of the other key
    rig.run(256);
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    const uint32_t voice = firstSounding(rig.controller());
    rig.midi({0x91, 67, 100});
    const std::vector<double> second = rig.run(kSettle);
    EXPECT_EQ(rig.sounding_voices(), 1u);
    // The voice number is the proof of legato: a restarted note could sound the right pitch but on
    // another voice.
    EXPECT_EQ(firstSounding(rig.controller()), voice);  // legato: the same voice, no new attack
    const double fifth = sc55test::kMelodicRootHz * std::exp2(7.0 / 12.0);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(second, 2048), 32000), fifth, fifth * 0.002);
    // Only the upper key is released. The pitch must fall back to key 60 with no new note-on,
    // which works only if the part remembers the keys still down.
    rig.midi({0x81, 67, 0});  // key 60 is still down
    const std::vector<double> back = rig.run(kSettle);
    EXPECT_EQ(rig.sounding_voices(), 1u);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(back, 2048), 32000), sc55test::kMelodicRootHz, 1.0);
    rig.midi({0x81, 60, 0});
    rig.run(32000);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, AfterAProgramChangeAMonoNoteCutsTheHeldOne) {
    VoiceRig rig;
    rig.midi({0xB1, 126, 1, 0x91, 60, 100});
    rig.run(kSettle);
    const uint32_t first = firstSounding(rig.controller());
    // The program changes while key 60 is held, so the new note needs another instrument and
    // cannot take over the running voice as in the legato test.
    rig.midi({0xC1, 3, 0x91, 64, 100});
    rig.run(kSettle);
    EXPECT_EQ(partVoices(rig, 2), 1u);
    const uint32_t second = firstSounding(rig.controller());
    // A different voice number shows a fresh start. The count of one above shows that the held
    // note was removed.
    EXPECT_NE(second, first);
    EXPECT_EQ(rig.controller().voice_control.voice_slots[second].instrument, 3);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, ABurstOf200NotesKeepsItsOrderAndStealsTheOldest) {
    VoiceRig rig;
    rig.controller().part_routing[2].mode = 0x82;  // full-multi: every note on its own
    std::vector<uint8_t> burst;
    // The keys run from 20 to 119 twice, so the second hundred repeats the first. In a mode that
    // replaces repeated keys, the count would no longer show stealing alone.
    for (int i = 0; i < 200; ++i) burst.insert(burst.end(), {0x91, uint8_t(20 + i % 100), 100});
    rig.midi(burst);
    rig.run(32000);
    const Sc55Controller& c = rig.controller();
    ASSERT_FALSE(sc55_controller_stopped(c));
    // Both queues must be empty, so the list below is the final state and not a snapshot in the
    // middle of the burst.
    EXPECT_EQ(c.ring.event_count, 0u);
    EXPECT_EQ(c.voice_control.command_count, 0u);
    const Sc55NoteTable& t = c.voice_control.note_table;
    std::vector<uint8_t> keys;
    // The limit of 30 ends the walk even if the links form a circle. Being above 24, it still lets
    // a list that is too long show up as a mismatch.
    for (uint8_t n = t.part_head[2]; n != kSc55None && keys.size() < 30; n = t.notes[n].next) {
        keys.push_back(t.notes[n].key);
    }
    std::vector<uint8_t> newest;
    // With 24 voices, notes 176 to 199 survive, which are keys 96 to 119 in the order they were
    // sent.
    for (int i = 176; i < 200; ++i) newest.push_back(uint8_t(20 + i % 100));
    EXPECT_EQ(keys, newest);
    EXPECT_EQ(rig.sounding_voices(), 24u);
}

TEST(Sc55Voices, StealingTakesFromAPartAboveItsReserveOrDropsTheNote) {
    // Part 3 takes all 24 voices in both rounds. With a reserve of 1 it is above its share and
    // loses a voice; with 24 it is not, so the new note has nowhere to go.
    for (uint8_t reserve : {1, 24}) {
        SCOPED_TRACE(int(reserve));
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        c.system.voice_reserve.reserve[3] = reserve;
        c.part_routing[3].mode = 0x82;
        for (uint8_t k = 0; k < 24; ++k) rig.midi({0x92, uint8_t(40 + k), 100});
        rig.run(kSettle);
        ASSERT_EQ(partVoices(rig, 3), 24u);
        const uint64_t ignored = c.ignored_messages;
        rig.midi({0x91, 60, 100});
        rig.run(kSettle);
        const Sc55NoteTable& t = c.voice_control.note_table;
        if (reserve == 1) {
            EXPECT_EQ(partVoices(rig, 2), 1u);
            EXPECT_EQ(partVoices(rig, 3), 23u);
            EXPECT_EQ(t.notes[t.part_head[3]].key, 41);  // the oldest, key 40, was stolen
        } else {
            EXPECT_EQ(partVoices(rig, 2), 0u);
            EXPECT_EQ(partVoices(rig, 3), 24u);
            // The dropped note is counted once, measured against the value from before it was
            // sent.
            EXPECT_EQ(c.ignored_messages, ignored + 1);
        }
        EXPECT_FALSE(sc55_controller_stopped(c));
    }
}

TEST(Sc55Voices, AllNotesOffAndAllSoundsOff) {
    for (uint8_t cc : {123, 120}) {
        SCOPED_TRACE(int(cc));
        VoiceRig rig;
        rig.midi({0x91, 60, 100, 0x91, 64, 100, 0x92, 60, 100});
        rig.run(kSettle);
        ASSERT_EQ(rig.sounding_voices(), 3u);
        rig.midi({0xB1, cc, 0});
        // Controller 120 cuts the sound and gets 64 ms, while 123 lets the notes go through their
        // normal release and needs the full second.
        rig.run(cc == 120 ? 2048 : 32000);
        EXPECT_EQ(partVoices(rig, 2), 0u);
        // The note on the other channel must survive, since both messages act on one channel only.
        EXPECT_EQ(partVoices(rig, 3), 1u);
        EXPECT_EQ(rig.sounding_voices(), 1u);
    }
}

TEST(Sc55Voices, AGsResetKillsTheNotesAndRestoresThePartDefaults) {
    VoiceRig rig;
    // Moves the level away from its default first, so that a return to 92 can only come from the
    // reset.
    rig.midi({0xB1, 7, 20, 0x91, 60, 100});
    rig.run(kSettle);
    ASSERT_EQ(rig.controller().parts[2].level, 20);
    rig.midi(sc55test::gs_dt1({0x40, 0x00, 0x7F, 0x00}));
    rig.run(kSettle);
    const Sc55Controller& c = rig.controller();
    EXPECT_EQ(c.parts[2].level, 92);  // the synthetic image's level of part index 2
    // The flag drops once the reset has run, so a reset that is still waiting would be caught
    // here.
    EXPECT_EQ(c.reset_pending, 0);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(rig.free_voices(), 24u);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55Voices, TheActiveSensingTimeoutKillsEveryNote) {
    VoiceRig rig;
    // The leading 0xFE is Active Sensing and arms the timeout. From then on silence on the input
    // counts as a lost connection.
    rig.midi({0xFE, 0xB1, 11, 40, 0x91, 60, 100, 0x92, 62, 100});
    rig.run(kSettle);
    // The timeout must not have struck yet: 128 ms is shorter than the 300 ms the MIDI standard
    // allows between bytes.
    ASSERT_EQ(rig.sounding_voices(), 2u);
    rig.run(32000);  // a second without any byte
    const Sc55Controller& c = rig.controller();
    EXPECT_EQ(rig.sounding_voices(), 0u);
    EXPECT_EQ(rig.free_voices(), 24u);
    EXPECT_EQ(c.parts[2].expression, 127);
    EXPECT_GE(c.sensing_resets, 1u);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55Voices, TheModulationWheelSwingsThePitchAroundTheNote) {
    VoiceRig rig;
    // Modulation: nothing but LFO1 pitch depth.
    rig.controller().part_controls[2].blocks[kSc55SourceModulation] = {64, 64, 64, 64, 127, 0, 0, 64, 0, 0, 0};
    rig.midi({0x91, 60, 100});
    rig.run(kSettle);
    const uint32_t v = firstSounding(rig.controller());
    ASSERT_LT(v, 128u);
    // Reads the step 100 times, 64 samples apart, and keeps the extremes. This covers 200 ms,
    // which has to be long enough for the LFO to go to both sides of the note.
    auto swing = [&] {
        uint16_t low = 0xFFFF, high = 0;
        for (int i = 0; i < 100; ++i) {
            rig.run(64);
            low = std::min(low, rig.generator().pitch_steps[v]);
            high = std::max(high, rig.generator().pitch_steps[v]);
        }
        return std::pair<uint16_t, uint16_t>(low, high);
    };
    // With the wheel at rest the step must not move at all, so the swing measured later comes from
    // the wheel alone.
    EXPECT_EQ(swing(), (std::pair<uint16_t, uint16_t>(0x4000, 0x4000)));
    rig.midi({0xB1, 1, 127});
    const auto [low, high] = swing();
    EXPECT_LT(low, 0x4000);
    EXPECT_GT(high, 0x4000);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, PortamentoGlidesFromTheLastNote) {
    VoiceRig rig;
    // A flat table makes the rate independent of the portamento time sent below. At 200
    // thousandths of a semitone per period, the 12 semitones take 60 periods.
    rig.sound_data().tables.portamento_rate_table.fill(200);  // 1/1000 semitone per update period
    rig.midi({0xB1, 5, 20, 0xB1, 65, 127, 0x91, 60, 100});
    rig.run(kSettle);
    // Key 60 is released before key 72 arrives, so the glide starts from the last note played and
    // not from one still held.
    rig.midi({0x81, 60, 0, 0x91, 72, 100});
    rig.run(300);
    // Searches by key because the voice of key 60 may still be in its release, and firstSounding
    // could return that one.
    uint32_t v = 128;
    for (uint32_t i = 0; i < 128; ++i) {
        const Sc55VoiceState& s = rig.controller().voice_control.voice_slots[i];
        if (s.active != 0 && s.key == 72) v = i;
    }
    ASSERT_LT(v, 128u);
    const uint16_t early = rig.generator().pitch_steps[v];
    EXPECT_GT(early, 0x4000);
    // 0x4800 is 1.125 times the root step, about two semitones above key 60.
    EXPECT_LT(early, 0x4800);  // still near key 60
    rig.run(32000);
    // Equality, not a tolerance: the glide must stop exactly on the target without overshooting.
    EXPECT_EQ(rig.generator().pitch_steps[v], 0x8000);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, APortamentoControlKeyHandsItsNoteToTheNextOne) {
    VoiceRig rig;
    rig.sound_data().tables.portamento_rate_table.fill(200);
    rig.midi({0xB1, 5, 20, 0x91, 60, 100});
    rig.run(kSettle);
    // Controller 84 names the key to glide from. Portamento itself is never switched on here, so
    // the glide comes from this controller alone.
    rig.midi({0xB1, 84, 60, 0x91, 72, 100});  // glide from key 60 to 72
    rig.run(300);
    const Sc55Controller& c = rig.controller();
    // One voice in the part means the held note was handed over and not joined by a second one.
    EXPECT_EQ(partVoices(rig, 2), 1u);
    uint32_t v = 128;
    for (uint32_t i = 0; i < 128; ++i) {
        if (c.voice_control.voice_slots[i].active != 0 && c.voice_control.voice_slots[i].key == 72) v = i;
    }
    ASSERT_LT(v, 128u);
    EXPECT_LT(rig.generator().pitch_steps[v], 0x4800);
    // The control key serves one note and is cleared, so a later note does not glide from it
    // again.
    EXPECT_EQ(c.voice_control.part_notes[2].control_key, kSc55None);
    rig.run(32000);
    EXPECT_EQ(rig.generator().pitch_steps[v], 0x8000);
    EXPECT_FALSE(sc55_controller_stopped(c));
}

TEST(Sc55Voices, AKey125WithoutItsSpecialToneIsSilentAndNotCounted) {
    VoiceRig rig;
    rig.midi({0x91, 125, 100});
    rig.run(2048);
    EXPECT_EQ(rig.sounding_voices(), 0u);
    // The note is dropped on purpose, so it must not appear among the ignored messages.
    EXPECT_EQ(rig.controller().ignored_messages, 0u);
    EXPECT_FALSE(sc55_controller_stopped(rig.controller()));
}

TEST(Sc55Voices, WithoutAnInstrumentWordANoteTakesTheBuiltInProgramInBankZeroOnly) {
    struct Case {
        uint8_t bank;
        uint32_t voices;
        uint64_t dropped;
    };
    for (const Case& k : {Case{0, 1, 0}, Case{8, 0, 1}}) {
        SCOPED_TRACE(int(k.bank));
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        rig.midi({0xB1, 91, 0, 0xB1, 93, 0});
        // Lets the two controllers be processed before the part and the pending note are set by
        // hand.
        rig.run(256);
        c.parts[2].bank = k.bank;
        c.parts[2].program = 5;
        // A note whose command carries no instrument word (the dispatch never queues one for MIDI).
        c.voice_control.pending_note = {0, 2, 60, 100, 0, 0, 0, 0, kSc55None, 1, 0xFFFF};
        // Called directly, since the usual path through the MIDI input would supply an instrument
        // word. Bank 0 falls back to the built-in program and sounds; bank 8 has no such fallback
        // and is counted as ignored.
        sc55_note_on(c);
        const std::vector<double> out = rig.run(kSettle);
        EXPECT_EQ(partVoices(rig, 2), k.voices);
        EXPECT_EQ(c.ignored_messages, k.dropped);
        if (k.voices != 0) {
            // Voices store the instrument in 16 bits, so the wider result of the lookup is masked
            // before comparing.
            EXPECT_EQ(c.voice_control.voice_slots[firstSounding(c)].instrument, sc55_builtin_program(0, 5) & 0xFFFF);
            EXPECT_NEAR(sc55test::zero_crossing_frequency(tail(out, 2048), 32000), 500.0, 1.0);
        }
        EXPECT_FALSE(sc55_controller_stopped(c));
    }
}

TEST(Sc55Voices, ResetsWaitForAVoiceStartThatIsStillLoading) {
    for (bool sensing : {true, false}) {
        SCOPED_TRACE(sensing);
        VoiceRig rig;
        Sc55Controller& c = rig.controller();
        Sc55Generator& g = rig.generator();
        // Every voice still sounds in the generator, so a start must wait for its voice to fall silent.
        for (uint32_t v = 0; v < g.voice_limit; ++v) {
            g.voices[v].running = 1;
            g.voices[v].amp.current = g.voices[v].level.current = 0x40000;
            // One bit per voice in 32-bit words: voice 37, for example, is bit 5 of word 1.
            g.active_mask[v >> 5] |= 1u << (v & 31);
        }
        rig.midi({0x91, 60, 127});
        // A single sample is enough to get the start prepared but not loaded, which is the state
        // the reset has to meet.
        rig.run(1);
        ASSERT_EQ(c.voice_control.voice_write_batch.batch_state, 1u);
        // Its voice keeps sounding: its ramps hold where they are.
        Sc55Voice& held = g.voices[c.voice_control.voice_write_batch.entries[0].voice];
        for (Sc55Ramp* ramp : {&held.amp, &held.level}) {
            // With target equal to current and a step of 0, the ramp cannot fall. The chosen voice
            // stays audible until the test silences it.
            ramp->current = ramp->target = 0x40000;
            ramp->step = 0;
        }
        if (sensing) {
            c.sensing_timeout_seen = 1;
        } else {
            c.reset_pending = 1;
        }
        // The flags above were set by hand, so the controller also has to be told that there is
        // work to look at.
        c.work_pending = 1;
        rig.run(kSettle);
        EXPECT_FALSE(sc55_controller_stopped(c));
        // After 128 ms the start is still waiting and the controller has not failed. The reset was
        // held back and did not tear down a half-written voice.
        EXPECT_EQ(c.voice_control.voice_write_batch.batch_state, 1u);
        held.amp.current = held.amp.target = 0;  // silent at last: the start loads, then the reset runs
        rig.run(32000);
        EXPECT_FALSE(sc55_controller_stopped(c));
        EXPECT_EQ(c.sensing_timeout_seen, 0);
        EXPECT_EQ(c.reset_pending, 0);
        EXPECT_EQ(rig.sounding_voices(), 0u);
    }
}

TEST(Sc55Voices, AnUnknownPartCommandFailsTheControllerWithoutRaising) {
    VoiceRig rig;
    Sc55VoiceControl& v = rig.controller().voice_control;
    // The last field selects the command, and 9 is none of the known ones.
    v.commands[0] = {0, 2, 0, 0, 0, 9};
    v.command_head = 0;
    v.command_count = 1;
    rig.controller().work_pending = 1;
    // The error has to be reported through the failed flag, as an exception would escape into the
    // code that renders audio.
    EXPECT_NO_THROW(rig.run(256));
    EXPECT_EQ(rig.controller().failed, 1);
}

}  // namespace
