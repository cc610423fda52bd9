#pragma once
// The top screen's voice browser: the program, bank and voice-variation fields of a part, XG and GS drum kits,
// and which voices the program ROM's voice maps hold; the member functions are native_panel's (step_voice,
// step_drum_voice) and rom_view's (voice_exists).

#include <cstdint>

namespace smu2000 {

// The position of a GS drum kit's program among the kits that follow the standard kit (0-7 for programs 8-56, 8
// for the standard kit 0), or -1 for a program that is no GS kit.
int32_t gs_drum_kit_index(int32_t program);

}  // namespace smu2000
