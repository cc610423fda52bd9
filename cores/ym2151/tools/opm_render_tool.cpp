// opm_render IN OUT: renders a text file of timed register writes through the engine into raw 62500 Hz
// stereo signed 16-bit little-endian samples, for comparison with a reference outside the tests.

#include <bit>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tools/write_script.hpp"

namespace {

bool readFile(const char* path, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;  // a directory opens, but reads as empty
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: opm_render IN OUT\n";
        return 2;
    }
    std::string text;
    if (!readFile(argv[1], text)) {
        std::cerr << "opm_render: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<ym2151::TimedWrite> writes;
    std::string error;
    if (!ym2151::parseWriteScript(text, writes, error)) {
        std::cerr << "opm_render: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "opm_render: cannot write " << argv[2] << "\n";
        return 1;
    }
    static_assert(std::endian::native == std::endian::little, "samples are written in host order");
    ym2151::Engine engine;
    const bool written = ym2151::renderWrites(engine, writes, [&](std::span<const int16_t> samples) {
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
        return static_cast<bool>(out);
    });
    out.flush();
    if (!written || !out) {
        std::cerr << "opm_render: error writing " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
