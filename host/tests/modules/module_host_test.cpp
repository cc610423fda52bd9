/*
 * Checks the host side of the sound modules: choosing a kind, the thread that renders it, and the
 * MIDI and audio rings on either side. on_midi_out puts messages into the MIDI ring; the module
 * thread hands them to the active back end and writes its sound through the master gain into the
 * audio ring. A recording back end stands in for a real module, so the tests can compare the
 * messages that arrive. State, rings and back-end table are shared by the whole program, so the
 * fixture resets them for each test, and effects of the thread are awaited by polling.
 */
#include "host/modules/module_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation/module_sound_time.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/module_host_reset.hpp"
#include "host/tests/kit/recording_backend.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "machine/serial/midi_board.hpp"

namespace mac {
namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

// Looks every millisecond for up to 10 seconds. The condition is tested before the deadline, so it
// gets at least one look.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// For each of the 16 channels in turn, All Sound Off (0x78) and then All Notes Off (0x7B): 32
// messages from B0 78 00 to BF 7B 00. The tests compare the order too.
Messages silence_messages() {
    Messages messages;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        messages.push_back({static_cast<uint8_t>(0xB0 + channel), 0x78, 0});
        messages.push_back({static_cast<uint8_t>(0xB0 + channel), 0x7B, 0});
    }
    return messages;
}

// One read of the ring's frame count empties it, which also gives the module thread room to render
// again.
void drain_module_ring() {
    std::vector<StereoFrame> frames(AudioRing::kFrames);
    module_audio_ring().read(frames.data(), AudioRing::kFrames);
}

class ModuleHost : public ::testing::Test {
protected:
    // Leftovers of an earlier test would spoil the counts and fills checked here. A gain of
    // 0x10000 is 0 dB, and the ROM root is an empty temporary folder, so no real module can be
    // built.
    void SetUp() override {
        test::reset_module_choices();
        ModuleHostState& state = module_host_state();
        state.midi_message_count = 0;
        state.master_gain = 0x10000;
        std::vector<uint8_t> buffer(MidiRing::kMaxMessage);
        while (midi_ring().used() > 0) midi_ring().pop(buffer.data());
        drain_module_ring();
        set_rom_root(store.path().string());
    }
    // This also stops the thread when a failed ASSERT has ended the test early. After a test that
    // stopped it already, the second stop does nothing.
    void TearDown() override {
        stop_module_thread();
        backend_.reset();
    }

    // A recording back end in the kind's row, removed only once the thread has stopped.
    test::RecordingBackend& install(int32_t kind, int16_t level = 1000) {
        backend_ = std::make_unique<test::RecordingBackend>(kind, level);
        return *backend_;
    }

    // select_module only asks for a kind, and the module thread makes it active later, hence the
    // wait. Tests install the recording back end first, so that the thread finds it when it takes
    // up the choice.
    void start_with(int32_t kind) {
        start_module_thread();
        select_module(kind);
        ASSERT_TRUE(eventually([&] { return active_module() == kind; }));
    }

    test::TempFolder store;

private:
    std::unique_ptr<test::RecordingBackend> backend_;
};

TEST_F(ModuleHost, TheSinkCountsEveryCallAndStoresOnlyWhileAModuleIsActive) {
    const Bytes note = {0x90, 0x3C, 0x64};
    on_midi_out(note.data(), 3);
    EXPECT_EQ(midi_ring().used(), 0u) << "nothing is active";
    // Making the kind active by hand, with no thread running, keeps the messages in the ring where
    // they can be counted.
    module_host_state().active_kind = kSynthSc55;
    const Bytes longest(65534, 0x11);
    const Bytes too_long(65535, 0x11);
    on_midi_out(too_long.data(), 65535);
    on_midi_out(note.data(), 0);
    on_midi_out(note.data(), -1);
    EXPECT_EQ(midi_ring().used(), 0u);
    on_midi_out(longest.data(), 65534);
    EXPECT_EQ(midi_ring().used(), 65536u);
    on_midi_out(note.data(), 3);
    EXPECT_EQ(midi_ring().used(), 65536u) << "a full ring drops the message";
    // All six calls count: one with nothing active, three with a bad length, the one that was
    // stored and the one dropped by the full ring.
    EXPECT_EQ(midi_in_count(), 6u);
}

