// Fuzz target of the SC-55 SoundFont 2 reader and the import that reads through it. The first input byte
// names the read from which the source fails (as a cancelled or cut-off load does; 255 = never), the rest is
// the file. A file that opens is imported onto the synthetic ROM data, so every zone it resolves is read,
// scaled and placed; placement refuses what a wave bank could not take before it allocates.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/soundfont/sc55_sf2_import.hpp"
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_import_rom.hpp"

namespace {

struct FailingSource {
    std::span<const uint8_t> file;
    uint32_t reads;
    uint32_t fail_from;

    static bool read(void* user, uint64_t offset, void* destination, uint64_t length) {
        auto& self = *static_cast<FailingSource*>(user);
        if (self.reads++ >= self.fail_from) return false;
        if (offset > self.file.size() || length > self.file.size() - offset) return false;
        std::memcpy(destination, self.file.data() + offset, size_t(length));
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const sc55test::ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    FailingSource file{{data + 1, size - 1}, 0, data[0] == 255 ? UINT32_MAX : data[0]};
    Sc55Sf2Reader reader{};
    if (!sc55_sf2_open(reader, {&file, &FailingSource::read})) {
        for (const Sc55Sf2Zone& zone :
             {sc55_sf2_find_zone(reader, 0, 0, 60, 100), sc55_sf2_find_zone(reader, 128, 0, 36, 127)}) {
            if (zone.found &&
                (zone.start < 0 || zone.start >= zone.end || uint32_t(zone.end) > reader.sample_frame_count)) {
                __builtin_trap();
            }
        }
        Sc55SoundFontImport result{};
        const char* message = nullptr;
        sc55_sf2_import(result, rom.blob, rom.presets, rom.rhythm, rom.wave_spans(), reader, &message, 32);
        if (result.wave_banks.size() > 32) __builtin_trap();
        for (const auto& bank : result.wave_banks) {
            if (bank.size() > kSc55WaveBankWords) __builtin_trap();
        }
    }
    sc55_sf2_reader_free(reader);
    return 0;
}
