#pragma once
// Runs every settings command of the system effects once, on both modules, as a property run or fuzz target
// wants them: whatever the values and the control ROM hold.

#include <cstdint>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/effects/effect_settings.hpp"

namespace gs88::testkit {

// flags: bit 0 switches the delay's clearing mode on, bit 1 off again, bit 2 routes module 1 to the second output.
inline void sweepSettingsCommands(EffectCommands& commands, EffectSettings& settings, EffectProcessor& processor,
                                  const GsEffectValues& values, uint32_t flags) {
    for (int module = 0; module < 2; ++module) {
        commands.characterMute(settings, module);
        commands.moduleCharacterClear(processor, module);
        commands.moduleCharacterLoad(settings, module, values);
        commands.reverbSettingsGateClosed(settings, module, values);
        commands.reverbPreDelay(settings, module, values);
        commands.reverbSettingsWithLevel(settings, module, values);
        commands.chorusPreLpfAndFeedback(settings, module, values);
        commands.chorusDelay(settings, module, values);
        commands.chorusRate(settings, processor, module, values);
        commands.chorusDepth(settings, module, values);
    }
    commands.characterClearing(settings, processor);
    commands.characterGateClosed(settings);
    commands.characterPreDelay(settings, values);
    commands.characterLoad(settings, values);
    if ((flags & 1) != 0) commands.delayClearingOn(settings);
    if ((flags & 2) != 0) commands.delayClearingOff(settings);
    commands.delayPreLpf(settings, values);
    commands.delayLeftTap(settings, values);
    commands.delayCenterTap(settings, values);
    commands.delayRightTap(settings, values);
    commands.delayFinal(settings, values);
    commands.eqAndInsertion(settings, values);
    EffectCommands::setOutputRouting(settings, (flags & 4) != 0);
}

}  // namespace gs88::testkit
