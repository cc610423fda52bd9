// Writes the seed corpus of the three floppy-format fuzz targets into fuzz/corpus/ (run by hand when the
// builders change; the output is committed). Images are kept small or mostly zero so that they cost little in
// the repository.

#include <cstdio>
#include <string>
#include <vector>

#include "machine/tests/kit/floppy_builders.hpp"

namespace {

using x68k::test::D88Track;

void write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::perror(path.c_str());
    if (f) std::fclose(f);
}

// A raw image of zeros whose sectors each start with their cylinder, head and record.
std::vector<uint8_t> markedRaw(uint32_t size) {
    std::vector<uint8_t> v(size, 0);
    for (uint32_t offset = 0; offset + 3 <= size; offset += 1024) {
        const uint32_t sector = offset / 1024;
        v[offset] = static_cast<uint8_t>(sector / 16);
        v[offset + 1] = static_cast<uint8_t>(sector / 8 % 2);
        v[offset + 2] = static_cast<uint8_t>(sector % 8 + 1);
    }
    return v;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> v, std::size_t cut) {
    v.resize(v.size() - cut);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_floppy_corpus fuzz/corpus\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string raw = root + "/floppy_raw_fuzz", dim = root + "/floppy_dim_fuzz", d88 = root + "/floppy_d88_fuzz";
    write(raw, "whole_2hd", markedRaw(1'261'568));
    write(raw, "short_2dd", markedRaw(737'280));
    write(raw, "tiny", {0x00, 0x01, 0x02});

    for (uint8_t type : {0, 1, 2, 3, 9, 17}) {
        write(dim, "type" + std::to_string(type), x68k::test::dimImage(type, {0, 1, 5}));
    }
    write(dim, "truncated", truncated(x68k::test::dimImage(2, {0, 3}), 100));
    write(dim, "header_only", truncated(x68k::test::dimImage(3, {}), 9 * 1024 * 154));

    D88Track deleted = x68k::test::d88UniformTrack(0, 26, 1);
    deleted.sectors[3].deleted = true;
    write(d88, "track_26", x68k::test::d88Image({deleted, x68k::test::d88UniformTrack(1, 8, 3)}));
    write(d88, "track_33", x68k::test::d88Image({x68k::test::d88UniformTrack(0, 33, 0)}));
    write(d88, "single_sided", x68k::test::d88Image({x68k::test::d88UniformTrack(2, 16, 1)}, 0x30, true));
    write(d88, "out_of_range", x68k::test::d88Image({x68k::test::d88UniformTrack(84, 1, 1)}, 0x40));
    write(d88, "truncated", truncated(x68k::test::d88Image({x68k::test::d88UniformTrack(5, 9, 2)}), 7));
    return 0;
}
