#pragma once
// The effect-change sequencer of one effect DSP: when the effect mode or time changes it fades the output out,
// clears the network, waits, loads the new mode's coefficients and fades back in; when only the effect level
// changes it ramps the output level (and, in mode 3, the feedback) one step per idle pass.

#include <cstdint>

#include "synth/cm64/cm32p/controller/cm32p_dsp_control.hpp"

inline constexpr uint8_t kCm32pEffectModeFeedback = 3;
inline constexpr uint16_t kCm32pEffectSilence = 256;

// The level the output settles at for the control's effect mode, time and level.
uint16_t cm32p_target_output_level(const Cm32pDspControl& control);

// One pass of the sequencer, its writes listed; returns how many.
uint32_t cm32p_dsp_sequencer_step(Cm32pDspControl& control, Cm32pWriteList& list);

// Lists the coefficient and delay-time writes of the control's effect mode and time.
void cm32p_dsp_load_mode(Cm32pDspControl& control, Cm32pWriteList& list);
