#include "synth/sc55/sc55_rom_set.hpp"

// The SHA-256 of each SC-55 v1.21 dump as a file (the wave ROMs before unscrambling). Only the real dumps
// give these values; until someone who holds them fills them in, every entry is zero and matches nothing.
const Sc55KnownImageTable sc55_known_images = {{
    {{}, kSc55TableRom},
    {{}, kSc55ControlRom},
    {{}, kSc55WaveRomA},
    {{}, kSc55WaveRomB},
    {{}, kSc55WaveRomC},
}};
