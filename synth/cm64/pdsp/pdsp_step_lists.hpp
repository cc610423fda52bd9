/*
 * Turns a written list of step numbers and ranges into a 256-entry membership table at build time,
 * so that asking whether a step is listed is one array read.
 */
#pragma once
// Compile-time sets of steps written as they are read: "2-3, 8, 10-11".

#include <array>
#include <string_view>

namespace pdsp_steps {

using StepSet = std::array<bool, 256>;

constexpr StepSet parse(std::string_view text) {
    StepSet set{};
    size_t at = 0;
    const auto number = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        int value = 0;
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
        // In a constant expression, reaching the throw stops the build, so a malformed list yields
        // no table.
        if (at == start || value > 255) throw "step list: bad step number";
        return value;
    };
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        if (at == text.size()) break;
        const int first = number();
        int last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            last = number();
        }
        // Both ends belong to the range, and a lone number is a range of one.
        for (int s = first; s <= last; ++s) set[s] = true;
    }
    return set;
}

}  // namespace pdsp_steps
