/*
 * Builds the page of one drive row from what lies on disk at that moment: an eject entry when the
 * slot shows something, then one entry per image of the slot's kind. disk_files asks games_folders
 * where to look, gathers paths with collect_images and gives each entry an action that inserts
 * that file through file_launch. Only the extra folder is kept between calls, so each new page
 * means a new scan.
 */
#include "frontend/disk_image_pages.hpp"

#include <algorithm>
#include <filesystem>

#include "frontend/app_data_dir.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/file_launch.hpp"
#include "host/media/image_kind.hpp"

namespace frontend {
namespace {

namespace fs = std::filesystem;

std::string& extra_games_folder() {
    static std::string folder;
    return folder;
}

// Slots 0 and 1 take floppies, 2 and 3 SASI disks, 4 and up SCSI disks: the same split as in
// disk_slot_of.
mac::ImageKind slot_kind(int32_t slot) {
    if (slot < 2) return mac::kFloppyImage;
    if (slot < 4) return mac::kSasiImage;
    return mac::kScsiImage;
}

// Regular files only: links (to files or folders) are neither listed nor followed, so a scan never leaves the
// folders the user named.
void collect_images(const std::string& folder, mac::ImageKind kind, std::vector<fs::path>& out) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        // symlink_status looks at the entry itself; status would follow a link and report its
        // target as a regular file.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            error.clear();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        if (mac::image_kind_by_extension(it->path().filename().string()) == kind) out.push_back(it->path());
    }
}

}  // namespace

std::vector<std::string> games_folders() {
    std::vector<std::string> folders;
    const std::string& games = app_settings().games;
    if (games.empty()) {
        folders = {app_data_dir() + "/games", "/roms/x68000", "/storage/roms/x68000"};
    } else {
        std::size_t start = 0;
        // Empty pieces are skipped: "a;;b" has size 4 and gives [0,1), the empty [2,2) and [3,4),
        // after which start is 5 and the loop ends.
        while (start <= games.size()) {
            std::size_t end = games.find(';', start);
            if (end == std::string::npos) end = games.size();
            if (end > start) folders.push_back(games.substr(start, end - start));
            start = end + 1;
        }
    }
    if (!extra_games_folder().empty()) folders.push_back(extra_games_folder());
    return folders;
}

std::vector<Entry> disk_files(int32_t slot) {
    std::vector<Entry> page;
    if (!disk_slot_label(slot).empty()) {
        Entry eject;
        eject.label = slot < 2 ? "EJECT" : "REMOVE";
        eject.on_accept = [slot] { eject_disk_slot(slot); };
        eject.back_after = 1;
        page.push_back(std::move(eject));
    }
    std::vector<fs::path> paths;
    for (const std::string& folder : games_folders()) collect_images(folder, slot_kind(slot), paths);
    std::sort(paths.begin(), paths.end());
    // Overlapping folders find the same image twice. unique drops only neighbouring duplicates, so
    // the sort has to come first.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.empty()) {
        Entry none;
        none.label = "NO FILES";
        none.value_text = "put them in " + app_data_dir() + "/games";
        page.push_back(std::move(none));
        return page;
    }
    for (const fs::path& path : paths) {
        Entry e;
        e.label = path.filename().string();
        e.value_text = path.parent_path().filename().string();
        e.on_accept = [slot, full = path.string()] { insert_disk_file(slot, full); };
        e.back_after = 1;
        page.push_back(std::move(e));
    }
    return page;
}

void set_extra_games_folder(std::string folder) {
    extra_games_folder() = std::move(folder);
}

}  // namespace frontend
