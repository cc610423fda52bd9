#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

using flow_slots = std::array<std::unique_ptr<native_fx::effect_flow>, native_fx::effect_kind_count>;

// Destroys the flows of a block, slot 31 first.
void release_flows(flow_slots& flows);

// One effect block: an instance of every effect kind it can run, built up front so that switching type never
// allocates, and the state of the kind in use.
struct effect_block {
    explicit effect_block(int32_t lfo_base_channel = 0) : lfo_base(lfo_base_channel) {}
    effect_block(const effect_block&) = delete;
    effect_block& operator=(const effect_block&) = delete;
    ~effect_block() { release_flows(flows); }

    flow_slots flows;
    int32_t lfo_base = 0;
    int32_t last_kind = -1;
    native_fx::effect_flow* active_flow = nullptr;  // one of flows, or none
    // Samples of silent input during which the output stayed below 2^-23; the flow stops running at the limit.
    uint32_t silent_samples = 0;
    uint32_t silence_limit = 0;
    uint64_t mute_until = 0;  // the output stays muted until this sample time after a type switch
};

// An insertion block of the second group (insertions 2 to 4).
struct insertion_block {
    explicit insertion_block(int32_t block_number) : number(block_number) {}

    int32_t number;
    effect_block_params params;
    effect_block block;
};

}  // namespace smu2000
