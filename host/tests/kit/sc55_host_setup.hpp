#pragma once
// The SC-55 in the host for a test: while alive, the module recognises the synthetic ROM set and the module host
// starts from its first state; the ROM root's "sc55" folder takes the set and its "fluidsynth" folder Debian's
// TimGM6mb SoundFont.

#include <cstddef>
#include <filesystem>
#include <string>

#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/module_host_reset.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/sc55/module/sc55_module.hpp"
#include "synth/sc55/tests/kit/sc55_module_rom_builder.hpp"

namespace mac::test {

inline constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

inline const sc55test::ModuleRoms& sc55_module_roms() {
    static const sc55test::ModuleRoms roms = sc55test::build_module_roms();
    return roms;
}

class Sc55HostSetup {
public:
    explicit Sc55HostSetup(const std::filesystem::path& root) : root_(root), accepted_(sc55_module_roms()) {
        reset();
        set_rom_root(root_.string());
    }
    ~Sc55HostSetup() {
        stop_module_thread();
        sc55_module_reset();
        synth_backends[kSynthSc55].ready = 0;
    }
    Sc55HostSetup(const Sc55HostSetup&) = delete;
    Sc55HostSetup& operator=(const Sc55HostSetup&) = delete;

    // The first count images of the set, under names that say nothing of their content.
    void write_roms(size_t count) const {
        static const char* const kNames[kSc55RomSlots] = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
        std::filesystem::create_directories(root_ / "sc55");
        for (size_t slot = 0; slot < count; ++slot) {
            write_bytes((root_ / "sc55" / kNames[slot]).string(), sc55_module_roms().images[slot]);
        }
    }

    // TimGM6mb as the "fluidsynth" folder's only SoundFont, chosen for the next build.
    void install_soundfont() const {
        std::filesystem::create_directories(root_ / "fluidsynth");
        std::filesystem::copy_file(kTimGm6mb, root_ / "fluidsynth" / "TimGM6mb.sf2");
        set_rom_root(root_.string());
        module_host_state().loaded_soundfont = 0;
        module_host_state().selected_soundfont = 0;
    }

private:
    static void reset() {
        reset_module_choices();
        sc55_module_reset();
        ModuleHostState& state = module_host_state();
        state.loaded_soundfont = -1;
        state.selected_soundfont = -1;
        synth_backends[kSynthSc55].ready = 0;
    }

    std::filesystem::path root_;
    sc55test::ModuleRomsAccepted accepted_;
};

}  // namespace mac::test