TEST_F(ModuleHost, TheVolumeIsClampedToPlusMinus24Decibels) {
    const struct {
        int32_t db;
        uint32_t gain;
    } cases[] = {{0, 0x10000}, {-24, 4135}, {24, 1038676}, {30, 1038676}, {-30, 4135}, {-6, 32846}};
    // The gain is 65536 times 10 to the power of db/20, rounded. For -6 that is 65536 * 0.50119 =
    // 32846. Values beyond 24 either way give the same gain as the limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(set_midi_volume_db(c.db), c.gain);
        EXPECT_EQ(module_host_state().master_gain.load(), c.gain);
    }
}

TEST_F(ModuleHost, KindsHaveTheirNamesAndEveryModuleIsBuiltIntoThisProgram) {
    EXPECT_STREQ(module_display_name(kSynthOff), "OFF");
    EXPECT_STREQ(module_display_name(kSynthSc88Pro), "SC-88PRO");
    // With no CM-64 ROMs in the folder the kind offers the full module, card choice included.
    EXPECT_STREQ(module_display_name(kSynthCm64), "CM-64");
    EXPECT_TRUE(cm64_is_full_cm64());
    EXPECT_STREQ(module_display_name(7), "");
    EXPECT_STREQ(module_display_name(kSynthMu2000), "MU2000");
    EXPECT_STREQ(module_folder_name(kSynthMu2000), "mu2000");
    // Off has nothing to load and is ready from the start. The other kinds have their functions in
    // the table but are not ready until a module is built.
    EXPECT_EQ(synth_backends[kSynthOff].ready.load(), 1);
    for (int32_t kind = kSynthSc55; kind <= kSynthMu2000; ++kind) {
        EXPECT_EQ(synth_backends[kind].ready.load(), 0) << kind;
        EXPECT_NE(synth_backends[kind].midi_in, nullptr) << kind;
        EXPECT_NE(synth_backends[kind].render, nullptr) << kind;
    }
    select_module(9);
    EXPECT_EQ(module_host_state().selection_counter.load(), 0) << "an invalid kind is ignored";
}

// The road of a MIDI message from the machine's MIDI board through the sink and the ring to the module thread.
TEST_F(ModuleHost, MessagesFromTheMidiBoardReachTheModuleThread) {
    test::RecordingBackend& backend = install(kSynthSc55);
    start_with(kSynthSc55);

    x68k::Scheduler scheduler;
    x68k::MidiBoard board;
    x68k::HostCallbacks callbacks{};
    callbacks.midi_out = &on_midi_out;
    scheduler.reset(nullptr, nullptr, nullptr);
    board.setup(
        &scheduler, &callbacks, [](void*, bool) {}, nullptr, [] { return true; });
    // Each register belongs to a group, so the group number is written first and then the value to
    // register n of that group.
    auto reg = [&](uint32_t group, uint32_t n, uint8_t v) {
        board.write(x68k::MidiBoard::kFirstRegisterIndex + 1, group, 0x00FF);
        board.write(x68k::MidiBoard::kFirstRegisterIndex + n, v, 0x00FF);
    };
    reg(4, 4, 0x08);
    reg(4, 5, 0x00);
    reg(5, 5, 0x01);
    // The second note has no status byte and relies on MIDI running status. The module must still
    // get it as a full message, with 0x90 put back in front.
    for (uint8_t byte : {0x90, 0x3C, 0x64, 0x3C, 0x00}) {
        reg(5, 6, byte);
        scheduler.runUntil(scheduler.currentTime() + x68k::MidiBoard::kBytePs);
    }
    // The board sends in machine time, so 20 more byte times let everything still waiting leave
    // it.
    scheduler.runUntil(scheduler.currentTime() + 20 * x68k::MidiBoard::kBytePs);

    const Messages expected = {{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}};
    EXPECT_TRUE(eventually([&] { return backend.messages() == expected; }));
    EXPECT_EQ(midi_in_count(), 2u);
}

TEST_F(ModuleHost, TheThreadRendersUpToTheTargetFillThroughTheMasterGain) {
    install(kSynthSc55, 1000);
    // The volume is set before the thread starts, so no frame in the ring carries another gain.
    set_midi_volume_db(-6);
    start_with(kSynthSc55);
    drain_module_ring();
    ASSERT_TRUE(eventually([] { return module_audio_ring().fill() >= audio_target_fill(); }));
    // The pause gives the thread the chance to run on past the target. The check allows it fewer
    // than 96 frames above it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(module_audio_ring().fill(), audio_target_fill() + 96) << "it stops once the target is reached";
    StereoFrame frame{};
    ASSERT_EQ(module_audio_ring().read(&frame, 1), 1u);
    // 1000 at -6 dB (a factor of 0.5012) is 501.
    EXPECT_EQ(frame.left, 501);
    EXPECT_EQ(frame.right, 501);
}

