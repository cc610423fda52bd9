// The render loop: sub-blocks cut at deadlines, event dispatch, the tick grid, the oscillators and the output
// conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000 {
namespace {

// Drives a native_engine one render_block at a time and checks where the loop cuts it, using a
// probe that the engine calls on each dispatch and before each mixing pass. A test sets the clock,
// deadlines or queued events first, renders, and then reads the recorded passes and the engine's
// state. The clock seen in those calls runs one ahead of the frame about to be rendered, so
// something due at time 20 from a start at 0 leaves a first pass of 19 frames. The other tests
// call the oscillator bank, rate conversion and output conversion directly.
struct recorded_dispatch {
    uint64_t now;
    event_kind kind;
    uint8_t data1;
    size_t passes_before;
};

// Records what the loop does; fill, when set, plays the effect section and writes the work buffers.
struct recording_probe final : render_probe {
    void dispatched(const timed_event& event, uint64_t now) override {
        // The number of passes so far places the dispatch between sub-blocks: 0 means before the
        // first one, 1 between the first and the second.
        dispatches.push_back({now, event.kind, event.data1, passes.size()});
    }
    void mixing(native_engine& engine, int32_t frames) override {
        passes.push_back(frames);
        // The clock has already moved one past the first frame of the pass, so one is taken off to
        // store the frame itself.
        pass_starts.push_back(engine.now - 1);
        // An empty std::function throws when called, so tests that set no fill must skip this
        // step.
        if (fill) fill(engine, frames);
    }

    std::vector<recorded_dispatch> dispatches;
    std::vector<int32_t> passes;
    std::vector<uint64_t> pass_starts;
    std::function<void(native_engine&, int32_t)> fill;
};

class RenderLoop : public ::testing::Test {
protected:
    RenderLoop() { attach(*engine_); }

    // The core reaches the tone generator and the parameters as after a load.
    void attach(native_engine& e) {
        // These pointers lead to the probe and to parts of the same engine, so a test that
        // replaces engine_ must attach the new one before rendering.
        e.probe = &probe_;
        e.core.tg.tg = &e.tg;
        e.core.params = &e.params;
        e.core.drum_setups = &e.drum_setups;
    }

    void render(int32_t frames) {
        // The value 9 lies outside anything the conversion can give, so a sample the engine fails
        // to write shows up in a comparison.
        left_.assign(size_t(frames), 9.0f);
        right_.assign(size_t(frames), 9.0f);
        engine_->render_block(left_.data(), right_.data(), frames);
    }
    // Queues a control change due at the given sample.
    void queue_due(uint64_t due, uint8_t data1) {
        // Turns a due sample back into the arrival time the queue takes, at 8000 units a sample
        // and 32 samples of delay. Due 1010 becomes 8080000 - 256000 = 7824000. A due time below
        // 32 would wrap around in unsigned arithmetic.
        engine_->midi.queue_event(event_kind::control_change, 0, data1, 0, due * 8000 - 256000, no_drums_);
    }

