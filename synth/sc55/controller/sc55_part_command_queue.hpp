#pragma once
// The part-command queue's room and its append, shared by every message handler that queues part commands.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"

// Free entries of the part-command queue, and appending one (the caller checks the room for the whole group).
uint64_t sc55_command_room(const Sc55VoiceControl& voice_control);
void sc55_command_append(Sc55VoiceControl& voice_control, const Sc55PartCommand& command);
