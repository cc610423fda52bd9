/*
 * Turns a SoundFont region into delta words in a wave bank and remembers the result, so a repeated
 * region costs one map lookup. sc55_sf2_place_region reads the 16-bit frames, measures their RMS,
 * scales them and hands them to sc55_pack_waveform, which adds the frames the loop needs, picks
 * the bank and has writeWords store the differences. The size is checked twice: from the zone's
 * numbers before the read, and on the finished frames before a bank is touched.
 */
#include "synth/sc55/soundfont/sc55_waveform_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/soundfont/sc55_sample_loudness.hpp"

namespace {

constexpr uint32_t kFadeFrames = 32;
constexpr uint32_t kSilentLoopFrames = 4;
// 8 x 32767: a full-scale 16-bit sample reaches it at a gain of 8.
constexpr double kPeakLimit = 262136.0;
constexpr uint32_t kSpreadWords = 64;

// The frames a region takes once packed: a loop from the first frame gains one in front, a one-shot
// region its fade and silent loop.
uint64_t packedFrames(uint64_t frames, bool looped, bool loopsFromStart) {
    // Has to agree with the frames sc55_pack_waveform inserts: 100 one-shot frames pack into 136.
    if (looped) return frames + (loopsFromStart ? 1 : 0);
    return frames + kFadeFrames + kSilentLoopFrames;
}

bool readFrames(const Sc55Sf2Reader& reader, uint64_t start, uint64_t count, std::vector<int32_t>& frames) {
    if (start + count > reader.sample_frame_count) return false;
    std::vector<uint8_t> bytes(count * 2);
    const SoundFontSource& source = reader.source;
    if (count > 0 &&
        !(source.read && source.read(source.user, reader.sample_data_offset + 2 * start, bytes.data(), bytes.size()))) {
        return false;
    }
    frames.resize(count);
    // Low byte first; the cast to int16_t restores the sign, so FF FF becomes -1.
    for (size_t i = 0; i < count; ++i) frames[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return true;
}

double gainFor(const std::vector<int32_t>& frames, double rms, double reference, int16_t attenuation) {
    // Starts at 1 so that silent or empty frames do not divide by zero below.
    int32_t peak = 1;
    for (int32_t v : frames) peak = std::max(peak, std::abs(v));
    // Without a usable reference or RMS the attenuation sets the level: 200 centibels give 8 x 0.1
    // = 0.8.
    const double gain = reference > 0 && rms > 0 ? reference / rms : 8.0 * std::pow(10.0, -attenuation / 200.0);
    return std::min(gain, kPeakLimit / peak);
}

// Writes the delta words of `frames` from `f`, closes the loop at `o` and spreads the step that closing
// takes from the first pass over the words before the loop start.
void writeWords(std::vector<uint32_t>& bank, size_t f, const std::vector<int32_t>& frames, size_t o) {
    const size_t n = frames.size();
    int32_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
        bank[f + i] = uint32_t(frames[i] - previous);
        previous = frames[i];
    }
    // A repeat arrives here from the last frame, so the step is taken from there and not from
    // frames[o - 1]. The first pass must therefore stand at frames[n - 1] just before `o`; the
    // spread below adds that difference, g.
    bank[f + o] = uint32_t(frames[o] - frames[n - 1]);
    const int64_t g = int64_t(frames[n - 1]) - (o > 0 ? frames[o - 1] : 0);
    const int64_t m = std::min<int64_t>(int64_t(o), kSpreadWords);
    for (int64_t j = 1; j <= m; ++j) {
        // The rounded shares add up to exactly g: 10 over 4 words gives 2, 3, 2, 3.
        bank[f + o - size_t(m) + size_t(j - 1)] += uint32_t(j * g / m - (j - 1) * g / m);
    }
}

}  // namespace

Sc55Placement sc55_pack_waveform(Sc55WaveBankSet& set, std::vector<int32_t> frames, uint32_t loop_offset, bool looped) {
    size_t o = loop_offset;
    if (looped && o == 0 && !frames.empty()) {
        // A loop at frame 0 has no earlier word to take the spread. {a, b, c} becomes {c, a, b, c}
        // with o = 1, which makes g 0.
        frames.insert(frames.begin(), frames.back());
        o = 1;
    }
    if (!looped) {
        const int32_t v = frames.empty() ? 0 : frames.back();
        for (int32_t i = 1; i <= int32_t(kFadeFrames); ++i) frames.push_back(v * (int32_t(kFadeFrames) - i) / 32);
        o = frames.size();
        frames.insert(frames.end(), kSilentLoopFrames, 0);
    }
    const size_t n = frames.size();
    if (n > kSc55WaveBankWords || o >= n) return {};
    // A waveform lies within one bank, so what is left of the old bank stays unused.
    if (set.banks.empty() || set.fill + n > kSc55WaveBankWords) {
        if (set.banks.size() >= set.max_banks) return {};
        set.banks.emplace_back();
        set.banks.back().reserve(kSc55WaveBankWords);
        set.fill = 0;
    }
    // Bound after emplace_back, which may move the banks.
    std::vector<uint32_t>& bank = set.banks.back();
    const size_t f = size_t(set.fill);
    bank.resize(f + n);
    writeWords(bank, f, frames, o);
    set.fill = f + n;
    const uint32_t index = uint32_t(set.banks.size() - 1);
    return {(kSc55ImportWaveBankBase + index) * uint32_t(kSc55WaveBankWords) + uint32_t(f), uint32_t(n - 1),
            uint32_t(n - 1 - o), true, 0.0};
}

const Sc55Placement* sc55_sf2_place_region(Sc55PlacementCache& cache, const Sc55Sf2Zone& zone,
                                           double reference_loudness) {
    // Attenuation and reference loudness are not in the key: the first request for a region fixes
    // its gain for later ones.
    const Sc55RegionKey key{uint32_t(zone.start), uint32_t(zone.end), uint32_t(zone.loop_start),
                            uint32_t(zone.loop_end), zone.looped};
    // Map entries stay put when others are added, so pointers returned earlier remain valid.
    if (const auto known = cache.placements.find(key); known != cache.placements.end()) return &known->second;
    const int64_t last = zone.looped ? zone.loop_end : zone.end;
    if (zone.start < 0 || last < zone.start) {
        cache.read_failed = true;
        return nullptr;
    }
    const uint64_t count = uint64_t(last - zone.start);
    // Refused before anything is read or sized by it: a bank could never take it.
    if (packedFrames(count, zone.looped, zone.loop_start == zone.start) > kSc55WaveBankWords) {
        return &cache.placements.emplace(key, Sc55Placement{}).first->second;
    }
    std::vector<int32_t> frames;
    if (!readFrames(*cache.reader, uint64_t(zone.start), count, frames)) {
        cache.read_failed = true;
        return nullptr;
    }
    const uint32_t loopOffset = zone.looped ? uint32_t(zone.loop_start - zone.start) : 0;
    const double rms = sc55_played_rms(frames, loopOffset, zone.looped);
    const double gain = gainFor(frames, rms, reference_loudness, zone.attenuation);
    for (int32_t& v : frames) v = int32_t(std::lround(gain * v));
    Sc55Placement placement = sc55_pack_waveform(*cache.banks, std::move(frames), loopOffset, zone.looped);
    // Scaling is linear, so the RMS need not be measured again.
    placement.loudness = gain * rms;
    if (placement.placed && cache.waveforms_placed) ++*cache.waveforms_placed;
    return &cache.placements.emplace(key, placement).first->second;
}
