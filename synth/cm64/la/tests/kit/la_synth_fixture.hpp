#pragma once
// A freshly initialised and reset generator, and its first bank, for the LA tests.

#include <gtest/gtest.h>

#include <memory>

#include "synth/cm64/la/la_registers.hpp"
#include "synth/cm64/la/la_synth_reset.hpp"

namespace la_kit {

class LaSynthFixture : public ::testing::Test {
protected:
    void SetUp() override {
        synth = std::make_unique<LaSynth>();
        la_synth_init(*synth);
        la_synth_reset(*synth);
    }
    LaPartialBank& bank() { return synth->bank[0]; }
    void apply(const LaSynthCommand& c) { la_synth_apply_command(*synth, c); }

    std::unique_ptr<LaSynth> synth;
};

}  // namespace la_kit
