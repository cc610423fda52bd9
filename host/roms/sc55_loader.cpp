/*
 * Builds the SC-55 either from the images in its folder or, once it holds sound data, from that
 * data alone. Both ways take the same optional SoundFont source, whose file SoundFontFile keeps
 * open until load_sc55 returns and whose bytes come through soundfont_read_at. load_may_continue
 * is asked before each ROM file and each SoundFont read, so a cancelled load ends early.
 */
#include "host/roms/sc55_loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "host/machine_api/callback_slots.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "synth/sc55/module/sc55_module.hpp"

namespace mac {
namespace {

constexpr uint64_t kOneMiB = 1048576;

// The chosen SoundFont's file, open for the length of one build.
class SoundFontFile {
public:
    SoundFontFile() {
        const std::string name = soundfont_list_entry(module_host_state().loaded_soundfont.load());
        const std::string root = rom_root();
        if (name.empty() || root.empty()) return;
        fd_ = ::open((root + "/fluidsynth/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~SoundFontFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and its source_ would still point at the first
    // object's fd_.
    SoundFontFile(const SoundFontFile&) = delete;
    SoundFontFile& operator=(const SoundFontFile&) = delete;

    // The source over the open file, or null when no SoundFont was chosen or it cannot be opened.
    const SoundFontSource* source() {
        if (fd_ < 0) return nullptr;
        source_ = {&fd_, &soundfont_read_at};
        return &source_;
    }

private:
    int fd_ = -1;
    SoundFontSource source_{};
};

// A synth that stops falls silent; the user and the log hear of it once.
void report_stopped(const char* message) {
    set_module_status_text(message);
    log_line(message);
}

bool create_from_folder(const SoundFontSource* source, std::string& error) {
    std::vector<std::string> files;
    if (!list_folder_files(module_folder(kSynthSc55), files)) {
        error = "no sc55 folder";
        return false;
    }
    Sc55RomSet set;
    for (const std::string& path : files) {
        // Returns with error still empty, the sign of an abandoned load.
        if (!load_may_continue()) return false;
        std::vector<uint8_t> image;
        // A file that is empty, over 1 MiB or unreadable is passed over; sc55_create judges the
        // set that results.
        if (read_small_file(path, image, kOneMiB)) sc55_rom_set_add(set, image);
    }
    if (!load_may_continue()) return false;
    const char* message = nullptr;
    const bool ok = sc55_create(set, &message, source);
    if (!ok && message) error = message;
    return ok;
}

}  // namespace

bool load_sc55(std::string& error) {
    sc55_set_failure_notice(&report_stopped);
    SoundFontFile soundfont;
    const SoundFontSource* source = soundfont.source();
    if (!sc55_has_sound_data()) return create_from_folder(source, error);
    const char* message = nullptr;
    const bool ok = sc55_rebuild(source, &message);
    if (!ok && message) error = message;
    return ok;
}

bool soundfont_read_at(void* user, uint64_t offset, void* buffer, uint64_t length) {
    if (!load_may_continue()) return false;
    const int fd = *static_cast<const int*>(user);
    auto* into = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < length) {
        // pread may give fewer bytes than asked: with 4096 of 10000 read, the next call asks for
        // 5904 at offset + 4096. End of file counts as failure, so a partly filled buffer never
        // passes for a full one.
        const ssize_t n = ::pread(fd, into + done, length - done, off_t(offset + done));
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    return true;
}

}  // namespace mac
