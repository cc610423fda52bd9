#pragma once
// The stored settings pushed to the machine and the host through the control API, once the machine is set up
// and before its threads start, so that the posted jobs run at the first frame.

#include <array>
#include <string>

#include "frontend/settings.hpp"

namespace frontend {

// One flag per disk slot: the stored image was refused when the settings were applied.
std::array<bool, kDiskSlotCount>& disk_slot_missing();

// The control API's result: 0, or -1 for a bad path. Slots 0-1 the floppy drives, 2-3 the SASI units, 4-10 the
// SCSI IDs 0-6; a null or empty path ejects.
int insert_disk_slot(int slot, const char* path);
// The CPU item's choice: 0 is no wait at 10 MHz.
void apply_cpu_choice(int cpu);

void apply_settings(Settings& settings, std::array<bool, kDiskSlotCount>& missing);
// The run's settings, then saved.
void apply_app_settings();

}  // namespace frontend
