#pragma once
// The bulk area, 48 hh ll: the module's whole parameter memory in the layout of the system image, one image
// byte per pair of nibbles, so that one message can restore a complete setup.

#include <cstdint>
#include <span>

#include "synth/sc55/controller/sc55_controller.hpp"

// A DT1 body starting with 0x48: 2 when the part commands it needs find no room (nothing changed), else 3.
uint32_t sc55_bulk_write(Sc55Controller& controller, std::span<const uint8_t> body);
// Stores one image byte into the live fields, clamped as the GS parameter writes clamp them, so that no bulk
// dump can leave a value that the controller cannot act on. The image itself is not changed.
void sc55_bulk_store(Sc55Controller& controller, uint32_t index, uint8_t value);
