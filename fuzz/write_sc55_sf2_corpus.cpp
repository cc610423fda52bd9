// Writes the seed corpus of the SC-55 SoundFont fuzz target into fuzz/corpus/sc55_sf2_fuzz/ (run by hand when
// the writer changes; the output is committed). Each file is a fail-from byte and a small SoundFont.

#include <cstdio>
#include <string>
#include <vector>

#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

using sc55test::gen;
using sc55test::gen_instrument;
using sc55test::gen_key_range;
using sc55test::gen_sample;
using sc55test::Sf2File;

void write(const std::string& path, uint8_t failFrom, std::vector<uint8_t> font) {
    font.insert(font.begin(), failFrom);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(font.data(), 1, font.size(), f) != font.size()) std::perror(path.c_str());
    if (f) std::fclose(f);
}

// Bank 0 program 0 with a global zone and two key zones over two samples, and a drum set at bank 128.
Sf2File layeredFont() {
    Sf2File f;
    f.sample_data = sc55test::sine_frames(300, 20, 9000);
    f.sample_data.resize(346, 0);
    f.samples.push_back({0, 200, 50, 150, 44100, 60, -3, 1});
    f.samples.push_back({200, 300, 0, 0, 22050, 72, 0, 1});
    f.instruments.push_back({{{gen(48, 40)},
                              {gen_key_range(0, 59), gen(54, 1), gen(58, 57), gen_sample(0)},
                              {gen_key_range(60, 127), gen(1, -10), gen_sample(1)}}});
    f.instruments.push_back({{{gen(46, 36), gen(56, 50), gen_sample(1)}}});
    f.presets.push_back({0, 0, {{gen(51, 1)}, {gen_instrument(0)}}});
    f.presets.push_back({0, 128, {{gen_instrument(1)}}});
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_sc55_sf2_corpus fuzz/corpus\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/sc55_sf2_fuzz/";
    const std::vector<uint8_t> layered = sc55test::write_sf2(layeredFont());
    write(dir + "layered", 255, layered);
    write(dir + "layered_cancelled", 6, layered);
    write(dir + "one_sample", 255,
          sc55test::write_sf2(sc55test::one_sample_font(0, 0, sc55test::sine_frames(64, 16, 500))));
    std::vector<uint8_t> cut = layered;
    cut.resize(cut.size() - 60);
    write(dir + "truncated", 255, cut);
    Sf2File sf3 = layeredFont();
    sf3.version_major = 3;
    write(dir + "version_3", 255, sc55test::write_sf2(sf3));
    // Many preset zones over one instrument of many zones that never play: every query walks them all.
    Sf2File wide = sc55test::one_sample_font(0, 0, sc55test::sine_frames(64, 16, 500));
    wide.instruments[0].zones.assign(1500, {gen_sample(7)});
    wide.presets[0].zones.assign(1500, {gen_instrument(0)});
    write(dir + "many_zones", 255, sc55test::write_sf2(wide));
    return 0;
}
