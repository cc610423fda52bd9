/*
 * Plays whole parts through the run loop: bytes are sent, audio is rendered, and the tests look at
 * when sound begins, how partials are taken back under load, and whether the loop copes with
 * different block sizes and random input. Each test starts from a playable part that has already
 * rendered 4096 samples. Controller time runs at 125 units to a sample, which is how a start found
 * in the audio is compared with a cost in units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

namespace {

class LaPartPlay : public ::testing::Test {
protected:
    void SetUp() override {
        part = la_kit::make_playable_part(builder);
        la_kit::render(*part, 4096);
    }
    LaController& c() { return *part->controller; }
    LaControllerState& s() { return *part->memory->state; }

    // Samples from now until the first audible output of what was just sent.
    int64_t soundStart(uint32_t limit = 32000) {
        // The full limit is rendered before the search, so the part moves on by that many samples
        // whatever is found. A result of -1 means that the left channel stayed silent.
        const auto out = la_kit::render(*part, limit);
        for (size_t i = 0; i < out.size(); ++i) {
            if (std::abs(out[i]) > 0.0f) return int64_t(i);
        }
        return -1;
    }

    void quiet() {
        la_kit::send(*part, {0xB1, 123, 0});
        la_kit::render(*part, 64000);
    }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

// Records the controller times of the last byte taken and of the first partial start handed to the generator.
struct Watch {
    // Has to stay the first member, because of() turns the observer's address straight into that
    // of the Watch.
    LaControllerObserver bytes{&Watch::byte, &Watch::event};
    LaSynthObserver commands{&Watch::command};
    uint64_t last_byte = 0;
    uint64_t first_start = 0;
    static Watch* of(LaControllerObserver* o) { return reinterpret_cast<Watch*>(o); }
    static void byte(LaControllerObserver* self, uint64_t time, uint8_t) { of(self)->last_byte = time; }
    static void event(LaControllerObserver*, uint64_t, uint64_t, uint8_t, uint64_t) {}
    static void command(LaSynthObserver* self, uint64_t time, uint8_t, const LaSynthCommand* c) {
        // commands does not sit at the start of the object, so its offset is taken off to reach
        // the Watch.
        auto* watch = reinterpret_cast<Watch*>(reinterpret_cast<uint8_t*>(self) - offsetof(Watch, commands));
        // Zero stands for no start seen yet, and later starts leave the first one in place.
        if (c->alternative == kLaCommandStartSynth && watch->first_start == 0) watch->first_start = time;
    }
};

TEST_F(LaPartPlay, ProgramChangeDelaysTheNoteAfterIt) {
    uint64_t lag[2] = {};
    for (int run = 0; run < 2; ++run) {
        SetUp();
        Watch watch;
        c().observer = &watch.bytes;
        part->synth->observer = &watch.commands;
        if (run) {
            la_kit::send(*part, {0xC1, 0});
            la_kit::render(*part, 32);  // the program change's bytes are taken in this block
        }
        const uint64_t received = watch.last_byte;
        la_kit::send(*part, {0x91, 60, 100});
        // The expected wait of 19241 units is about 154 samples, so the note starts well inside
        // this block.
        la_kit::render(*part, 2000);
        // Both observers are detached before the assertion, which may leave the test, and before
        // the Watch they point to goes out of scope.
        c().observer = nullptr;
        part->synth->observer = nullptr;
        ASSERT_GT(watch.first_start, 0u);
        // With a program change the time counts from its last byte, otherwise from the last byte
        // of the note itself.
        lag[run] = watch.first_start - (run ? received : watch.last_byte);
    }
    // From the program change's last byte, the note waits out its 374 + 979 + 17888 units.
    EXPECT_GE(lag[1], 374u + 979u + 17888u);
    EXPECT_LT(lag[0], 8000u) << "without it the note starts at once";
}

TEST_F(LaPartPlay, AllResetHoldsNotesBackUntilTheGeneratorIsSetUp) {
    la_kit::send(*part, {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x01, 0xF7});
    la_kit::send(*part, {0x91, 60, 100});
    const int64_t start = soundStart(40000);
    ASSERT_GE(start, 0);
    // The sum of 382219 units is 3057.8 samples, so sample 3058 is the earliest start that passes.
    EXPECT_GE(start * 125, 3207 + 379012);
}

TEST_F(LaPartPlay, BurstOfBigNotesStartsOrDropsEveryNoteWithoutForcedWaits) {
    for (int p = 0; p < 8; ++p) s().patch_temp[p].timbre_number = 3;  // four partials
    // The timbre numbers were written directly into the patches, so each timbre has to be read
    // again before a note uses it.
    for (int p = 0; p < 8; ++p) la_read_part_timbre(c(), p);
    std::mt19937 rng(5);
    double energy = 0;
    for (int round = 0; round < 40; ++round) {
        // One four-partial note on each of the eight parts already makes 32 partials, so the
        // following rounds compete for partials with notes that are held or still fading.
        for (int p = 0; p < 8; ++p) {
            const uint8_t ch = uint8_t(0x90 | (p + 1));
            la_kit::send(*part, {ch, uint8_t(40 + rng() % 40), uint8_t(1 + rng() % 127)});
            if (rng() % 5 == 0) la_kit::send(*part, {uint8_t(0xB0 | (p + 1)), 64, uint8_t((rng() & 1) ? 127 : 0)});
            // The program is either 3 or 7.
            if (rng() % 11 == 0) la_kit::send(*part, {uint8_t(0xC0 | (p + 1)), uint8_t(3 + 4 * (rng() % 2))});
        }
        for (float v : la_kit::render(*part, 960)) energy += double(v) * v;
        ASSERT_LE(s().links.free_count, 32);
    }
    EXPECT_EQ(c().forced_waits, 0u);
    EXPECT_GT(energy, 0.0);
    EXPECT_EQ(part->synth->dropped_items, 0u);
}

TEST_F(LaPartPlay, WaitForPartialsThatNeverFadeEndsAtTheRingsLimit) {
    s().patch_temp[0].assign_mode = 2;
    s().patch_temp[0].timbre_number = 0;
    la_read_part_timbre(c(), 0);
    // Thirty-two one-partial notes on keys 40 to 71 use up the pool, as the assertion on the free
    // count confirms.
    for (int k = 0; k < 32; ++k) c().time = la_note_on(c(), c().time, 0, uint8_t(40 + k), 100);
    la_kit::render(*part, 320);
    ASSERT_EQ(s().links.free_count, 0);
    // A full item list drops the cut partials' fade, and every ramp event counts as overtaken: they never fade.
    LaSynth& synth = *part->synth;
    for (auto& issue : synth.ramp_issue) std::fill(std::begin(issue), std::end(issue), ~uint64_t(0) >> 8);
    for (uint64_t i = synth.item_count; i < kLaSynthItemCapacity; ++i) {
        synth.items[i] = LaSynthItem{0, ~uint64_t(0) >> 1, {0, 0, 0, 0}, kLaCommandControlWrite, 0, 0};
    }
    synth.item_count = kLaSynthItemCapacity;
    // Kept to show below that the forced waits leave the samples already in the ring unread and in
    // place.
    const uint64_t readBefore = synth.ring_read;
    const uint64_t fillBefore = synth.ring_fill;
    c().time = la_note_on(c(), c().time, 1, 60, 100);
    // The victim's one partial is not enough for the new two: a second victim is cut, and its wait ends at once.
    EXPECT_EQ(c().forced_waits, 2u);
    EXPECT_EQ(synth.ring_read, readBefore) << "no sample before the wait was dropped";
    EXPECT_GE(synth.ring_fill, fillBefore);
    EXPECT_LE(synth.ring_fill, kLaRingSamples);
    EXPECT_EQ(s().part[1].partials_allocated, 2) << "the note started after the cut";
}

TEST_F(LaPartPlay, OutputDoesNotDependOnTheCallSizes) {
    std::vector<float> reference;
    for (uint32_t size : {96u, 37u, 1u, 2048u, 500u}) {
        SCOPED_TRACE(size);
        SetUp();
        la_kit::send(*part, {0x91, 64, 100});
        la_kit::send(*part, {0x92, 52, 90});
        std::vector<float> out;
        while (out.size() < 12000) {
            // The condition holds for one call in each run, the first at or after sample 6000: at
            // 6000 for a size of 500, at 6031 for 37.
            if (out.size() >= 6000 && out.size() < 6000 + size) la_kit::send(*part, {0x81, 64, 0});
            const auto chunk = la_kit::render(*part, size);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        // The last chunk can overshoot, as six of 2048 make 12288, so all runs are cut to the same
        // length.
        out.resize(12000);
        if (reference.empty()) {
            reference = out;
            // The reference must sound for most of this stretch, or the comparison could pass on
            // silence.
            EXPECT_GT(std::count_if(out.begin(), out.begin() + 6000, [](float v) { return v != 0.0f; }), 4000);
            continue;
        }
        // Messages are stamped at the call that carries them: compare up to the note off's earliest call.
        for (size_t i = 0; i < 6000; ++i) ASSERT_EQ(out[i], reference[i]) << i;
    }
}

TEST_F(LaPartPlay, RandomMidiStreamsNeverStopTheLoop) {
    std::mt19937 rng(99);
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        SetUp();
        // Between 4000 and 7999 bytes, different in each pass but repeatable because the seed is
        // fixed.
        std::vector<uint8_t> data(4000 + rng() % 4000);
        for (auto& b : data) b = uint8_t(rng());
        // Coming back from this call is itself part of the test; the limits below then show that
        // the free list and the ring stayed within bounds.
        la_kit::drive_midi(*part, data.data(), data.size());
        EXPECT_LE(s().links.free_count, s().partial_count);
        EXPECT_LE(part->synth->ring_fill, kLaRingSamples);
    }
}

}  // namespace
