/*
 * A ring kept by head and count; append makes no room check and relies on the caller's.
 */
#include "synth/sc55/controller/sc55_part_command_queue.hpp"

uint64_t sc55_command_room(const Sc55VoiceControl& v) {
    return kSc55CommandQueueSize - v.command_count;
}

void sc55_command_append(Sc55VoiceControl& v, const Sc55PartCommand& command) {
    v.commands[(v.command_head + v.command_count) % kSc55CommandQueueSize] = command;
    ++v.command_count;
}
