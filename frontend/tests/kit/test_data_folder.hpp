#pragma once
// One private data folder for the whole test process (app_data_dir keeps the first folder it finds), with its
// settings.ini reset before each test that uses it.

#include <stdlib.h>

#include <string>

#include "frontend/app_data_dir.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"

namespace frontend::test {

inline const std::string& private_data_folder() {
    static TempFolder root;
    static const std::string folder = [] {
        ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
        return app_data_dir();
    }();
    return folder;
}

// Default settings in memory and no settings.ini on disk.
inline void reset_app_settings() {
    private_data_folder();
    app_settings() = Settings{};
    std::remove(settings_path().c_str());
}

inline std::string settings_file_text() {
    return read_text(settings_path());
}

}  // namespace frontend::test
