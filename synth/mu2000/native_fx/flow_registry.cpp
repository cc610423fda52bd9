/*
 * Turns a kind number into a newly built flow by looking it up in two tables filled at compile
 * time, one for the system block and one for the variation and insertion effects. A row's position
 * is its kind number, and its constructor pointer leads to a template instance that allocates the
 * flow. Both create functions share one lookup, which answers null for a number outside the table
 * or a row without a constructor. The tables never change, and the caller owns each flow it gets.
 */
#include "synth/mu2000/native_fx/flow_registry.hpp"

#include "synth/mu2000/native_fx/amp_sim2_flow.hpp"
#include "synth/mu2000/native_fx/auto_pan2_flow.hpp"
#include "synth/mu2000/native_fx/auto_wah_flow.hpp"
#include "synth/mu2000/native_fx/chorus3_flow.hpp"
#include "synth/mu2000/native_fx/distortion_delay_flow.hpp"
#include "synth/mu2000/native_fx/distortion_flow.hpp"
#include "synth/mu2000/native_fx/distortion_rotary_flow.hpp"
#include "synth/mu2000/native_fx/dual_rotary_flow.hpp"
#include "synth/mu2000/native_fx/dyna_filter_flow.hpp"
#include "synth/mu2000/native_fx/dyna_flanger_flow.hpp"
#include "synth/mu2000/native_fx/dyna_phaser_flow.hpp"
#include "synth/mu2000/native_fx/dyna_ring_flow.hpp"
#include "synth/mu2000/native_fx/early_reflection_flow.hpp"
#include "synth/mu2000/native_fx/isolator_flow.hpp"
#include "synth/mu2000/native_fx/lo_fi_flow.hpp"
#include "synth/mu2000/native_fx/low_reso_flow.hpp"
#include "synth/mu2000/native_fx/modulated_delay_flow.hpp"
#include "synth/mu2000/native_fx/multi_comp_flow.hpp"
#include "synth/mu2000/native_fx/phaser_flow.hpp"
#include "synth/mu2000/native_fx/pitch_shift_flow.hpp"
#include "synth/mu2000/native_fx/ring_mod_flow.hpp"
#include "synth/mu2000/native_fx/rotary_flow.hpp"
#include "synth/mu2000/native_fx/slice_flow.hpp"
#include "synth/mu2000/native_fx/stereo_distortion_flow.hpp"
#include "synth/mu2000/native_fx/system_chorus3_flow.hpp"
#include "synth/mu2000/native_fx/system_chorus_flow.hpp"
#include "synth/mu2000/native_fx/system_detune_flow.hpp"
#include "synth/mu2000/native_fx/system_phaser_flow.hpp"
#include "synth/mu2000/native_fx/talk_mod_flow.hpp"
#include "synth/mu2000/native_fx/turntable_flow.hpp"
#include "synth/mu2000/native_fx/v_distortion_flow.hpp"
#include "synth/mu2000/native_fx/v_flanger_flow.hpp"
#include "synth/mu2000/native_fx/variation_reverb_flow.hpp"
#include "synth/mu2000/native_fx/wah_distortion_delay_flow.hpp"

