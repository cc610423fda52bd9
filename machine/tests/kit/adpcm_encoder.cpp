/*
 * Makes ADPCM sine data for tests by running an encoder in step with the reference decoder. Each
 * code is chosen from the decoder's present sample and step index and then decoded at once, so
 * rounding errors are corrected by later codes instead of adding up. Two codes go into a byte, the
 * earlier one in the low half. One function encodes a given number of cycles, the other looks for
 * a stretch that repeats exactly.
 */
#include "machine/tests/kit/adpcm_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace x68k::test {
namespace {

constexpr int32_t kDocumentedSteps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                          55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                          190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                          658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Looked up by the low three bits of a code: small steps lower the index by one, large ones raise
// it by up to eight.
constexpr int32_t kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The code whose decoded step lands closest below the target's distance, as the standard encoder picks it.
int encodeOne(const AdpcmReferenceDecoder& tracker, double target) {
    // With sample 0 and index 0 the step is 16. A target of 21 sets bit 2 and leaves 5, which is
    // below 8 but not below 4, so the code is 5; decoding gives 16 + 4 + 2 = 22.
    double diff = target - tracker.sample;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    const int32_t d = AdpcmReferenceDecoder::stepSize(tracker.index);
    if (diff >= d) {
        code |= 4;
        diff -= d;
    }
    if (diff >= d / 2) {
        code |= 2;
        diff -= d / 2;
    }
    if (diff >= d / 4) code |= 1;
    return code;
}

double sineAt(int n, int samplesPerCycle, double peak) {
    return peak * std::sin(2.0 * std::numbers::pi * n / samplesPerCycle);
}

}  // namespace

int32_t AdpcmReferenceDecoder::stepSize(int32_t index) {
    return kDocumentedSteps[index];
}

void AdpcmReferenceDecoder::decode(int code) {
    const int32_t d = kDocumentedSteps[index];
    // The eighth of a step is added for every code, so even code 0 moves the sample, by 2 at index
    // 0.
    const int32_t magnitude = ((code & 4) ? d : 0) + ((code & 2) ? d / 2 : 0) + ((code & 1) ? d / 4 : 0) + d / 8;
    sample = std::clamp(sample + ((code & 8) ? -magnitude : magnitude), -512, 511);
    // The clamp keeps the index inside the 49-entry step table.
    index = std::clamp(index + kIndexChange[code & 7], 0, 48);
}

std::vector<uint8_t> encodeAdpcmSine(int samplesPerCycle, int cycles, double peak) {
    AdpcmReferenceDecoder tracker;
    std::vector<uint8_t> bytes;
    // Each byte takes two samples, so an odd total is rounded up: 5 samples give 3 bytes.
    for (int n = 0; n < samplesPerCycle * cycles; n += 2) {
        uint8_t byte = 0;
        for (int half = 0; half < 2; ++half) {
            const int code = encodeOne(tracker, sineAt(n + half, samplesPerCycle, peak));
            tracker.decode(code);
            byte |= static_cast<uint8_t>(code << (4 * half));
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// The encoder and decoder together are a finite machine driven by a periodic input, so the decoder's state
// at the start of a cycle repeats before long; the loop runs between two such starts.
AdpcmLoop encodeAdpcmSineLoop(int samplesPerCycle, double peak) {
    AdpcmReferenceDecoder tracker;
    AdpcmLoop loop;
    std::map<std::pair<int32_t, int32_t>, size_t> cycleStarts;
    for (int cycle = 0; cycle < 4096; ++cycle) {
        // The key is the whole decoder state and the value is the byte offset where this cycle
        // starts. If the state was seen before, emplace keeps the old entry, and its offset
        // becomes the loop start; from there to the end the data repeats without a jump.
        const auto [it, fresh] = cycleStarts.emplace(std::make_pair(tracker.sample, tracker.index), loop.bytes.size());
        if (!fresh) {
            loop.loopStart = it->second;
            return loop;
        }
        for (int n = 0; n < samplesPerCycle; n += 2) {
            uint8_t byte = 0;
            for (int half = 0; half < 2; ++half) {
                const int code = encodeOne(tracker, sineAt(n + half, samplesPerCycle, peak));
                tracker.decode(code);
                byte |= static_cast<uint8_t>(code << (4 * half));
            }
            loop.bytes.push_back(byte);
        }
    }
    // No state came back within 4096 cycles; the caller gets an empty loop.
    return {};
}

}  // namespace x68k::test
