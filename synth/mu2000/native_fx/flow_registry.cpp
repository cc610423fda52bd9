#include "synth/mu2000/native_fx/flow_registry.hpp"

#include "synth/mu2000/native_fx/dyna_filter_flow.hpp"
#include "synth/mu2000/native_fx/dyna_flanger_flow.hpp"
#include "synth/mu2000/native_fx/dyna_phaser_flow.hpp"
#include "synth/mu2000/native_fx/dyna_ring_flow.hpp"
#include "synth/mu2000/native_fx/multi_comp_flow.hpp"
#include "synth/mu2000/native_fx/system_chorus3_flow.hpp"
#include "synth/mu2000/native_fx/system_chorus_flow.hpp"
#include "synth/mu2000/native_fx/system_detune_flow.hpp"
#include "synth/mu2000/native_fx/system_phaser_flow.hpp"

namespace smu2000::native_fx {
namespace {

template <class Flow>
std::unique_ptr<effect_flow> construct() {
    return std::make_unique<Flow>();
}

constexpr std::array<flow_kind, system_kind_count> system_kinds = {{
    {"system_chorus", construct<system_chorus_flow>},
    {"system_phaser", construct<system_flow_of<system_phaser_flow, system_phaser_params>>},
    {"system_detune", construct<system_flow_of<system_detune_flow, system_detune_params>>},
    {"system_chorus3", construct<system_flow_of<system_chorus3_flow, system_chorus3_params>>},
}};

template <class X_flow, class X_params>
constexpr flow_kind effect_family(std::string_view name) {
    return {name, construct<effect_flow_of<X_flow, X_params>>};
}

// The variation and insertion families, one row each; kinds without a row have no flow.
constexpr std::array<flow_kind, effect_kind_count> effect_kinds = [] {
    std::array<flow_kind, effect_kind_count> kinds{};
    kinds[21] = effect_family<multi_comp_flow, multi_comp_params>("multi_comp");
    kinds[22] = effect_family<dyna_flanger_flow, dyna_flanger_params>("dyna_flanger");
    kinds[23] = effect_family<dyna_phaser_flow, dyna_phaser_params>("dyna_phaser");
    kinds[24] = effect_family<dyna_filter_flow, dyna_filter_params>("dyna_filter");
    kinds[25] = effect_family<dyna_ring_flow, dyna_ring_params>("dyna_ring");
    return kinds;
}();

std::unique_ptr<effect_flow> create_from(const flow_kind* kinds, size_t count, int32_t kind) {
    if (kind < 0 || static_cast<size_t>(kind) >= count) return nullptr;
    const flow_constructor make = kinds[kind].construct;
    return make == nullptr ? nullptr : make();
}

}  // namespace

const std::array<flow_kind, system_kind_count>& system_flow_kinds() {
    return system_kinds;
}
const std::array<flow_kind, effect_kind_count>& effect_flow_kinds() {
    return effect_kinds;
}

std::unique_ptr<effect_flow> create_system_flow(int32_t kind) {
    return create_from(system_kinds.data(), system_kinds.size(), kind);
}

std::unique_ptr<effect_flow> create_effect_flow(int32_t kind) {
    return create_from(effect_kinds.data(), effect_kinds.size(), kind);
}

}  // namespace smu2000::native_fx
