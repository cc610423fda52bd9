#pragma once
// Brute-force reference of the LA generator's register stepping: one partial bank advanced one sample at a time,
// with none of the generator's closed forms. Differential tests drive it and the generator with the same
// commands and compare ramp values, phases, group values, boundary and reach times.

#include <cstdint>
#include <optional>

#include "synth/cm64/la/la_synth.hpp"

namespace la_kit {

class ReferenceBank {
public:
    ReferenceBank();

    // The same register writes as the generator's bank commands (alternatives 0-8; bank bit ignored).
    void apply(const LaSynthCommand& command);
    // Advances every partial and group by the given number of samples, one at a time.
    void advance(uint64_t samples);

    uint64_t clock() const { return clock_; }
    bool active(int p) const;
    uint32_t ramp_value(int r, int p) const { return partial_[p].ramp[r].value; }
    uint32_t phase(int p) const { return partial_[p].phase; }
    uint16_t group_value(int g, int i) const { return group_[g].value[i]; }

    // The sample at which the ramp's event falls, from now on: the last sample before it holds its target, or
    // now when it already does. Empty for a stopped ramp or an inactive partial.
    std::optional<uint64_t> ramp_event(int r, int p) const;
    // The first sample since the partial's last retiming at which its phase lies in the end or second window;
    // empty when it has none. Found at the retiming by stepping the phase forward sample by sample.
    std::optional<uint64_t> end_boundary(int p) const;
    std::optional<uint64_t> second_boundary(int p) const;
    // The event key and code the generator should report for the partial now.
    LaNextEvent next_event(int p) const;

private:
    struct Ramp {
        uint32_t value = 0;
        uint8_t target = 0;
        uint8_t rate = 0;
        bool descending = false;
    };
    struct Window {
        bool present = false;
        uint64_t lo = 0;
        uint64_t hi = 0;
        std::optional<uint64_t> first;  // the first sample in the window after the retiming, found by stepping
    };
    struct Partial {
        Ramp ramp[2];
        uint16_t pitch = 0;
        uint8_t wave = 0;
        uint8_t shape = 0;
        uint32_t phase = 0;
        Window end;
        Window second;
        // Latched once a boundary lies behind the clock; only an inactive sample clears them, a retiming not.
        bool end_passed = false;
        bool second_passed = false;
    };
    struct Group {
        uint16_t target[3] = {};
        uint16_t value[3] = {};
    };

    uint32_t stepOf(uint8_t rate) const;
    uint32_t phaseStep(int p) const;
    void retime(int p);
    void stepSample();
    std::optional<uint64_t> scanWindow(int p, const Window& w) const;
    void open(int p, Window& w, uint64_t lo, uint64_t hi);

    const LaTables& tables_;
    Partial partial_[kLaPartialsPerBank];
    Group group_[kLaGroupsPerBank];
    uint8_t grouping_[kLaGroupsPerBank] = {};
    uint8_t test_level_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace la_kit
