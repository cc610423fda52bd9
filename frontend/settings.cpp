/*
 * Turns the settings record into the text of an ini file and back. One table, kKeys, ties each key
 * name to a Settings member, and both directions walk it: settings_text visits ValueText to format
 * a member, load_settings visits ValueReader to parse one. The disk slots follow from their own
 * name table. Loading starts from the default record and overwrites just the keys found, so a
 * missing line means the default; saving writes a side file first and then moves it into place.
 */
#include "frontend/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <variant>

#include "host/platform_helpers.hpp"

namespace frontend {
namespace {

// The index is the slot number, so slot 2 is "hd0" and slot 4 is "scsi0". Reordering the names
// would move stored images to other slots, and raising kDiskSlotCount without adding names would
// leave null pointers here.
constexpr std::array<const char*, kDiskSlotCount> kDiskSlotKeys = {"fd0",   "fd1",   "hd0",   "hd1",   "scsi0", "scsi1",
                                                                   "scsi2", "scsi3", "scsi4", "scsi5", "scsi6"};

// Longest line piece read at once; a longer line is read as several lines.
constexpr int kLinePiece = 4095;

using Field = std::variant<int32_t Settings::*, bool Settings::*, std::string Settings::*, int64_t Settings::*>;

// When a key is written; the others are written whenever their text is not empty.
enum class WrittenWhen { Always, MidiChosen, BootRestorePending, CheckedOnce };

// field is a pointer to member, so one constant table serves any Settings record. Renaming a key
// makes values already stored under the old name unreadable.
struct Key {
    const char* name;
    Field field;
    WrittenWhen when;
};

// In the order of the file.
const std::array<Key, 16> kKeys = {{
    {"cpu", &Settings::cpu, WrittenWhen::Always},
    {"ram", &Settings::ram, WrittenWhen::Always},
    {"boot", &Settings::boot, WrittenWhen::Always},
    {"midi", &Settings::midi, WrittenWhen::MidiChosen},
    {"midiVolume", &Settings::midiVolume, WrittenWhen::Always},
    {"sc55WavesName", &Settings::sc55WavesName, WrittenWhen::Always},
    {"cm64CardName", &Settings::cm64CardName, WrittenWhen::Always},
    {"fdFast", &Settings::fdFast, WrittenWhen::Always},
    {"fdWait", &Settings::fdWait, WrittenWhen::Always},
    {"jis", &Settings::jis, WrittenWhen::Always},
    {"padMode", &Settings::padMode, WrittenWhen::Always},
    {"padMap", &Settings::padMap, WrittenWhen::Always},
    {"games", &Settings::games, WrittenWhen::Always},
    {"bootRestore", &Settings::bootRestore, WrittenWhen::BootRestorePending},
    {"update_dismissed", &Settings::update_dismissed, WrittenWhen::Always},
    {"update_checked_at", &Settings::update_checked_at, WrittenWhen::CheckedOnce},
}};

bool is_written(const Settings& s, WrittenWhen when) {
    switch (when) {
        case WrittenWhen::Always:
            return true;
        case WrittenWhen::MidiChosen:
            // With -1 no line is written, so the next load gives -1 again and the choice still
            // counts as never made.
            return s.midi >= 0;
        case WrittenWhen::BootRestorePending:
            return s.bootRestorePresent;
        case WrittenWhen::CheckedOnce:
            return s.update_checked_at != 0;
    }
    return false;
}

// One overload for each alternative of Field; std::visit does not compile if a type is added there
// without one here and in ValueReader.
struct ValueText {
    const Settings& s;
    std::string operator()(int32_t Settings::*m) const { return std::to_string(s.*m); }
    std::string operator()(bool Settings::*m) const { return s.*m ? "1" : "0"; }
    std::string operator()(std::string Settings::*m) const { return s.*m; }
    std::string operator()(int64_t Settings::*m) const { return std::to_string(s.*m); }
};

// C atoi's reading (leading blanks, a sign, the digits; 0 without digits), held to the 32-bit range.
int32_t read_int_setting(const std::string& value) {
    // strtol stops at its own limits on overflow, so a huge number still ends at the 32-bit bound:
    // "99999999999" gives 2147483647, "12abc" gives 12.
    long v = std::strtol(value.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Only the exact text "1" is true; "true" or "1 " reads as false.
bool read_bool_setting(const std::string& value) {
    return value == "1";
}

struct ValueReader {
    Settings& s;
    const std::string& value;
    void operator()(int32_t Settings::*m) const { s.*m = read_int_setting(value); }
    void operator()(bool Settings::*m) const { s.*m = read_bool_setting(value); }
    void operator()(std::string Settings::*m) const { s.*m = value; }
    void operator()(int64_t Settings::*m) const { s.*m = std::strtoll(value.c_str(), nullptr, 10); }
};

void append_line(std::string& text, const char* key, const std::string& value) {
    // An empty string needs no line, because its default on loading is empty too. A value with a
    // line break is dropped whole, since its second part would be read back as a line of its own.
    if (value.empty() || !is_storable_setting(value)) return;
    text += key;
    text += '=';
    text += value;
    text += '\n';
}

std::map<std::string, std::string> read_lines(std::FILE* file) {
    std::map<std::string, std::string> values;
    char line[kLinePiece + 1];
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::size_t equals = text.find('=');
        // The header is skipped here, as it starts with '#'.
        if (text.empty() || text[0] == '#' || equals == std::string::npos) continue;
        // Split at the first '=', so a value may contain more of them: "games=/a=b" gives "/a=b".
        // Blanks are kept, and when a key appears twice the later line wins.
        values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return values;
}

// write may take fewer bytes than asked: if 100 of 300 are taken, the next round goes on from
// offset 100. An interrupted call is retried, while a return of 0 counts as failure so that the
// loop cannot spin.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string disk_slot_key(int slot) {
    if (slot < 0 || slot >= kDiskSlotCount) return {};
    return kDiskSlotKeys[static_cast<std::size_t>(slot)];
}

bool is_storable_setting(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

std::string settings_text(const Settings& settings) {
    std::string text(kSettingsHeader);
    text += '\n';
    for (const Key& key : kKeys) {
        if (is_written(settings, key.when)) append_line(text, key.name, std::visit(ValueText{settings}, key.field));
    }
    for (int slot = 0; slot < kDiskSlotCount; ++slot) {
        append_line(text, kDiskSlotKeys[static_cast<std::size_t>(slot)],
                    settings.disks[static_cast<std::size_t>(slot)]);
    }
    return text;
}

Settings load_settings(const std::string& path) {
    Settings settings;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return settings;
    std::map<std::string, std::string> values = read_lines(file);
    std::fclose(file);

    for (const Key& key : kKeys) {
        auto found = values.find(key.name);
        if (found == values.end()) continue;
        std::visit(ValueReader{settings, found->second}, key.field);
    }
    // Set from the key's presence and not its value, because -1 is both the default and a value
    // that can be stored.
    settings.bootRestorePresent = values.count("bootRestore") != 0;
    for (int slot = 0; slot < kDiskSlotCount; ++slot) {
        auto found = values.find(kDiskSlotKeys[static_cast<std::size_t>(slot)]);
        if (found != values.end()) settings.disks[static_cast<std::size_t>(slot)] = found->second;
    }
    return settings;
}

bool save_settings(const std::string& path, const Settings& settings) {
    const std::string text = settings_text(settings);
    // Next to the target, so the final move stays within one directory.
    const std::string part = path + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The data is synced before the move; otherwise a crash could leave the new name pointing at
    // incomplete content. close runs even after a failed write, so the descriptor does not leak,
    // and its own error also fails the save.
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    if (!written || !closed || mac::replace_file_atomically(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace frontend