    struct no_drums final : drum_channel_test {
        bool any_drum_part(uint8_t) const override { return false; }
    } no_drums_;
    std::unique_ptr<native_engine> engine_ = std::make_unique<native_engine>();
    recording_probe probe_;
    std::vector<float> left_, right_;
};

TEST_F(RenderLoop, NothingDueRendersThirtyTwoFrameSubBlocks) {
    render(64);
    EXPECT_EQ(probe_.passes, (std::vector<int32_t>{32, 32}));
    EXPECT_EQ(engine_->now, 64u);
    render(5);
    EXPECT_EQ(probe_.passes.back(), 5);
}

TEST_F(RenderLoop, AQueuedEventCutsTheBlockAndIsDispatchedBeforeItsFrame) {
    engine_->now = 1000;
    queue_due(1010, 1);
    render(64);
    // The first pass covers frames 1000 to 1008. After the cut the sub-blocks are counted from
    // frame 1009 and not from a fixed grid, so 32 and then the remaining 23 follow.
    EXPECT_EQ(probe_.passes, (std::vector<int32_t>{9, 32, 23}));
    ASSERT_EQ(probe_.dispatches.size(), 1u);
    EXPECT_EQ(probe_.dispatches[0].now, 1010u);
    EXPECT_EQ(probe_.dispatches[0].passes_before, 1u);
    EXPECT_EQ(probe_.pass_starts[1], 1009u) << "the event comes before frame 1009";
}

TEST_F(RenderLoop, EqualTimesDispatchInArrivalOrderInOneSubBlockAndPastOnesAtOnce) {
    engine_->now = 2000;
    queue_due(1500, 9);
    queue_due(2010, 1);
    queue_due(2010, 2);
    queue_due(2010, 3);
    render(64);
    ASSERT_EQ(probe_.dispatches.size(), 4u);
    EXPECT_EQ(probe_.dispatches[0].data1, 9);
    // The event for 1500 lies 500 samples in the past and goes out before any frame is rendered,
    // rather than being dropped.
    EXPECT_EQ(probe_.dispatches[0].passes_before, 0u);
    for (size_t i = 1; i < 4; ++i) {
        // The data byte holds the order of queueing, and the equal pass counts show that the three
        // events share one cut instead of making empty sub-blocks between them.
        EXPECT_EQ(probe_.dispatches[i].data1, i);
        EXPECT_EQ(probe_.dispatches[i].passes_before, 1u);
    }
    EXPECT_EQ(engine_->midi.sysex_used(), 0u);
}

TEST_F(RenderLoop, EveryKindOfDeadlineCutsASubBlock) {
    struct deadline_case {
        const char* label;
        std::function<void(native_engine&)> set;
    };
    // Each case sets one kind of deadline to 20 on an engine whose clock is at 0, so the cut after
    // 19 frames can come only from that kind.
    const deadline_case cases[] = {
        {"oscillator change",
         [](native_engine& e) {
             e.lfo_banks[1].channels[7].pending_word = 0x40;
             e.lfo_banks[1].channels[7].change_deadline = 20;
         }},
        {"block unmuting", [](native_engine& e) { e.insertion_blocks[2].block.mute_until = 20; }},
        {"voice kill", [](native_engine& e) { e.core.next_kill = 20; }},
        {"pitch refresh", [](native_engine& e) { e.core.pitch_refresh_min = 20; }},
        {"scheduled key-on", [](native_engine& e) { e.core.scheduled.push({{1, 0}, 20}); }},
        {"voice update", [](native_engine& e) {
             // The voice update case sets the request and its time together.
             e.core.voices_need_update = 1;
             e.core.next_voice_update = 20;
         }},
    };
    for (const deadline_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new engine keeps the deadline of one case from cutting the next. The probe is shared
        // by all cases, so its passes have to be cleared as well.
        engine_ = std::make_unique<native_engine>();
        attach(*engine_);
        probe_.passes.clear();
        c.set(*engine_);
        render(40);
        // Only the first cut is fixed here. What follows depends on the work done at the deadline,
        // so the test asks just for a second pass.
        ASSERT_GE(probe_.passes.size(), 2u);
        EXPECT_EQ(probe_.passes[0], 19);
    }
}

TEST_F(RenderLoop, AnUnmutingTimeAlreadyPassedCutsNothing) {
    engine_->now = 100;
    // The time lies 50 samples before the clock. Taken as a deadline it would ask for a cut in the
    // past, so the block must split as if nothing were due.
    engine_->variation_block.mute_until = 50;
    render(64);
    EXPECT_EQ(probe_.passes, (std::vector<int32_t>{32, 32}));
}

TEST_F(RenderLoop, AnOscillatorTakesItsNewWordAtTheDeadlineAndRestartsFromPhaseZero) {
    lfo_bank::channel& c = engine_->lfo_banks[0].channels[2];
    // The values are the live word, the pending word, the phase, the increment and the deadline.
    // The phase starts at 1000 so that a missing restart would show in the final sum.
    c = {0x10, 0xE1, 1000, lfo_rate_increment(0x10), 6};  // 0xE1: 2048 + 1 x 64 = 2112 per frame
    render(64);
    EXPECT_EQ(probe_.passes, (std::vector<int32_t>{5, 32, 27}));
    EXPECT_EQ(c.live_word, 0xE1);
    EXPECT_EQ(c.change_deadline, 0u);
    // 64 frames less the 5 before the change leave 59, so the phase is 124608. Neither the old
    // 1000 nor the old increments remain in it.
    EXPECT_EQ(c.phase, 2112u * 59u);
}

// A bank takes the pending word of each channel whose deadline has come, wherever the channel sits, leaves the
// others as they are and gives the nearest deadline left; with none pending it gives no time at all.
TEST(LfoBank, TakesEveryDueChangeAndGivesTheNearestDeadlineLeft) {
    for (const size_t due : {size_t{0}, size_t{11}, size_t{18}, size_t{23}}) {
        SCOPED_TRACE(due);
        lfo_bank bank;
        for (size_t i = 0; i < bank.channels.size(); ++i) {
            // Equal live and pending words with deadline 0 mean nothing is pending. The phases
            // differ from channel to channel, so a phase moved to the wrong channel is noticed.
            bank.channels[i] = {0x10, 0x10, uint32_t(100 + i), lfo_rate_increment(0x10), 0};
        }
        // The remainder keeps the second position inside the bank, whichever position is due.
        const size_t later = (due + 5) % bank.channels.size();
        bank.channels[due].pending_word = 0xE1;
        bank.channels[due].change_deadline = 50;
        bank.channels[later].pending_word = 0x20;
        bank.channels[later].change_deadline = 90;
        // The copy is taken after both changes are set up, so it also holds the later channel with
        // its deadline of 90 still waiting.
        const lfo_bank before = bank;
        // At time 60 the change due at 50 is taken and the one due at 90 stays, so 90 is the
        // answer.
        EXPECT_EQ(bank.apply_due_changes(60), 90u);
        for (size_t i = 0; i < bank.channels.size(); ++i) {
            const lfo_bank::channel& c = bank.channels[i];
            if (i == due) {
                EXPECT_EQ(c.live_word, 0xE1);
                EXPECT_EQ(c.increment, lfo_rate_increment(0xE1));
                EXPECT_EQ(c.phase, 0u);
                EXPECT_EQ(c.change_deadline, 0u);
                continue;
            }
            const lfo_bank::channel& b = before.channels[i];
            EXPECT_EQ(c.live_word, b.live_word) << i;
            EXPECT_EQ(c.phase, b.phase) << i;
            EXPECT_EQ(c.change_deadline, b.change_deadline) << i;
        }
        // Time 100 passes the last deadline. The same call again must find nothing, because taking
        // a change clears its deadline.
        EXPECT_EQ(bank.apply_due_changes(100), no_time);
        EXPECT_EQ(bank.channels[later].live_word, 0x20);
        EXPECT_EQ(bank.apply_due_changes(100), no_time);
    }
}

// Only the low byte counts, as 0xF0FF shows. Codes up to 0x3F give themselves. Above that the
// upper three bits choose a base that doubles and the lower five count steps from it: 0x5F is 64 +
// 31 x 2 = 126, and 0xFF is 2048 + 31 x 64 = 4032.
TEST(LfoRate, RateCodesGiveTheirIncrements) {
    const std::pair<uint16_t, uint32_t> cases[] = {{0x00, 0},    {0x1F, 31},   {0x20, 32},   {0x3F, 63},
                                                   {0x40, 64},   {0x5F, 126},  {0x60, 128},  {0x80, 256},
                                                   {0xA0, 512},  {0xC0, 1024}, {0xFF, 4032}, {0xF0FF, 4032}};
    for (auto [word, increment] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(lfo_rate_increment(word), increment);
    }
}

TEST_F(RenderLoop, BeforeTheFirstApplyEveryPassIsSilent) {
    // The work buffers and the gain are non-zero while output_enabled is left alone, so the zeros
    // below come from the engine holding its output back and not from silent input.
    probe_.fill = [](native_engine& e, int32_t frames) {
        std::fill_n(e.work_left.begin(), frames, 0.5f);
        std::fill_n(e.work_right.begin(), frames, -0.5f);
    };
    engine_->output_gain = {1.0f, 1.0f};
    render(64);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(left_[i], 0.0f);
        ASSERT_EQ(right_[i], 0.0f);
    }
}

