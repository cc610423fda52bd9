/*
 * Compiles a parsed reverb setting into a program that works on rows of 32 samples. The difficulty
 * is data that stays inside one block: a tap with a delay under 32 samples may read a word the
 * same block writes. Such taps and same-sample reads become edges between writes, strongly
 * connected groups of writes become components, and feedback is accepted only in the two shapes
 * sectionFor knows. Components are then scheduled after those they depend on, and the stores are
 * ordered so that overlapping ranges end up with the newest data. A step that finds no solution
 * fails the whole compile.
 */
#include "synth/cm64/la/la_reverb_compiler.hpp"

#include <algorithm>
#include <optional>

namespace {

constexpr uint32_t kNone = ~uint32_t(0);
constexpr uint32_t kMaxShortDelay = 31;  // a block is at most 32 samples

struct Tap {
    uint32_t delay;   // samples since its writer wrote the word it reads
    uint32_t writer;  // the write that gives that delay
    // A longer delay reads a word written before the block began, so it needs neither a dependency
    // nor a copy.
    bool isShort() const { return delay <= kMaxShortDelay; }
};

struct Component {
    std::vector<uint32_t> members;  // ascending
    std::optional<LaReverbSection> section;
    std::vector<uint32_t> deps;  // components this one reads from
};

// Working state of a single compile. It refers to the setting and the program, so both must
// outlive it; index, low, componentOf and stack belong to the component search, and nodeOf maps a
// write to its node.
struct Compiler {
    Compiler(const LaReverbSetting& s, LaReverbRows r, LaReverbProgram& p) : setting(s), rows(r), program(p) {}

    const LaReverbSetting& setting;
    LaReverbRows rows;
    LaReverbProgram& program;
    std::vector<Tap> taps;
    std::vector<std::vector<uint32_t>> edges;
    std::vector<int32_t> index;
    std::vector<int32_t> low;
    std::vector<uint32_t> componentOf;
    std::vector<uint32_t> stack;
    std::vector<Component> components;
    std::vector<uint32_t> nodeOf;
    int32_t counter = 0;

