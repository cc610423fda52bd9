#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {

using flow_constructor = std::unique_ptr<effect_flow> (*)();

// One kind of a block: its family's name and how to build a zeroed flow with its buffers; kinds without a flow
// have no constructor.
struct flow_kind {
    std::string_view name;
    flow_constructor construct = nullptr;
};

const std::array<flow_kind, system_kind_count>& system_flow_kinds();
const std::array<flow_kind, effect_kind_count>& effect_flow_kinds();

// A new flow of the kind, or none for a kind without one.
std::unique_ptr<effect_flow> create_system_flow(int32_t kind);
std::unique_ptr<effect_flow> create_effect_flow(int32_t kind);

}  // namespace smu2000::native_fx