TEST_F(RenderLoop, TheOutputLeavesOneFrameLateThroughTheConversion) {
    // A first coefficient of 32768 stands for 1, and with the others at zero the sections pass the
    // signal unchanged. Without that the exact comparisons below could not hold.
    for (int32_t s = 0; s < multi_eq_sections; ++s) engine_->master_eq.set_section(s, {32768, 0, 0, 0, 0}, true);
    engine_->output_enabled = 1;
    engine_->output_gain = {1.0f, 0.5f};
    int32_t counter = 0;
    // The counter is captured by reference so that the ramp runs on from 31 to 32 across the
    // sub-blocks instead of starting again in the second pass.
    probe_.fill = [&counter](native_engine& e, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i, ++counter) {
            e.work_left[size_t(i)] = float(counter) / 1024.0f;
            e.work_right[size_t(i)] = -float(counter) / 1024.0f;
        }
    };
    render(64);
    // The first output is the sample held from before the block, which is zero on a new engine.
    EXPECT_EQ(left_[0], 0.0f);
    for (size_t i = 1; i < 64; ++i) {
        SCOPED_TRACE(i);
        // k / 1024 is 8192 k in 24 bits and 512 k in 18, which the output reads four times larger; exact here.
        EXPECT_EQ(left_[i], float(i - 1) / 256.0f);
        EXPECT_EQ(right_[i], -float(i - 1) / 512.0f);
    }
    // Frame 63 has been converted but not yet given out. It waits here to be the first sample of
    // the next block.
    EXPECT_EQ(engine_->dac_hold[0], 63.0f / 256.0f);
}

