// Fuzz target of the ROM import's .zip reader, run through the real import: the input is stored as a .zip in a
// temporary folder and imported into one of the module folders with that folder's real caps, so that what the
// reader accepts is also inflated and written, and what it refuses leaves nothing behind.

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/roms/rom_import.hpp"
#include "host/roms/rom_store.hpp"

namespace {

constexpr std::array<const char*, 5> kFolders = {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth"};

// A temporary folder for the whole run, removed at exit.
class WorkFolder {
public:
    WorkFolder() {
        path_ = (std::filesystem::temp_directory_path() / "tavro-zip-fuzz-XXXXXX").string();
        if (!::mkdtemp(path_.data())) std::abort();
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const WorkFolder work;
    const std::string& folder = work.path();
    const std::string roms = folder + "/roms";
    const std::string source = folder + "/input.zip";
    std::filesystem::create_directories(roms);
    mac::set_rom_root(roms);
    std::FILE* file = std::fopen(source.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    const char* destination = kFolders[size % kFolders.size()];
    const int32_t written = mac::import_module_roms(roms.c_str(), destination, source.c_str());
    // A refused archive writes nothing, not even a ".part" file.
    const std::filesystem::path target = std::filesystem::path(roms) / destination;
    std::error_code error;
    if (written < 0 && std::filesystem::directory_iterator(target, error) != std::filesystem::directory_iterator()) {
        std::abort();
    }
    std::filesystem::remove_all(target, error);
    return 0;
}
