#pragma once
// GS parameter messages (DT1 bodies: three address bytes and the data): the system parameters (40 00 xx),
// patch-common with reverb and chorus (40 01 xx), part parameters (40 1p xx), part controller settings
// (40 2p xx) and the drum setup of the two rhythm maps (41 mn rr, and its nibble form 49 mn 00). A write
// starts at its address and goes on at the next address of the block; an address outside the block ends it.

#include <cstdint>
#include <span>

#include "synth/sc55/controller/sc55_controller.hpp"

enum Sc55SystemParse : uint32_t {
    kSc55SystemApplied = 0,
    kSc55SystemUnknownAddress = 1,
    kSc55SystemWrongLength = 2,
    kSc55SystemGsReset = 3,
};

// 40 00 xx. Also run on a scratch copy to recognise a GS reset before it is carried out.
uint32_t sc55_gs_system_parse(Sc55SystemParams& system, std::span<const uint8_t> body);
// 40 00 xx and 40 01 xx, with the reverb and chorus changes and a GS reset.
void sc55_gs_system_write(Sc55Controller& controller, std::span<const uint8_t> body);
// 40 1p xx: 2 when the part commands find no room (nothing changed), else 3.
uint32_t sc55_gs_part_write(Sc55Controller& controller, std::span<const uint8_t> body);
void sc55_gs_controls_write(std::array<Sc55PartControls, kSc55Parts>& part_controls, std::span<const uint8_t> body);
// 41 and 49; rebuilds the map's key table.
void sc55_gs_drum_write(Sc55Controller& controller, std::span<const uint8_t> body);

// Whether a body is 40 00 7F 00, told by the system reader on a scratch copy.
bool sc55_is_gs_reset(std::span<const uint8_t> body);
