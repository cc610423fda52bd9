/*
 * Decides before a run whether the loaded program matches a known template and whether its
 * coefficients still pass validation. pdsp_prepare drives this from the unit's change flags: it
 * recognises the program, loads the changed channels, then validates, and a failure sets
 * program_index to -1 until something changes.
 */
#include "synth/cm64/pdsp/pdsp_recognition.hpp"

#include <array>

#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"
#include "synth/cm64/pdsp/pdsp_program_templates.hpp"
#include "synth/cm64/pdsp/pdsp_validate.hpp"

namespace {

constexpr std::array<uint8_t, 20> kDelayNetworkSteps = {11, 15, 20, 26, 31,  35,  40,  44,  79,  82,
                                                        84, 93, 95, 98, 107, 123, 138, 141, 148, 152};

constexpr uint32_t kRegistersCarriedZero = 0x00FA000F;  // 0-3, 17, 19-23
constexpr uint32_t kRegister4 = 1u << 4;
constexpr uint32_t kChannel28 = 1u << 28;

bool step_matches(const PdspProgramTemplate& t, const PdspUnit& unit, int k) {
    const int32_t c = unit.coefficients[k];
    if (t.selector[k] != kPdspAnySelector && t.selector[k] != unit.selectors[k]) return false;
    if (t.must_be_zero[k] && c != 0) return false;
    if (t.coefficient_class[k] == kPdspClassNegate && !(c == -128 && unit.shifts[k] == 4)) return false;
    if (t.coefficient_class[k] == kPdspClassPass && !(c == 8 && unit.shifts[k] == 0)) return false;
    // A zero coefficient makes the shift irrelevant, so it is compared only for a non-zero one.
    return c == 0 || t.shift[k] == kPdspAnyShift || t.shift[k] == unit.shifts[k];
}

bool program_matches(const PdspProgramTemplate& t, const PdspUnit& unit) {
    for (int k = 0; k < kPdspSteps; ++k) {
        if (!step_matches(t, unit, k)) return false;
    }
    return true;
}

// A snapshot of the masks taken around the channel loader, to tell whether reloading changed
// anything validation depends on.
struct ChannelMasks {
    uint32_t irregular;
    uint32_t unsupported;
    uint32_t zero;
    uint32_t into_5_6;
    bool operator==(const ChannelMasks&) const = default;
};

ChannelMasks masks_of(const PdspUnit& unit) {
    return {unit.irregular_channels, unit.unsupported_channels, unit.zero_channels, unit.channels_into_5_6};
}

void drop_to_generic(PdspUnit& unit) {
    // Clearing the changed channels while asking for a recheck means recognition is tried again
    // only after a later channel change, not on every call.
    unit.recheck_on_change = 1;
    unit.changed_channels = 0;
    unit.program_index = -1;
    unit.reg4_to_scratch = 0;
}

}  // namespace

bool pdsp_delay_network_off(const PdspUnit& unit) {
    for (uint8_t k : kDelayNetworkSteps) {
        if (unit.coefficients[k] != 0) return false;
    }
    return true;
}

void pdsp_recognize_program(PdspUnit& unit) {
    // An index already set is kept, so a caller wanting a fresh search must reset it to -1 first;
    // without a match it stays negative.
    if (unit.program_index >= 0) return;
    const auto& templates = pdsp_program_templates();
    for (int p = 0; p < kPdspProgramCount; ++p) {
        if (program_matches(templates[p], unit)) {
            unit.program_index = p;
            return;
        }
    }
}

void pdsp_prepare(PdspUnit& unit) {
    if (unit.program_changed || (unit.recheck_on_change && unit.changed_channels != 0)) {
        unit.program_changed = 0;
        unit.recheck_on_change = 0;
        // A newly recognised program has nothing loaded yet, so every channel is marked for the
        // loader.
        unit.changed_channels = kPdspAllChannels;
        unit.program_index = -1;
        pdsp_recognize_program(unit);
        unit.reduced = pdsp_delay_network_off(unit) ? 1 : 0;
    }
    if (unit.program_index < 0 || unit.changed_channels == 0) return;
    const ChannelMasks before = masks_of(unit);
    const bool everything = unit.changed_channels == kPdspAllChannels;
    pdsp_channel_loader(unit.program_index)(unit, unit.changed_channels);
    unit.changed_channels = 0;
    unit.chunk_sends_stale = 1;
    // After a partial change that leaves all four masks equal, the earlier validation still
    // stands.
    if (!everything && masks_of(unit) == before) return;
    const bool flag = pdsp_program_templates()[unit.program_index].template_flag != 0;
    // Register 4 and channel 28 are added only for the template whose flag is set.
    const uint32_t zero_registers = kRegistersCarriedZero | (flag ? kRegister4 : 0);
    const uint32_t silent = unit.unsupported_channels | unit.zero_channels | (flag ? kChannel28 : 0);
    if (pdsp_validate(unit, zero_registers, silent, false)) {
        pdsp_validate_states(unit);
    } else {
        drop_to_generic(unit);
    }
}
