#pragma once
// Control changes of a part: the receive switches, the controller values the part record keeps, bank select,
// RPN/NRPN with data entry, and the pitch bend carried to the voices on the tick grid
// (native_engine::controller_receivable, control_change, data_entry; engine_core::pitch_bend, refresh_due_pitches).

#include <cstddef>
#include <cstdint>

namespace smu2000 {

// A parameter selection of RPN/NRPN: MSB, LSB, whether an NRPN is selected, the last fine-tune data MSB.
namespace param_select_byte {
inline constexpr size_t msb = 0;
inline constexpr size_t lsb = 1;
inline constexpr size_t nrpn = 2;
inline constexpr size_t fine_tune_msb = 3;
}  // namespace param_select_byte

}  // namespace smu2000