// The input is scaled to 24 bits, floored, and divided by 16 with another floor into an 18-bit
// range. For 0.1 this is 838860, then 52428. An input of 0.25 would reach 131072, one too many,
// and is held at 131071, while -0.25 reaches -131072, which just fits.
TEST(OutputConversion, KeepsEighteenBitsAndSaturates) {
    const std::pair<float, float> cases[] = {
        {0.25f, 131071.0f / 131072.0f},
        {0.1f, 52428.0f / 131072.0f},
        {0.0f, 0.0f},
        {-0.25f, -1.0f},
        {-1.0f, -1.0f},
        {-2.0f, -1.0f},
        {1.0f / 131072.0f, 4.0f / 131072.0f},     // 64 in 24 bits, 4 in 18
        {1.0f / 8388608.0f * 15.0f, 0.0f},        // below one 18-bit step
        {-1.0f / 8388608.0f, -1.0f / 131072.0f},  // floor rounds a negative step down
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 131071.0f / 131072.0f},
        {-std::numeric_limits<float>::infinity(), -1.0f},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(convert_output_sample(in), out);
    }
}

TEST(OutputConversion, EightOrFourAtATimeMatchEachSampleAloneToTheBit) {
    // Signed zeros and results, floor steps of both signs, the clamps at -1 and just below 1, saturation,
    // infinities, NaN and denormals.
    const float edges[] = {0.0f, -0.0f, -1e-30f, 1e-30f, -1e-40f, 1e-40f,
                           -1.0f / 8388608.0f, -15.0f / 8388608.0f, -16.0f / 8388608.0f, -17.0f / 8388608.0f,
                           16.0f / 8388608.0f, 31.0f / 8388608.0f, 0.1f, -0.1f, 0.24999f, 0.25f, -0.25f,
                           0.99999988f, 0.9999999f, 1.0f, -1.0f, -1.0000001f, -2.0f, 3.0f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.003f, -0.003f};
    const float gains[] = {1.0f, 0.5f, 3.75f, -1.0f};
    std::vector<float> in;
    // There are 29 edge values, and 29 is no multiple of 4 or 8, so each of the three copies puts
    // a given value in another lane.
    for (int32_t round = 0; round < 3; ++round) in.insert(in.end(), std::begin(edges), std::end(edges));
    for (bool four : {false, true}) {
        for (float gain : gains) {
            for (int32_t first = 0; first < 4; ++first) {
                // Steps of 5 go through every remainder of 8 and of 4, so full groups are followed
                // by tails of each length. Count 0 must write nothing.
                for (int32_t count = 0; first + count <= int32_t(in.size()); count += 5) {
                    SCOPED_TRACE(testing::Message() << "four " << four << ", gain " << gain << ", first " << first
                                                    << ", count " << count);
                    std::vector<float> out(size_t(count) + 1, 7.0f);
                    // The switch is shared state outside this test. It is set back before the
                    // assertions, because a failing ASSERT leaves the function at once and would
                    // otherwise carry the setting into later tests.
                    native_fx::baseline_block_lanes = four;
                    convert_output_samples(in.data() + first, gain, out.data(), count);
                    native_fx::baseline_block_lanes = false;
                    for (int32_t i = 0; i < count; ++i) {
                        const float expected = convert_output_sample(gain * in[size_t(first + i)]);
                        // Comparing the bits tells -0 from 0 and would also accept equal NaNs,
                        // neither of which a float comparison does.
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(i)]), std::bit_cast<uint32_t>(expected))
                            << "input " << in[size_t(first + i)];
                    }
                    // The extra element past the end must keep its 7, or the conversion has
                    // written more than count samples.
                    EXPECT_EQ(out[size_t(count)], 7.0f);
                }
            }
        }
    }
}

