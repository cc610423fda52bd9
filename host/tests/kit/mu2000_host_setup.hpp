#pragma once
// The MU2000 in the host for a test: while alive, the module host starts from its first state of choices and the
// MU2000's row is not ready; the ROM root's "mu2000" folder takes the MU2000 test kit's playable synthetic set
// under the names a user's dumps carry. A created module stays for the process, so each case that builds one runs
// in a process of its own.

#include <filesystem>
#include <string>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/module_host_reset.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/module_roms.hpp"

namespace mac::test {

inline constexpr const char* kMu2000ProgramName = "mu2000_flash.bin";
inline constexpr const char* kMu2000FontName = "hd44780u_b04.bin";
inline constexpr const char* kMu2000WaveNames[4] = {"mu2000_ic49.bin", "mu2000_ic50.bin", "mu2000_ic53.bin",
                                                    "mu2000_ic54.bin"};

class Mu2000HostSetup {
public:
    explicit Mu2000HostSetup(const std::filesystem::path& root) : root_(root) {
        reset();
        set_rom_root(root_.string());
    }
    ~Mu2000HostSetup() { reset(); }
    Mu2000HostSetup(const Mu2000HostSetup&) = delete;
    Mu2000HostSetup& operator=(const Mu2000HostSetup&) = delete;

    std::filesystem::path folder() const { return root_ / "mu2000"; }

    // The module built later takes the program ROM for the known version, as a dump of it would be.
    static void know_the_version() {
        smu2000::process_module_state().use_dump_values(smu2000::testing::playable_module_roms().known_version);
    }

    // The program, font and wave ROMs; the wave ROM of index `left_out` (0-3) is not written.
    void write_roms(int left_out = -1) const {
        const smu2000::testing::module_roms& roms = smu2000::testing::playable_module_roms();
        std::filesystem::create_directories(folder());
        write_file(kMu2000ProgramName, roms.program);
        write_file(kMu2000FontName, roms.font);
        for (int w = 0; w < 4; ++w) {
            if (w != left_out) write_file(kMu2000WaveNames[w], roms.waves[size_t(w)]);
        }
    }

    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        write_bytes((folder() / name).string(), bytes);
    }

private:
    static void reset() {
        reset_module_choices();
        synth_backends[kSynthMu2000].ready = 0;
    }

    std::filesystem::path root_;
};

}  // namespace mac::test