    std::span<const LaReverbTerm> termsOf(uint32_t w) const {
        const LaReverbWrite& write = setting.writes[w];
        return std::span<const LaReverbTerm>(setting.terms).subspan(write.first_term, write.term_count);
    }
    uint32_t writeCount() const { return uint32_t(setting.writes.size()); }
};

uint32_t addressDistance(uint32_t from, uint32_t to) {
    // Wraps round the memory: from 0x3FFF to 2 the distance is 3.
    return (to - from) & kLaReverbAddressMask;
}

void findTapDelays(Compiler& c) {
    for (uint16_t address : c.setting.taps) {
        // Stored words move down one address per sample, so the distance up to a write is the
        // delay, and the nearest write above is the latest to have filled the word. A tap at 100
        // with writes at 103 and 130 gets delay 3 from the first. The starting delay is larger
        // than any real one, so the first write examined replaces it.
        Tap tap{kLaReverbMemoryWords + 1, kNone};
        for (uint32_t w = 0; w < c.writeCount(); ++w) {
            uint32_t d = addressDistance(address, c.setting.writes[w].address);
            // A tap is recorded when the address has not yet been written in the sample, so a
            // write to the same address is seen a full turn of the memory later.
            if (d == 0) d = kLaReverbMemoryWords;
            if (d <= tap.delay) tap = {d, w};  // on equal distance the later write is the writer
        }
        c.taps.push_back(tap);
    }
}

// An edge leads from a write to a write whose row must be ready first. Long taps add none, since
// their words come from delay memory.
void findDependencies(Compiler& c) {
    c.edges.assign(c.writeCount(), {});
    for (uint32_t w = 0; w < c.writeCount(); ++w) {
        for (const LaReverbTerm& term : c.termsOf(w)) {
            if (term.kind == kLaTermTap && c.taps[term.index].isShort())
                c.edges[w].push_back(c.taps[term.index].writer);
            if (term.kind == kLaTermWrite) c.edges[w].push_back(term.index);
        }
    }
}

// Tarjan's visit: components complete after every component they depend on.
void la_reverb_strong_connect(Compiler& c, uint32_t v) {
    c.index[v] = c.low[v] = c.counter++;
    c.stack.push_back(v);
    for (uint32_t u : c.edges[v]) {
        if (c.index[u] < 0) {
            la_reverb_strong_connect(c, u);
            c.low[v] = std::min(c.low[v], c.low[u]);
        } else if (c.componentOf[u] == kNone) {
            c.low[v] = std::min(c.low[v], c.index[u]);
        }
    }
    // If nothing reachable from v leads further back, v is the root and everything above it on the
    // stack belongs to its component.
    if (c.low[v] != c.index[v]) return;
    Component component;
    uint32_t u = kNone;
    do {
        u = c.stack.back();
        c.stack.pop_back();
        c.componentOf[u] = uint32_t(c.components.size());
        component.members.push_back(u);
    } while (u != v);
    // sectionFor takes the first member as the lower write, while the stack yields them in
    // visiting order.
    std::sort(component.members.begin(), component.members.end());
    c.components.push_back(std::move(component));
}

void findComponents(Compiler& c) {
    c.index.assign(c.writeCount(), -1);
    c.low.assign(c.writeCount(), 0);
    c.componentOf.assign(c.writeCount(), kNone);
    for (uint32_t w = 0; w < c.writeCount(); ++w) {
        if (c.index[w] < 0) la_reverb_strong_connect(c, w);
    }
}

uint32_t outputRow(const Compiler& c, const LaReverbTerm& term) {
    switch (term.kind) {
        case kLaTermInput0:
            return kLaReverbInput0Row;
        case kLaTermInput1:
            return kLaReverbInput1Row;
        case kLaTermTap:
            return c.rows.tap(term.index);
        default:
            return c.rows.write(term.index);
    }
}

// The feedback loops of one sample that the per-sample group loop runs: a write fed by its own delay-1 tap,
// or a pair whose lower member reads the higher one's delay-1 tap and whose higher member reads the lower.
std::optional<LaReverbSection> sectionFor(const Compiler& c, const Component& comp,
                                          const std::vector<std::vector<LaReverbTerm>>& cyclic) {
    auto delayOneTapOf = [&](const LaReverbTerm& t, uint32_t writer) {
        return t.kind == kLaTermTap && c.taps[t.index].delay == 1 && c.taps[t.index].writer == writer;
    };
    if (comp.members.size() == 1 && cyclic[0].size() == 1) {
        const uint32_t w = comp.members[0];
        const LaReverbTerm& t = cyclic[0][0];
        // For a loop of one write the zero and discard rows fill the places of the second stage;
        // appendGroup recognises that form by b being the zero row.
        if (delayOneTapOf(t, w))
            return LaReverbSection{c.rows.write(w),     c.rows.zero(), c.rows.discard(),
                                   c.rows.tap(t.index), t.weight,      1.0f};
    }
    if (comp.members.size() == 2 && cyclic[0].size() == 1 && cyclic[1].size() == 1) {
        const uint32_t x = comp.members[0];
        const uint32_t y = comp.members[1];
        const LaReverbTerm& first = cyclic[0][0];
        const LaReverbTerm& second = cyclic[1][0];
        // For writes 4 and 9, write 4 must read 9's delay-1 tap and write 9 must read write 4 in
        // the same sample. The two weights become g1 and g2.
        if (delayOneTapOf(first, y) && second.kind == kLaTermWrite && second.index == x) {
            return LaReverbSection{c.rows.write(x),         c.rows.write(y), c.rows.write(y),
                                   c.rows.tap(first.index), first.weight,    second.weight};
        }
    }
    return std::nullopt;
}

// Makes a node for each write and splits its terms: those from outside the component go into
// row_terms, those closing a loop are left to the section. A write made of input 0 and its own
// delay-1 tap at weight 0.5 keeps one row term and gets a section with g1 = 0.5. Feedback in any
// other shape, such as a write reading itself five samples back, returns false.
bool buildNodes(Compiler& c) {
    c.nodeOf.assign(c.writeCount(), kNone);
    for (uint32_t number = 0; number < c.components.size(); ++number) {
        Component& comp = c.components[number];
        std::vector<std::vector<LaReverbTerm>> cyclic(comp.members.size());
        bool anyCyclic = false;
        for (size_t m = 0; m < comp.members.size(); ++m) {
            const uint32_t w = comp.members[m];
            LaReverbNode node{c.rows.write(w), uint32_t(c.program.row_terms.size()), 0,
                              uint32_t(c.program.copies.size()), 0};
            for (const LaReverbTerm& term : c.termsOf(w)) {
                const bool inLoop = (term.kind == kLaTermTap && c.taps[term.index].isShort() &&
                                     c.componentOf[c.taps[term.index].writer] == number) ||
                                    (term.kind == kLaTermWrite && c.componentOf[term.index] == number);
                if (inLoop) {
                    cyclic[m].push_back(term);
                    anyCyclic = true;
                    continue;
                }
                c.program.row_terms.push_back({outputRow(c, term), term.weight});
                ++node.term_count;
            }
            // Short taps fed by this write are recorded with the node, because their rows depend
            // on samples produced in the same block. The shift is at least 1, as equal addresses
            // count as a full turn.
            for (uint32_t k = 0; k < c.taps.size(); ++k) {
                if (!c.taps[k].isShort() || c.taps[k].writer != w) continue;
                c.program.copies.push_back({c.rows.tap(k), int32_t(c.taps[k].delay)});
                ++node.copy_count;
            }
            c.nodeOf[w] = uint32_t(c.program.nodes.size());
            c.program.nodes.push_back(node);
        }
        if (!anyCyclic) continue;
        comp.section = sectionFor(c, comp, cyclic);
        if (!comp.section) return false;
    }
    return true;
}

void appendGroup(Compiler& c, const std::vector<uint32_t>& chunk) {
    LaReverbGroup group{};
    group.first_node = uint32_t(c.program.nodes.size());
    // Fills unused places with zero gains and rows of its own, so a group has four sections
    // however few loops it holds.
    const LaReverbSection filler{c.rows.filler(), c.rows.zero(), c.rows.discard(), c.rows.zero(), 0.0f, 0.0f};
    for (size_t l = 0; l < 4; ++l) {
        if (l >= chunk.size()) {
            group.sections[l] = filler;
            continue;
        }
        const Component& comp = c.components[chunk[l]];
        group.sections[l] = *comp.section;
        for (uint32_t w : comp.members) {
            const LaReverbNode node = c.program.nodes[c.nodeOf[w]];
            // The members' nodes are copied to the end of the list so that the group can name them
            // as one contiguous range; the schedule refers to these copies, not to the originals.
            c.program.nodes.push_back(node);
        }
    }
    group.node_count = uint32_t(c.program.nodes.size()) - group.first_node;
    group.two_stage = 0;
    for (const LaReverbSection& s : group.sections) group.two_stage |= uint8_t(s.b != c.rows.zero());
    c.program.schedule.push_back({kLaEntryGroup, uint32_t(c.program.groups.size())});
    c.program.groups.push_back(group);
}

bool buildSchedule(Compiler& c) {
    for (uint32_t number = 0; number < c.components.size(); ++number) {
        Component& comp = c.components[number];
        for (uint32_t w : comp.members) {
            for (uint32_t u : c.edges[w]) {
                const uint32_t dep = c.componentOf[u];
                // Dependencies within a component are left out: its section handles them, and
                // counting them would keep it from ever becoming ready.
                if (dep != number && std::find(comp.deps.begin(), comp.deps.end(), dep) == comp.deps.end()) {
                    comp.deps.push_back(dep);
                }
            }
        }
    }
    std::vector<bool> scheduled(c.components.size(), false);
    size_t remaining = c.components.size();
    while (remaining > 0) {
        std::vector<uint32_t> ready;
        for (uint32_t n = 0; n < c.components.size(); ++n) {
            if (scheduled[n]) continue;
            const auto& deps = c.components[n].deps;
            // Readiness is judged against earlier rounds, so the components gathered in one round
            // do not depend on each other and can share a group.
            if (std::all_of(deps.begin(), deps.end(), [&](uint32_t d) { return scheduled[d]; })) ready.push_back(n);
        }
        if (ready.empty()) return false;
        std::vector<uint32_t> plain;
        for (uint32_t n : ready) {
            if (!c.components[n].section) plain.push_back(n);
        }
        // Plain nodes first; feedback sections gather into groups of four that share one per-sample loop.
        const std::vector<uint32_t>& taken = plain.empty() ? ready : plain;
        if (!plain.empty()) {
            // One member is enough here: a component of several writes has loop terms, so
            // buildNodes either gave it a section or failed.
            for (uint32_t n : plain) c.program.schedule.push_back({kLaEntryNode, c.nodeOf[c.components[n].members[0]]});
        } else {
            // Six ready sections become one group of four and one of two padded with fillers.
            // Waiting until no plain node is ready lets more sections gather first.
            for (size_t at = 0; at < ready.size(); at += 4) {
                appendGroup(c,
                            std::vector<uint32_t>(ready.begin() + at, ready.begin() + std::min(at + 4, ready.size())));
            }
        }
        for (uint32_t n : taken) scheduled[n] = true;
        remaining -= taken.size();
    }
    return true;
}

// Outputs use the same row_terms list as the nodes, so the range has to be appended without a
// break.
void appendOutput(Compiler& c, uint32_t first, uint32_t count, uint32_t& outFirst, uint32_t& outCount) {
    outFirst = uint32_t(c.program.row_terms.size());
    for (uint32_t i = first; i < first + count; ++i) {
        c.program.row_terms.push_back({outputRow(c, c.setting.terms[i]), c.setting.terms[i].weight});
    }
    outCount = count;
}

// Later-in-time data must win where two writes' block ranges overlap: a write whose address lies 1..31 above
// another's covers, a block later, what that one wrote, so it goes after it; equal addresses keep step order.
bool orderWrites(Compiler& c) {
    std::vector<bool> pending(c.writeCount(), true);
    for (uint32_t placed = 0; placed < c.writeCount(); ++placed) {
        uint32_t chosen = kNone;
        for (uint32_t w = 0; w < c.writeCount() && chosen == kNone; ++w) {
            if (!pending[w]) continue;
            bool admissible = true;
            for (uint32_t v = 0; v < c.writeCount() && admissible; ++v) {
                if (!pending[v] || v == w) continue;
                // For writes at 100 and 103 the distance from 100 is 3, so 100 waits and 103 is
                // placed first. Three samples after 103 stores a word, 100 writes to that same
                // place, and its newer data must be stored last.
                const uint32_t d = addressDistance(c.setting.writes[w].address, c.setting.writes[v].address);
                if ((d >= 1 && d <= kMaxShortDelay) || (v < w && d == 0)) admissible = false;
            }
            if (admissible) chosen = w;
        }
        // Writes that wait on one another in a ring leave no candidate, and the setting is
        // refused.
        if (chosen == kNone) return false;
        pending[chosen] = false;
        c.program.writes.push_back({c.rows.write(chosen), c.setting.writes[chosen].address});
    }
    return true;
}

}  // namespace

