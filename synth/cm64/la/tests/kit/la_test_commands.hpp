/*
 * Packs test arguments into the payload bytes of generator commands. The named builders go through
 * command, which zeroes the bytes they leave out, and 16-bit values are stored low byte first. The
 * byte positions match those ReferenceBank::apply reads, so one command can drive both it and the
 * generator.
 */
#pragma once
// Builders of generator commands for the LA tests.

#include <initializer_list>

#include "synth/cm64/la/la_synth_command.hpp"

namespace la_kit {

inline LaSynthCommand command(uint8_t alternative, std::initializer_list<uint8_t> payload) {
    LaSynthCommand c{};
    int i = 0;
    // The length is not checked: the list must fit the payload array.
    for (uint8_t b : payload) c.payload[i++] = b;
    c.alternative = alternative;
    return c;
}

inline LaSynthCommand ramp_command(int ramp, int p, uint8_t target, bool descending, uint8_t rate) {
    return command(uint8_t(ramp), {uint8_t(p), target, uint8_t(descending), rate});
}

inline LaSynthCommand pitch_command(int p, uint16_t pitch) {
    // Pitch 0x9000 becomes the bytes 0x00, 0x90.
    return command(kLaCommandPitch, {uint8_t(p), 0, uint8_t(pitch & 0xFF), uint8_t(pitch >> 8)});
}

// A PCM start: one interpolated stream or two, the first stream's length code and looping bit, the second's.
inline LaSynthCommand pcm_start_command(int p, bool one_stream, uint8_t length, bool looping, uint8_t length2,
                                        bool second_open) {
    // Bit 3 of the last byte is set by second_open, and with two streams the reference model then
    // opens no second window.
    return command(kLaCommandStartPcm,
                   {uint8_t(p), 1, uint8_t(one_stream), 0, 0, 0, uint8_t((looping ? 8 : 0) | (length & 7)),
                    uint8_t((second_open ? 8 : 0) | (length2 & 7))});
}

inline LaSynthCommand group_command(int group, int reg, uint16_t value) {
    return command(kLaCommandGroupWrite, {uint8_t(group), uint8_t(reg), uint8_t(value & 0xFF), uint8_t(value >> 8)});
}

inline LaSynthCommand control_command(int reg, uint8_t value) {
    return command(kLaCommandControlWrite, {uint8_t(reg), value});
}

}  // namespace la_kit
