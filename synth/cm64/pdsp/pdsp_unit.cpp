/*
 * Puts a unit into its start state, with zeroed delay memory and all program analysis marked as
 * due.
 */
#include "synth/cm64/pdsp/pdsp_unit.hpp"

void pdsp_unit_init(PdspUnit& unit) {
    unit = PdspUnit{};
    unit.delay_memory.assign(2 * kPdspDelayWords, 0);
    unit.base = kPdspResetBase;
    unit.auto_clear = 1;
    unit.memory_silent = 1;
    unit.program_changed = 1;
    unit.changed_channels = kPdspAllChannels;
    unit.address_changed = 1;
}