TEST_F(ModuleHost, OnlyAudibleBlocksMoveTheLastSoundTime) {
    test::RecordingBackend& backend = install(kSynthSc55, 8);
    set_module_last_sound_time(0);
    start_with(kSynthSc55);
    // Waiting for 384 rendered frames proves that quiet blocks really went through before the time
    // is checked to be still 0.
    ASSERT_TRUE(eventually([&] { return backend.frames_rendered() >= 384; }));
    EXPECT_EQ(module_last_sound_time(), 0u) << "samples within -8..+8";
    backend.set_level(-9);
    // The thread renders only while the ring is below its target, so the ring is emptied to get
    // blocks at the new level. A level of -9 is just outside the quiet range.
    drain_module_ring();
    EXPECT_TRUE(eventually([] { return module_last_sound_time() != 0; }));
}

TEST_F(ModuleHost, ChoosingTheActiveKindAgainSilencesItAndOffDropsTheMidi) {
    test::RecordingBackend& backend = install(kSynthSc55);
    start_with(kSynthSc55);
    // The old text is there to be cleared by the new choice, and the recorder is emptied so that
    // only messages sent after that choice are compared.
    set_module_status_text("old news");
    backend.clear();
    select_module(kSynthSc55);
    EXPECT_TRUE(eventually([&] { return backend.messages() == silence_messages(); }));
    EXPECT_TRUE(eventually([] { return std::string(module_status_text()).empty(); }));
    EXPECT_EQ(active_module(), kSynthSc55);

    backend.clear();
    select_module(kSynthOff);
    EXPECT_TRUE(eventually([&] { return backend.messages() == silence_messages(); }));
    EXPECT_TRUE(eventually([] { return active_module() == kSynthOff; }));
    const Bytes note = {0x90, 0x40, 0x40};
    on_midi_out(note.data(), 3);
    EXPECT_EQ(midi_ring().used(), 0u);
}

TEST_F(ModuleHost, AModuleThatCannotBeBuiltLeavesThePlayingOneAlone) {
    test::RecordingBackend& backend = install(kSynthSc55);
    start_with(kSynthSc55);
    select_module(kSynthMu2000);
    // The store is empty, so the build fails for want of the folder. The status text tells when
    // the attempt is over, and only then does it mean something that the old kind is still active.
    EXPECT_TRUE(eventually([] { return std::string(module_status_text()) == "no mu2000 folder"; }));
    EXPECT_EQ(active_module(), kSynthSc55);
    backend.clear();
    const Bytes note = {0x91, 0x40, 0x40};
    on_midi_out(note.data(), 3);
    EXPECT_TRUE(eventually([&] { return backend.messages() == Messages{note}; }));
}

TEST_F(ModuleHost, StoppingSilencesTheModuleAndASecondStartOrStopDoesNothing) {
    test::RecordingBackend& backend = install(kSynthSc55);
    start_with(kSynthSc55);
    start_module_thread();
    backend.clear();
    stop_module_thread();
    // Compared without waiting: by the time stop_module_thread returns, the silence has been sent,
    // and exactly once despite the second start.
    EXPECT_EQ(backend.messages(), silence_messages());
    stop_module_thread();
}

TEST_F(ModuleHost, ListsAndChoicesAreCopiedForTheCaller) {
    EXPECT_EQ(soundfont_count(), 0);
    EXPECT_STREQ(soundfont_name(0), "");
    EXPECT_STREQ(cm64_card_name(-1), "");
    // The numbers are kept as given, even though the soundfont list is empty.
    select_soundfont(3);
    select_cm64_card(2);
    const ModuleHostState& state = module_host_state();
    EXPECT_EQ(state.selected_soundfont.load(), 3);
    EXPECT_EQ(state.selected_card.load(), 2);
    // The choices were made before the thread existed. It must still take them up when it starts,
    // which the loaded numbers show.
    start_module_thread();
    EXPECT_TRUE(eventually([&] { return state.loaded_soundfont.load() == 3 && state.loaded_card.load() == 2; }));
}

}  // namespace
}  // namespace mac
