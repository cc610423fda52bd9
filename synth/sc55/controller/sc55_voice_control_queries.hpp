#pragma once
// What the controller's steps ask of the voice control before they act: whether a voice start is under way or
// holds its voices, and whether any voice request is still pending.

#include "synth/sc55/controller/sc55_controller.hpp"

// Whether a voice start is writing voices (the run loop keeps the voices' reports back meanwhile).
bool sc55_voice_start_in_progress(const Sc55VoiceControl& voice_control);
bool sc55_voice_start_holds_voices(const Sc55VoiceControl& voice_control);
bool sc55_voice_requests_pending(const Sc55VoiceControl& voice_control);
