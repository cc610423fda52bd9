/*
 * Rebuilds a ROM sample's waveform from its descriptor and measures how loud it is as played. The
 * loudness lookup asks the cache by sample id first; on a miss it decodes the frames, takes their
 * RMS and stores the result. The cache needs its images set beforehand, since decoding converts an
 * image's words from them on first use.
 */
#include "synth/sc55/soundfont/sc55_sample_loudness.hpp"

#include <algorithm>
#include <cmath>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/sound_data/sc55_byte_reader.hpp"

namespace {

constexpr uint32_t kOffsetMask = 0xFFFFF;
constexpr uint8_t kOneShotFlag = 0x02;

uint32_t descriptorAddress(const Sc55Sample& sample) {
    return uint32_t(sample.descriptor[1]) << 16 | uint32_t(sample.descriptor[2]) << 8 | sample.descriptor[3];
}

// A 16-bit descriptor field with its 4 extension bits above it.
uint32_t extendedField(const Sc55Sample& sample, size_t offset, uint32_t extension) {
    return sc55_read_be16(sample.descriptor, offset) | (extension & 0x0F) << 16;
}

}  // namespace

double sc55_played_rms(std::span<const int32_t> frames, size_t loop_offset, bool looped) {
    if (frames.empty()) return 0;
    const size_t count = looped ? kSc55LoudnessFrames : std::min(frames.size(), kSc55LoudnessFrames);
    const size_t restart = std::min(loop_offset, frames.size() - 1);
    double sum = 0;
    // With 3 frames and a loop offset of 1 the frames go 0, 1, 2, 1, 2 and so on, so a short loop
    // counts as often as it is heard.
    for (size_t played = 0, i = 0; played < count; ++played) {
        sum += double(frames[i]) * frames[i];
        i = i + 1 < frames.size() ? i + 1 : restart;
    }
    return std::sqrt(sum / double(count));
}

Sc55DecodedSample sc55_decode_rom_sample(Sc55LoudnessCache& cache, const Sc55Sample& sample) {
    const uint32_t start = descriptorAddress(sample);
    const uint32_t end = start + extendedField(sample, 6, sample.extension[0]);
    // The loop field counts back from the end, so a length of 0 puts the loop start on the last
    // frame.
    const uint32_t loopStart = end - extendedField(sample, 8, sample.extension[0] >> 4);
    const uint32_t image = (loopStart >> 21) & 7;
    // The size test keeps every masked 20-bit offset inside the image.
    if (image > 2 || cache.images[image].size() <= kOffsetMask) return {{}, 0, false};
    const uint32_t first = start & kOffsetMask, last = end & kOffsetMask, loop = loopStart & kOffsetMask;
    // Masking breaks the order of the three points when they straddle a 1 MiB boundary; such a
    // sample is refused.
    if (first > loop || loop > last) return {{}, 0, false};
    std::vector<uint32_t>& words = cache.words[image];
    if (words.empty()) words = sc55_wave_words(cache.images[image]);
    Sc55DecodedSample decoded{{}, loop - first, true};
    decoded.frames.reserve(last - first + 1);
    uint32_t value = 0;  // wraps like the generator's own sums: a crafted run of words cannot overflow
    for (uint32_t a = first; a <= last; ++a) decoded.frames.push_back(int32_t(value += words[a]));
    return decoded;
}

double sc55_rom_sample_loudness(Sc55LoudnessCache& cache, const Sc55Sample& sample) {
    if (const auto known = cache.loudness.find(sample.id); known != cache.loudness.end()) return known->second;
    const Sc55DecodedSample decoded = sc55_decode_rom_sample(cache, sample);
    const bool looped = !(sample.descriptor[10] & kOneShotFlag);
    const double loudness = decoded.ok ? sc55_played_rms(decoded.frames, decoded.loop_offset, looped) : 0.0;
    // A failed decode is stored as 0 too, so it is not tried again.
    cache.loudness.emplace(sample.id, loudness);
    return loudness;
}
