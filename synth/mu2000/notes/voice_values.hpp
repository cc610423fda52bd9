#pragma once
// The values of a voice's registers that the note-on and every refresh use: the controller sums of the XG
// controller matrix, the LFO register with the controllers' pitch depth and the pitch register
// (engine_core::lfo_register_value, engine_core::voice_pitch_value and the sums).

#include <cstdint>

namespace smu2000 {

// The controller values of a part and key that the sums read: wheel, channel and key pressure, AC1, AC2, bend.
struct controller_inputs {
    int32_t wheel;
    int32_t pressure;
    int32_t ac1;
    int32_t ac2;
    int32_t poly;  // 0 outside keys 36-97
    int32_t bend;
};

}  // namespace smu2000
