/*
 * Clears the module and the ROM presence around each test, then lets the test build a module, send
 * it MIDI and collect its output. The digest override is a member, so it stands before SetUp runs
 * and until after TearDown, and the synthetic images are known whenever create() is called. The
 * accessor, send() and render() work on the one active module, so create() comes first.
 */
#pragma once
// A module built from the kit's playable ROM sets for a test, with MIDI in and rendered output at 48000 Hz.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "synth/cm64/cm64_block_loop.hpp"
#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/cm64_rom_presence.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace cm64_test {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        cm64_destroy();
        cm64_clear_rom_presence();
    }
    void TearDown() override {
        cm64_destroy();
        cm64_clear_rom_presence();
    }

    bool create(const std::vector<cm64_kit::RomFile>& files, const std::vector<uint8_t>& card = {}) {
        message_.clear();
        const char* text = nullptr;
        const bool ok = cm64_create(cm64_kit::rom_set_of(files), card, &text);
        if (text) message_ = text;
        return ok;
    }

    Cm64Module& module() { return *cm64_active_module(); }

    static void send(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> message(bytes);
        cm64_midi_in(message.data(), int(message.size()));
    }

    // Renders in the host's 96-frame calls; the 16-bit output as floats.
    static Stereo render(size_t frames) {
        Stereo out;
        int16_t block[2 * 96];
        // Only whole blocks are rendered: a request for 100 frames makes two calls and returns 192
        // frames per side.
        for (size_t done = 0; done < frames; done += 96) {
            cm64_render(block, 96);
            for (int i = 0; i < 96; ++i) {
                // Samples keep their 16-bit scale, -32768 to 32767; they are not normalised to
                // 1.0.
                out.left.push_back(block[2 * i]);
                out.right.push_back(block[2 * i + 1]);
            }
        }
        return out;
    }

    std::string message_;
    cm64_kit::ScopedDigests digests_{cm64_kit::playable_roms()};
};

}  // namespace cm64_test
