#pragma once
// The host tests' temporary folder, with whole-file text helpers for the settings and messages a test checks.

#include <fstream>
#include <iterator>
#include <string>

#include "host/tests/kit/temp_folder.hpp"

namespace frontend::test {

using mac::test::TempFolder;

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace frontend::test
