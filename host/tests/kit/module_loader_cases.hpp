#pragma once
// What the module host tests of one module kind share: the module ring played away as an audio device would, one
// load as the sound-module thread runs it, and a table of ROM folders with the status line each must leave.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"

namespace mac::test {

// Plays the module ring away as an audio device would, keeping what it played, until the condition holds.
inline bool play_until(const std::function<bool()>& condition, std::vector<StereoFrame>* played = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    StereoFrame frames[256];
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        const uint32_t got = module_audio_ring().read(frames, 256);
        if (played) played->insert(played->end(), frames, frames + got);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One load of `kind` for selection `counter`, as the sound-module thread carries it out.
inline void load_as_module_thread(int32_t kind, int32_t counter) {
    ModuleHostState& state = module_host_state();
    state.module_thread_running = 1;
    state.selection_counter = counter;
    load_module(kind, counter);
    state.module_thread_running = 0;
}

struct LoaderCase {
    const char* name;
    std::function<void()> fill;  // writes the case's folder
    const char* status;          // the status line after the load; empty when the module builds
};

// Each case from an empty `folder`, one after another: the status line, the backend's readiness, the active kind
// and the module's own view of itself follow whether the case builds.
inline void expect_loader_cases(int32_t kind, const std::string& folder, std::span<const LoaderCase> cases,
                                const std::function<bool()>& module_built) {
    int32_t counter = 0;
    for (const LoaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        c.fill();
        load_as_module_thread(kind, ++counter);
        EXPECT_EQ(module_status_copy(), c.status);
        const bool built = std::string(c.status).empty();
        EXPECT_EQ(synth_backends[kind].ready.load(), built ? 1 : 0);
        EXPECT_EQ(module_host_state().active_kind.load(), built ? kind : kSynthOff);
        EXPECT_EQ(module_built(), built);
    }
}

}  // namespace mac::test
