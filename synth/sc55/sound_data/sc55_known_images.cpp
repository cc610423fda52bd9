#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_import.hpp"

// The SHA-256 of each SC-55 v1.21 dump as a file (the wave ROMs before unscrambling). Only the real dumps
// give these values; until someone who holds them fills them in, every entry is zero and matches nothing.
const Sc55KnownImageTable sc55_known_images = {{
    {{}, kSc55TableRom},
    {{}, kSc55ControlRom},
    {{}, kSc55WaveRomA},
    {{}, kSc55WaveRomB},
    {{}, kSc55WaveRomC},
}};

// The SHA-256 of the SC55MD blob that the import makes from the v1.21 table and control ROMs; zero, and so
// matching nothing, for the same reason.
const std::array<uint8_t, 32> sc55_generated_sound_data_digest = {};
