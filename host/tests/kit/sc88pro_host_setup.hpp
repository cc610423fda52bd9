#pragma once
// The SC-88Pro in the host for a test: while alive, the module host starts from its first state and no SC-88Pro
// is built; the ROM root's "sc88pro" folder takes the SC-88Pro test kit's synthetic dumps under the names a user's
// dumps carry.

#include <filesystem>
#include <string>
#include <vector>

#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/module_host_reset.hpp"
#include "host/tests/kit/temp_folder.hpp"
#include "synth/gs88/gs88_module.hpp"
#include "synth/gs88/tests/kit/module_dumps.hpp"

namespace mac::test {

inline constexpr const char* kSc88ProControlName = "sc88pro_valid.bin";
inline constexpr const char* kSc88ProWaveNames[3] = {"SC-88Pro Sample_ROM_A.bin", "SC-88Pro Sample_ROM_B.bin",
                                                     "SC-88Pro Sample_ROM_C.bin"};

class Sc88ProHostSetup {
public:
    explicit Sc88ProHostSetup(const std::filesystem::path& root) : root_(root) {
        reset();
        set_rom_root(root_.string());
    }
    ~Sc88ProHostSetup() { reset(); }
    Sc88ProHostSetup(const Sc88ProHostSetup&) = delete;
    Sc88ProHostSetup& operator=(const Sc88ProHostSetup&) = delete;

    std::filesystem::path folder() const { return root_ / "sc88pro"; }

    // The control ROM and the three wave ROMs, each unless left out.
    void write_roms(bool control = true, bool waves = true) const {
        const gs88::testkit::ModuleDumps& dumps = gs88::testkit::moduleDumps();
        std::filesystem::create_directories(folder());
        if (control) write_file(kSc88ProControlName, dumps.controlRom);
        if (!waves) return;
        write_file(kSc88ProWaveNames[0], dumps.waveRomA);
        write_file(kSc88ProWaveNames[1], dumps.waveRomB);
        write_file(kSc88ProWaveNames[2], dumps.waveRomC);
    }

    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        write_bytes((folder() / name).string(), bytes);
    }

private:
    static void reset() {
        reset_module_choices();
        gs88_module_reset();
        synth_backends[kSynthSc88Pro].ready = 0;
    }

    std::filesystem::path root_;
};

}  // namespace mac::test
