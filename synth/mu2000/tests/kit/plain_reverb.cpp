#include "synth/mu2000/tests/kit/plain_reverb.hpp"

namespace smu2000::testing {

void put_plain_reverb(native_fx::testing::synthetic_program_rom& rom, uint8_t type_msb) {
    rom.put_u8(0x162E74 + 20 * uint32_t(type_msb), 1);  // type MSB/0 is reverb index 1
    rom.put_u16(0x181B88 + 32 + 2 * 4, 60);              // p5: the input low-pass at its highest corner
    rom.put_u16(0x181B88 + 32 + 2 * 14, 64);             // p15: no early feedback
    rom.put_s16(0x181718 + 4, 0x2000);                   // diffuser filter input coefficient 1
    rom.put_u16(0x18F498, 1000);                         // line 0: tap 440 samples
    rom.put_u16(0x18F498 + 2, 2000);                     // line 0: length 881
    rom.put_u8(0x18F479, 60);                            // decay index 4
    rom.put_u16(0x18F06E + 16, 0x6000);                  // damping
    rom.put_s16(0x18F070 + 16, 0x4000);                  // input gain 0.5
    rom.put_float(0x18A5E8, 0.5f);                       // k = 0.5: feedback 1/3
    rom.put_float(0x18A70C, 1.0f);
    rom.put_s16(0x18AE1A, 0x4000);                                                     // tank tap gain 0.5
    rom.put_u8(0x18B29E + 1, 0x20);                                                    // output gain 1
    for (uint32_t pair = 0; pair < 6; ++pair) rom.put_u16(0x18F510 + 4 * pair, 2000);  // allpasses off, long
}

}  // namespace smu2000::testing
