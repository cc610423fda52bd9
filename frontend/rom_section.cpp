/*
 * Brings the user's ROM files into the data folder and shows the outcome in the settings window. A
 * button opens a file dialog whose callback passes the chosen paths to start_rom_import, which
 * runs rom_import_thread on a worker. The worker gathers its result lines privately and publishes
 * them at the end under result_mutex, where the drawing code picks them up. end_rom_import has to
 * run before the program ends, so that the worker is joined.
 */
#include "frontend/rom_section.hpp"

#include <imgui.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <thread>

#include "frontend/app_data_dir.hpp"
#include "frontend/file_dialog.hpp"
#include "frontend/file_launch.hpp"
#include "host/platform_helpers.hpp"
#include "host/roms/rom_import.hpp"

namespace frontend {
namespace {

constexpr uint64_t kRecountMs = 500;
constexpr std::size_t kModuleRows = std::size(kRomFolderRows);

// result_mutex guards lines, running and done. counts and last_count_ms are used by the drawing
// code alone and need no lock; stop is atomic because the worker polls it without locking.
struct RomSection {
    std::array<int, kModuleRows> counts{};
    uint64_t last_count_ms = 0;
    std::mutex result_mutex;
    std::vector<std::string> lines;
    bool running = false;
    bool done = false;
    std::atomic<bool> stop{false};
    std::thread worker;
};

RomSection& section() {
    static RomSection s;
    return s;
}

uint64_t now_ms() {
    return mac::steady_clock_us() / 1000;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_zip_name(const std::string& name) {
    return name.ends_with(".zip") || name.ends_with(".ZIP");
}

void recount_when_due() {
    RomSection& s = section();
    const uint64_t now = now_ms();
    // 0 means never counted, so the first call counts at once. After a count at 1000 ms, a call at
    // 1500 is skipped and one at 1501 counts again.
    if (s.last_count_ms != 0 && now - s.last_count_ms <= kRecountMs) return;
    s.last_count_ms = now;
    for (std::size_t i = 0; i < kModuleRows; ++i) s.counts[i] = count_rom_files(kRomFolderRows[i].folder);
}

void request_import(std::string target) {
    request_file_dialog(true, [target](const std::vector<std::string>& paths) { start_rom_import(paths, target); });
}

void draw_count(int count) {
    if (count == 0) {
        ImGui::TextDisabled("NONE");
    } else {
        ImGui::TextDisabled("%d FILE%s", count, count == 1 ? "" : "S");
    }
}

}  // namespace

void roms_section() {
    RomSection& s = section();
    if (ImGui::Button("IPL/CG/SCSI ROM…")) request_import("");
    recount_when_due();
    for (std::size_t i = 0; i < kModuleRows; ++i) {
        if (ImGui::Button(kRomFolderRows[i].label)) request_import(kRomFolderRows[i].folder);
        ImGui::SameLine();
        draw_count(s.counts[i]);
    }
    if (ImGui::Button("SOUNDFONTS…")) request_import(kSoundFontFolder);
    // Taken only after the buttons: start_rom_import locks the same non-recursive mutex and would
    // deadlock if called with it held.
    std::lock_guard<std::mutex> lock(s.result_mutex);
    for (const std::string& line : s.lines) ImGui::TextDisabled("%s", line.c_str());
}

void start_rom_import(std::vector<std::string> paths, std::string target) {
    RomSection& s = section();
    if (paths.empty()) return;
    {
        // The test and the set of running share one lock, so two calls cannot both start a worker.
        std::lock_guard<std::mutex> lock(s.result_mutex);
        if (s.running) return;
        s.lines = {"IMPORTING…"};
        s.running = true;
    }
    // The last worker has published its lines and is ending; joining it costs nothing.
    if (s.worker.joinable()) s.worker.join();
    // A stop left over from end_rom_import would make the new worker skip its paths.
    s.stop = false;
    RomImportJob job{std::move(paths), std::move(target), app_data_dir()};
    try {
        s.worker = std::thread(rom_import_thread, std::move(job));
    } catch (const std::system_error&) {
        // Without this reset running would stay true and later imports would be refused.
        std::lock_guard<std::mutex> lock(s.result_mutex);
        s.lines = {"cannot start the import"};
        s.running = false;
    }
}

void rom_import_thread(RomImportJob job) {
    RomSection& s = section();
    std::vector<std::string> lines;
    for (const std::string& path : job.paths) {
        if (s.stop) break;
        const std::string name = file_name_of(path);
        if (job.target.empty()) {
            const char* stored = mac::import_x68k_rom(job.data_folder.c_str(), path.c_str());
            lines.push_back(stored ? std::string(stored) + " ← " + name : "cannot use " + name);
            continue;
        }
        const int32_t n = mac::import_module_roms(job.data_folder.c_str(), job.target.c_str(), path.c_str());
        // One plain file gives "sc55/a.rom"; a folder or zip names its source, as in "sc55: 1 file
        // from a.zip".
        if (n < 0) {
            lines.push_back("cannot use " + name);
        } else if (n == 1 && !is_folder(path) && !is_zip_name(name)) {
            lines.push_back(job.target + "/" + name);
        } else {
            lines.push_back(job.target + ": " + std::to_string(n) + " file" + (n == 1 ? "" : "s") + " from " + name);
        }
    }
    std::lock_guard<std::mutex> lock(s.result_mutex);
    s.lines = std::move(lines);
    s.running = false;
    s.done = true;
}

std::vector<std::string> rom_result_lines() {
    std::lock_guard<std::mutex> lock(section().result_mutex);
    return section().lines;
}

bool rom_import_running() {
    std::lock_guard<std::mutex> lock(section().result_mutex);
    return section().running;
}

bool take_rom_import_done() {
    std::lock_guard<std::mutex> lock(section().result_mutex);
    // Read and cleared under one lock, so a finished import is reported once.
    bool done = section().done;
    section().done = false;
    return done;
}

void end_rom_import() {
    RomSection& s = section();
    s.stop = true;
    // Destroying a std::thread that is still joinable terminates the program.
    if (s.worker.joinable()) s.worker.join();
}

}  // namespace frontend
