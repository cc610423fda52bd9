#pragma once
// The OPM renderer's fixed-ratio resampler from the chip's 62500 Hz to 48000 Hz: 125 input frames for every
// 96 output frames, each output phase one row of taps precomputed from the sample-rate converter's table.
// Its history ring keeps every frame twice, at i and i + taps, so that the newest taps frames always lie in
// one run for the dot product. While the newest taps frames are all zero the output is exactly zero, and the
// dot product is skipped.

#include <cstdint>
#include <vector>

namespace tavro {

class OpmResampler {
public:
    static constexpr int32_t kUp = 125;   // 62500 / 500
    static constexpr int32_t kDown = 96;  // 48000 / 500

    struct Frame {
        float left;
        float right;
    };

    // Designs the rows once and clears the history; false (with the converter's message) when the design
    // raised, the resampler then passing silence.
    bool design(char (&error)[160]);
    // Zeroed history, no input produced, phase 0.
    void clear();

    // Whether the next output needs an input frame that has not been pushed yet.
    bool needsInput() const { return neededFrame_ >= inputFrames_; }
    void push(float left, float right);
    // The next output frame; call only when needsInput() is false.
    Frame output();

    int32_t taps() const { return taps_; }

private:
    // The dot product runs in blocks of this many taps; rows are padded with zero taps to a whole block.
    static constexpr int32_t kBlock = 8;

    int32_t taps_ = 0;
    int32_t span_ = 0;         // taps rounded up to a whole block
    std::vector<float> rows_;  // kDown rows of span_ coefficients
    std::vector<float> left_;  // 2 x taps frames, newest at writePosition_, and the padding's reach beyond
    std::vector<float> right_;
    int32_t writePosition_ = 0;
    int32_t zeroRun_ = 0;  // newest frames pushed that were zero on both sides, held at taps_
    uint64_t inputFrames_ = 0;
    uint64_t neededFrame_ = 0;
    int32_t phase_ = 0;
};

}  // namespace tavro
