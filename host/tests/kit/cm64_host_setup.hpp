#pragma once
// The CM-64 in the host for a test: while alive, the module recognises the test kit's synthetic ROM sets and the
// module host starts from its first state; the ROM root's "cm64" folder takes the files of a set.

#include <filesystem>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/module_host_reset.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/cm64_rom_presence.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace mac::test {

class Cm64HostSetup {
public:
    explicit Cm64HostSetup(const std::filesystem::path& root) : root_(root), digests_(cm64_kit::playable_roms()) {
        reset();
        set_rom_root(root_.string());
    }
    ~Cm64HostSetup() { reset(); }
    Cm64HostSetup(const Cm64HostSetup&) = delete;
    Cm64HostSetup& operator=(const Cm64HostSetup&) = delete;

    // The files in the "cm64" folder (replacing what it held), then a folder scan as after a ROM import.
    void write_roms(const std::vector<cm64_kit::RomFile>& files) const {
        std::filesystem::remove_all(root_ / "cm64");
        std::filesystem::create_directories(root_ / "cm64");
        for (const cm64_kit::RomFile& f : files) write_bytes((root_ / "cm64" / f.name).string(), f.bytes);
        scan_soundfonts_and_cards();
    }

private:
    static void reset() {
        reset_module_choices();
        cm64_destroy();
        cm64_clear_rom_presence();
        ModuleHostState& state = module_host_state();
        state.roms_rescanned = 0;
        state.selected_card = -1;
        state.loaded_card = -1;
        synth_backends[kSynthCm64].ready = 0;
    }

    std::filesystem::path root_;
    cm64_kit::ScopedDigests digests_;
};

}  // namespace mac::test