bool la_reverb_compile(const LaReverb& reverb, const LaReverbSetting& setting, LaReverbProgram& program) {
    program = LaReverbProgram{};
    // Rows are laid out for the largest counts of all settings, so a setting that exceeds them
    // would run into the rows that follow.
    if (setting.taps.size() > reverb.max_taps || setting.writes.size() > reverb.max_writes) return false;
    Compiler c(setting, {uint32_t(reverb.max_taps), uint32_t(reverb.max_writes)}, program);
    findTapDelays(c);
    findDependencies(c);
    findComponents(c);
    // The passes build on each other: delays decide the edges, edges the components, and
    // components the nodes and the schedule.
    if (!buildNodes(c) || !buildSchedule(c)) return false;
    appendOutput(c, setting.out_1_first, setting.out_1_count, program.out_1_first, program.out_1_count);
    appendOutput(c, setting.out_2_first, setting.out_2_count, program.out_2_first, program.out_2_count);
    // Short taps are read from memory too: with delay 3, the first three samples of a block were
    // written before it began.
    for (uint32_t k = 0; k < setting.taps.size(); ++k) program.reads.push_back({c.rows.tap(k), setting.taps[k]});
    if (!orderWrites(c)) return false;
    // Set last, so a program abandoned half-way still counts as not compiled.
    program.compiled = 1;
    return true;
}