namespace smu2000::native_fx {
namespace {

// Each instance has the same plain signature whatever the flow type, so its address fits a
// flow_constructor and can sit in a constexpr table. Flow must derive from effect_flow, or the
// returned pointer does not convert.
template <class Flow>
std::unique_ptr<effect_flow> construct() {
    return std::make_unique<Flow>();
}

// Rows are positional: system_detune is kind 2 because it stands third, so moving a row renumbers
// the kinds. The chorus class is used directly as an effect_flow, while the other three are joined
// to their params type through system_flow_of.
constexpr std::array<flow_kind, system_kind_count> system_kinds = {{
    {"system_chorus", construct<system_chorus_flow>},
    {"system_phaser", construct<system_flow_of<system_phaser_flow, system_phaser_params>>},
    {"system_detune", construct<system_flow_of<system_detune_flow, system_detune_params>>},
    {"system_chorus3", construct<system_flow_of<system_chorus3_flow, system_chorus3_params>>},
}};

// The name is kept as a view, so its characters must outlive the table; the string literals below
// do.
template <class X_flow, class X_params>
constexpr flow_kind effect_family(std::string_view name) {
    return {name, construct<effect_flow_of<X_flow, X_params>>};
}

// The variation and insertion families, one row each; kinds without a row have no flow.
constexpr std::array<flow_kind, effect_kind_count> effect_kinds = [] {
    // The empty braces give every row an empty name and a null constructor, which is what skipped
    // kinds keep.
    std::array<flow_kind, effect_kind_count> kinds{};
    kinds[0] = effect_family<modulated_delay_flow, modulated_delay_params>("modulated_delay");
    kinds[1] = effect_family<rotary_flow, rotary_params>("rotary");
    kinds[2] = effect_family<phaser_flow, phaser_params>("phaser");
    kinds[3] = effect_family<early_reflection_flow, early_reflection_params>("early_reflection");
    kinds[4] = effect_family<auto_wah_flow, auto_wah_params>("auto_wah");
    kinds[5] = effect_family<distortion_flow, distortion_params>("distortion");
    kinds[6] = effect_family<variation_reverb_flow, variation_reverb_params>("variation_reverb");
    kinds[7] = effect_family<pitch_shift_flow, pitch_shift_params>("pitch_shift");
    // Kind 8 is not assigned, so its constructor stays null and create_effect_flow(8) returns
    // null.
    kinds[9] = effect_family<dual_rotary_flow, dual_rotary_params>("dual_rotary");
    kinds[10] = effect_family<talk_mod_flow, talk_mod_params>("talk_mod");
    kinds[11] = effect_family<lo_fi_flow, lo_fi_params>("lo_fi");
    // Kind 12 is left empty in the same way.
    kinds[13] = effect_family<wah_distortion_delay_flow, wah_distortion_delay_params>("wah_distortion_delay");
    kinds[14] = effect_family<distortion_delay_flow, distortion_delay_params>("distortion_delay");
    kinds[15] = effect_family<v_distortion_flow, v_distortion_params>("v_distortion");
    kinds[16] = effect_family<stereo_distortion_flow, stereo_distortion_params>("stereo_distortion");
    kinds[17] = effect_family<distortion_rotary_flow, distortion_rotary_params>("distortion_rotary");
    kinds[18] = effect_family<chorus3_flow, chorus3_params>("chorus3");
    kinds[19] = effect_family<amp_sim2_flow, amp_sim2_params>("amp_sim2");
    kinds[20] = effect_family<v_flanger_flow, v_flanger_params>("v_flanger");
    kinds[21] = effect_family<multi_comp_flow, multi_comp_params>("multi_comp");
    kinds[22] = effect_family<dyna_flanger_flow, dyna_flanger_params>("dyna_flanger");
    kinds[23] = effect_family<dyna_phaser_flow, dyna_phaser_params>("dyna_phaser");
    kinds[24] = effect_family<dyna_filter_flow, dyna_filter_params>("dyna_filter");
    kinds[25] = effect_family<dyna_ring_flow, dyna_ring_params>("dyna_ring");
    kinds[26] = effect_family<auto_pan2_flow, auto_pan2_params>("auto_pan2");
    kinds[27] = effect_family<low_reso_flow, low_reso_params>("low_reso");
    kinds[28] = effect_family<isolator_flow, isolator_params>("isolator");
    kinds[29] = effect_family<slice_flow, slice_params>("slice");
    kinds[30] = effect_family<ring_mod_flow, ring_mod_params>("ring_mod");
    // Because the table is evaluated at compile time, an index at or above effect_kind_count stops
    // the build instead of writing outside the array.
    kinds[31] = effect_family<turntable_flow, turntable_params>("turntable");
    return kinds;
}();

// The pointer must lead to at least count rows, since count is the only upper bound checked.
std::unique_ptr<effect_flow> create_from(const flow_kind* kinds, size_t count, int32_t kind) {
    // A kind equal to count is already outside: with 32 rows, 31 is the last accepted number, and
    // both 32 and -1 give null.
    if (kind < 0 || static_cast<size_t>(kind) >= count) return nullptr;
    const flow_constructor make = kinds[kind].construct;
    return make == nullptr ? nullptr : make();
}

}  // namespace

const std::array<flow_kind, system_kind_count>& system_flow_kinds() {
    return system_kinds;
}
// Empty rows are included, so a caller that walks the table must test construct before calling it.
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
