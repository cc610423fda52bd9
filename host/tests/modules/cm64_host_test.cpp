// The CM-64 in the host: its build from the "cm64" folder, the model it names, the rebuild when a rescan of the
// folder gives another model, the rebuild for another PCM card, and MIDI from the machine's sink reaching it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/tests/kit/cm64_host_setup.hpp"

namespace mac {
namespace {

// Polls every millisecond and gives up after 30 seconds, so a passing test waits hardly longer
// than the module thread needs. Some conditions lock module_mutex themselves, so the caller must
// not hold it here.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The module thread may replace the module at any time, so the model is copied out under the mutex
// and no pointer leaves the function. None stands for no module.
Cm64Model built_model() {
    std::lock_guard<std::mutex> lock(module_mutex());
    const Cm64Module* module = cm64_active_module();
    return module ? module->model : Cm64Model::None;
}

class Cm64Host : public ::testing::Test {
protected:
    void TearDown() override { stop_module_thread(); }

    // root_ must stay declared before cm64_, which is built from its path. TearDown stops the
    // module thread before either is destroyed.
    test::TempFolder root_;
    test::Cm64HostSetup cm64_{root_.path()};
};

TEST_F(Cm64Host, TheLoaderBuildsFromTheFolderAndReportsWhatIsMissing) {
    ModuleHostState& state = module_host_state();
    // No thread runs in this test: it marks one as running and calls load_module itself, raising
    // selection_counter to the number it passes each time.
    state.module_thread_running = 1;
    state.selection_counter = 1;
    load_module(kSynthCm64, 1);
    EXPECT_EQ(module_status_copy(), "no cm64 folder");

    // One file of the set next to an unrelated text file: the folder now exists, so the status
    // changes from a missing folder to missing ROMs, and nothing becomes ready or active.
    cm64_.write_roms({{"notes.txt", {'h', 'i'}}, cm64_kit::cm32l_files()[1]});
    EXPECT_STREQ(module_display_name(kSynthCm64), "CM-64");  // nothing predicted: the full module's name
    state.selection_counter = 2;
    load_module(kSynthCm64, 2);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(module_status_copy().rfind("No ROMs for CM-64 (", 0), 0u) << module_status_copy();
    EXPECT_EQ(synth_backends[kSynthCm64].ready.load(), 0);
    EXPECT_NE(state.active_kind.load(), kSynthCm64);

    cm64_.write_roms(cm64_kit::cm32l_files());
    // The name follows the files as soon as they are written, before load_module has built
    // anything.
    EXPECT_STREQ(module_display_name(kSynthCm64), "CM-32L");
    EXPECT_FALSE(cm64_is_full_cm64());
    state.selection_counter = 3;
    load_module(kSynthCm64, 3);
    EXPECT_EQ(module_status_copy(), "");
    EXPECT_EQ(synth_backends[kSynthCm64].ready.load(), 1);
    EXPECT_EQ(state.active_kind.load(), kSynthCm64);
    EXPECT_EQ(built_model(), Cm64Model::Cm32l);
    // The flag was set by hand with no thread behind it, so it is put back before TearDown calls
    // stop_module_thread.
    state.module_thread_running = 0;
}

TEST_F(Cm64Host, ARescanThatGivesAnotherModelRebuildsTheModule) {
    cm64_.write_roms(cm64_kit::cm32l_files());
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(eventually([] { return active_module() == kSynthCm64; })) << module_status_copy();
    EXPECT_EQ(built_model(), Cm64Model::Cm32l);

    // The same model again rebuilds nothing.
    const Cm64Module* before = nullptr;
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        before = cm64_active_module();
    }
    cm64_.write_roms(cm64_kit::cm32l_files());
    // That nothing happens can only be checked by giving the thread some time. The unchanged
    // pointer then shows that the module was not rebuilt.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        EXPECT_EQ(cm64_active_module(), before);
    }

    cm64_.write_roms(cm64_kit::mt32_files(cm64_kit::Mt32Reverb::None));
    // Both are asked for together, since the wait must end with the new model built and its kind
    // active, not at a moment in between.
    ASSERT_TRUE(eventually([] { return built_model() == Cm64Model::Mt32 && active_module() == kSynthCm64; }))
        << module_status_copy();
    EXPECT_STREQ(module_display_name(kSynthCm64), "MT-32");
    EXPECT_EQ(synth_backends[kSynthCm64].ready.load(), 1);
    // Held to the end of the test body and released before TearDown, which has to stop the module
    // thread.
    std::lock_guard<std::mutex> lock(module_mutex());
    EXPECT_EQ(cm64_status_text(), "MT-32 control v1.07, reverb none");
}

TEST_F(Cm64Host, AnotherCardRebuildsACm64) {
    cm64_.write_roms(cm64_kit::cm64_files());
    EXPECT_TRUE(cm64_is_full_cm64());
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(eventually([] { return active_module() == kSynthCm64; })) << module_status_copy();
    const Cm64Module* before = nullptr;
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        before = cm64_active_module();
        ASSERT_EQ(before->model, Cm64Model::Cm64);
    }
    select_cm64_card(0);  // beyond the empty card list: no card
    // Equal counters show that the thread has dealt with the choice. The second wait then looks
    // for a different module that is not null, because there may be none for a while during the
    // rebuild.
    ASSERT_TRUE(eventually(
        [] { return module_host_state().applied_card_counter.load() == module_host_state().card_counter.load(); }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(module_mutex());
        return cm64_active_module() != before && cm64_active_module() != nullptr;
    }));
    EXPECT_EQ(active_module(), kSynthCm64);
}

TEST_F(Cm64Host, TheMachinesMidiReachesTheModuleAndItsSoundTheRing) {
    cm64_.write_roms(cm64_kit::cm32l_files());
    select_module(kSynthCm64);
    start_module_thread();
    ASSERT_TRUE(eventually([] { return active_module() == kSynthCm64; })) << module_status_copy();
    AudioRing& ring = module_audio_ring();
    // A note-on for the second MIDI channel: key 69 with velocity 110.
    const uint8_t note[] = {0x91, 69, 110};
    on_midi_out(note, 3);
    bool loud = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    StereoFrame frames[256];
    // The test takes the audio output's place as reader of the ring. It sleeps only when the ring
    // is empty, and one sample beyond 1000 either way ends the loop.
    while (!loud && std::chrono::steady_clock::now() < deadline) {
        const uint32_t got = ring.read(frames, 256);
        for (uint32_t i = 0; i < got; ++i) loud |= frames[i].left > 1000 || frames[i].left < -1000;
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(loud);
}

}  // namespace
}  // namespace mac
