/*
 * Edits a row's parallel arrays of sample pointers and gains in place, keeping them in ascending
 * voice order without rebuilding them. A voice's place is never stored: it is the count of listed
 * voices below it, so the mask has to change in step with the arrays. Leaving voices are taken out
 * first, then joining ones are put in, then gains are replaced. One inlined body serves both
 * public forms, and update_row_list picks between them at run time.
 */
#include "synth/mu2000/tone_generator/row_list_update.hpp"

#include <algorithm>
#include <bit>

namespace smu2000 {
namespace {

// Where voice b lies in a list of the voices of listed, in ascending order.
[[gnu::always_inline]] inline size_t place_in(uint64_t listed, int32_t b) {
    // With listed 0b10110 and b = 4, the mask is 0b1111, two listed voices remain, and the place
    // is 2. b must lie in 0 to 63 for the shift to be defined.
    return size_t(std::popcount(listed & ((uint64_t{1} << b) - 1)));
}

// Inlined into each form, so that its counts compile to that form's instructions.
[[gnu::always_inline]] inline void move_entries(row_sources& sources, uint64_t listed, const row_changes& changes,
                                                voice_rows outs, const float* row_gains) {
    const auto samples = sources.samples.begin();
    const auto gains = sources.gains.begin();
    int32_t count = sources.count;
    // Each leaving voice must be in listed, or the entry removed would be another voice's.
    for (uint64_t bits = changes.leaving; bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        const size_t at = place_in(listed, b);
        std::copy(samples + at + 1, samples + count, samples + at);
        std::copy(gains + at + 1, gains + count, gains + at);
        --count;
        listed &= ~(uint64_t{1} << b);
    }
    for (uint64_t bits = changes.joining; bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        const size_t at = place_in(listed, b);
        // The tail moves up by one onto itself, so it is copied from its end; the arrays need room
        // for one entry past count.
        std::copy_backward(samples + at, samples + count, samples + count + 1);
        std::copy_backward(gains + at, gains + count, gains + count + 1);
        samples[at] = outs[b].data();
        gains[at] = row_gains[b];
        ++count;
        listed |= uint64_t{1} << b;
    }
    // Masked with the updated list, so a regained voice that has just left is passed over.
    for (uint64_t bits = listed & changes.regained; bits != 0; bits &= bits - 1) {
        const int32_t b = std::countr_zero(bits);
        gains[place_in(listed, b)] = row_gains[b];
    }
    sources.count = count;
}

}  // namespace

void update_row_list_portable(row_sources& sources, uint64_t listed, const row_changes& changes, voice_rows outs,
                              const float* gains) {
    move_entries(sources, listed, changes, outs, gains);
}

__attribute__((target("popcnt"))) void update_row_list_counted(row_sources& sources, uint64_t listed,
                                                               const row_changes& changes, voice_rows outs,
                                                               const float* gains) {
    move_entries(sources, listed, changes, outs, gains);
}

bool row_count_instruction_supported() {
    // The static runs the processor query once, and the comma makes the initialisation it needs
    // come first.
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt") != 0);
    return have;
}

void update_row_list(row_sources& sources, uint64_t listed, const row_changes& changes, voice_rows outs,
                     const float* gains) {
    if (row_count_instruction_supported()) {
        update_row_list_counted(sources, listed, changes, outs, gains);
    } else {
        update_row_list_portable(sources, listed, changes, outs, gains);
    }
}

}  // namespace smu2000