TEST_F(RenderLoop, RephasingTheTicksShiftsThePendingWork) {
    // tick_phase 2093 + 441 = 2534, mod 1764 = 770; offset (770 + 2) / 4 = 193, from 0.
    engine_->core.scheduled.push({{0, 1}, 100});
    voice_slot& v = engine_->core.voices[5];
    const uint8_t element = 0;
    // A non-null element marks the voice as in use. It points to a local, which has to outlive the
    // calls below.
    v.element = &element;
    v.pitch_due = 1000;
    v.filter_due = 1010;
    v.lfo_due = 2000;
    EXPECT_EQ(engine_->rephase_ticks(1), 193u);
    EXPECT_EQ(engine_->tick_phase, 770u);
    EXPECT_EQ(engine_->core.tick_offset, 193u);
    // The scheduled key-on moves by the same 193 samples as the voice times, from 100 to 293, so
    // their distances stay as they were.
    EXPECT_EQ(engine_->core.scheduled[0].time, 293u);
    EXPECT_EQ(v.pitch_due, 1193u);
    EXPECT_EQ(v.filter_due, 1203u);
    EXPECT_EQ(v.lfo_due, 2193u);
    EXPECT_EQ(v.random_pitch_due, no_time);
    EXPECT_EQ(engine_->core.voices[6].pitch_due, 0u) << "a voice without an element keeps its times";
}

TEST_F(RenderLoop, ANoteOnBurstPastATickPeriodSlipsTheGridAndAlignsTheKeyedVoices) {
    engine_->core.busy_until = 64 * 300;
    engine_->core.burst_start = 64 * 12;
    engine_->core.tick_grid_valid = 1;
    engine_->core.scheduled.push({{0, 1}, 1000});
    voice_slot& v = engine_->core.voices[33];
    const uint8_t element = 0;
    v.element = &element;
    v.keyon_time = 1000;
    // Bit 33 of the first word stands for voice 33. The dispatch has to use up this mark, which
    // the last check confirms.
    engine_->core.keyed_voices = {uint64_t{1} << 33, 0};
    engine_->midi.queue_event(event_kind::note_on, 0, 60, 100, 0, no_drums_);  // due at 8
    // 16 frames are enough to pass the due time of 8, so the note-on is dispatched within this one
    // call.
    render(16);
    ASSERT_EQ(probe_.dispatches.size(), 1u);
    // A = 4 x 300 + 1800 = 3000, B = 4 x 12 + 1720 = 1768: t = 6 - 4 = 2, so the grid slips one period.
    EXPECT_EQ(engine_->core.burst_shift, 1u);
    EXPECT_EQ(engine_->tick_phase, 770u);
    EXPECT_EQ(engine_->core.tick_offset, 193u);
    EXPECT_EQ(engine_->core.keyon_settle_time, 305u);
    // The slip is the same step as a call of rephase_ticks(1), so the scheduled time again moves
    // by 193, from 1000 to 1193.
    EXPECT_EQ(engine_->core.scheduled[0].time, 1193u);
    // Group 1 ticks at ((770 + 441 + 2) / 4) mod 441 = 303; the first such time from 997 is 882 + 303.
    EXPECT_EQ(v.pitch_due, 1185u);
    EXPECT_EQ(engine_->core.keyed_voices[0], 0u);
}

}  // namespace
}  // namespace smu2000
