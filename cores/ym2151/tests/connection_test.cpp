#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cores/ym2151/engine.hpp"
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {
namespace {

// The eight connection diagrams as documented, edge by edge ("A>B" means A modulates B), with their
// carriers.
struct Diagram {
    std::vector<std::string> edges;
    std::set<std::string> carriers;
};

const std::map<int, Diagram>& diagrams() {
    static const std::map<int, Diagram> table = {
        {0, {{"M1>C1", "C1>M2", "M2>C2"}, {"C2"}}}, {1, {{"M1>M2", "C1>M2", "M2>C2"}, {"C2"}}},
        {2, {{"M1>C2", "C1>M2", "M2>C2"}, {"C2"}}}, {3, {{"M1>C1", "C1>C2", "M2>C2"}, {"C2"}}},
        {4, {{"M1>C1", "M2>C2"}, {"C1", "C2"}}},    {5, {{"M1>C1", "M1>M2", "M1>C2"}, {"C1", "M2", "C2"}}},
        {6, {{"M1>C1"}, {"C1", "M2", "C2"}}},       {7, {{}, {"M1", "C1", "M2", "C2"}}},
    };
    return table;
}

const std::map<std::string, OperatorIndex> kOperators = {{"M1", kM1}, {"M2", kM2}, {"C1", kC1}, {"C2", kC2}};

bool hasEdge(const Diagram& d, const std::string& from, const std::string& to) {
    for (const std::string& e : d.edges) {
        if (e == from + ">" + to) return true;
    }
    return false;
}

// The operators whose output reaches `name`'s input, directly or further up.
std::set<std::string> downstream(const Diagram& d, const std::string& name) {
    std::set<std::string> result;
    for (const auto& [other, op] : kOperators) {
        if (hasEdge(d, name, other)) {
            result.insert(other);
            for (const std::string& next : downstream(d, other)) result.insert(next);
        }
    }
    return result;
}

// Each operator on its own multiple of one pitch, so every sideband lands on its own frequency.
constexpr std::array<uint8_t, 4> kMultiple = {1, 3, 7, 11};  // M1, M2, C1, C2

// Renders channel 0 with the connection and only the named operators sounding, carriers at total level 0
// and modulators at `modulatorLevel`.
std::vector<double> renderWith(int connection, const std::set<std::string>& sounding, uint8_t modulatorLevel = 0) {
    Engine engine;
    setChannel(engine, 0, static_cast<uint8_t>(connection));
    for (const auto& [name, op] : kOperators) {
        OperatorPatch patch;
        patch.mul = kMultiple[op];
        const bool carrier = diagrams().at(connection).carriers.count(name) != 0;
        patch.totalLevel = sounding.count(name) ? (carrier ? 0 : modulatorLevel) : 127;
        setOperator(engine, 0, op, patch);
    }
    setPitch(engine, 0, 0x2A);
    keyOn(engine, 0);
    return renderLeft(engine, 12500);
}

double relativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> diff(a.size());
    for (size_t i = 0; i < a.size(); ++i) diff[i] = a[i] - b[i];
    return rms(diff) / std::max(rms(a), 1.0);
}

// Alone, an operator is heard only when it is a carrier, and then as a pure sine.
TEST(Ym2151Connection, OnlyCarriersAreHeardAlone) {
    for (const auto& [connection, diagram] : diagrams()) {
        for (const auto& [name, op] : kOperators) {
            SCOPED_TRACE(testing::Message() << "connection " << connection << " " << name);
            const std::vector<double> out = renderWith(connection, {name});
            if (diagram.carriers.count(name)) {
                EXPECT_GT(peak(out), 8000.0);
            } else {
                EXPECT_EQ(peak(out), 0.0);
            }
        }
    }
}

// Muting one operator changes what is heard exactly when the diagram carries its output to the ears: with
// the operator, a second one and everything after that second one sounding, muting the first changes the
// output when it modulates any of the others.
TEST(Ym2151Connection, MutingAModulatorChangesTheOutputAsTheDiagramSays) {
    for (const auto& [connection, diagram] : diagrams()) {
        for (const auto& [from, fromOp] : kOperators) {
            if (diagram.carriers.count(from)) continue;  // a carrier's own output always counts
            for (const auto& [to, toOp] : kOperators) {
                if (to == from) continue;
                SCOPED_TRACE(testing::Message() << "connection " << connection << " " << from << " then " << to);
                std::set<std::string> sounding = downstream(diagram, to);
                sounding.insert(to);
                sounding.erase(from);
                bool modulates = false;
                for (const std::string& target : sounding) modulates |= hasEdge(diagram, from, target);
                std::set<std::string> withModulator = sounding;
                withModulator.insert(from);
                const double change =
                    relativeDifference(renderWith(connection, sounding), renderWith(connection, withModulator));
                if (modulates) {
                    EXPECT_GT(change, 0.2);
                } else {
                    EXPECT_EQ(change, 0.0);
                }
            }
        }
    }
}

// A modulator at full level on a carrier spreads the carrier's sine into sidebands at the carrier's
// frequency plus and minus multiples of the modulator's.
TEST(Ym2151Connection, ModulationProducesSidebandsAtSumAndDifferenceFrequencies) {
    constexpr double kBase = 110.0 * 4000000.0 / 3579545.0;
    const std::vector<double> plain = renderWith(4, {"C2"});
    const std::vector<double> modulated = renderWith(4, {"M2", "C2"}, 30);
    // C2 at 11 x base, M2 at 3 x base: sidebands at 8 and 14 x base.
    EXPECT_LT(toneAmplitude(plain, 8 * kBase), 10.0);
    EXPECT_GT(toneAmplitude(modulated, 8 * kBase), 1000.0);
    EXPECT_GT(toneAmplitude(modulated, 14 * kBase), 1000.0);
    EXPECT_LT(toneAmplitude(modulated, 11 * kBase), toneAmplitude(plain, 11 * kBase) * 0.9);
}

// Feedback turns M1's sine towards a sawtooth: the harmonics grow with each feedback level up to 4 (pi/2);
// beyond, the wave breaks up and its fundamental gives way.
TEST(Ym2151Connection, FeedbackAddsHarmonicsStepByStep) {
    constexpr double kBase = 220.0 * 4000000.0 / 3579545.0;
    double lastHarmonics = -1.0;
    for (uint8_t feedback = 0; feedback < 8; ++feedback) {
        SCOPED_TRACE(int{feedback});
        Engine engine;
        setChannel(engine, 0, 7, feedback);
        OperatorPatch patch;
        patch.totalLevel = 0;
        setOperator(engine, 0, kM1, patch);
        setPitch(engine, 0, 0x3A);
        keyOn(engine, 0, 0x1);
        const std::vector<double> out = renderLeft(engine, 12500);
        double harmonics = 0.0;
        for (int h = 2; h <= 6; ++h) harmonics += toneAmplitude(out, h * kBase);
        const double fundamental = toneAmplitude(out, kBase);
        if (feedback == 0) {
            EXPECT_LT(harmonics, 20.0);
            EXPECT_NEAR(fundamental, 8168.0, 10.0);
        } else if (feedback <= 4) {
            EXPECT_GT(harmonics, lastHarmonics * 1.3);
        } else {
            EXPECT_LT(fundamental, 0.8 * 8168.0);
        }
        lastHarmonics = harmonics;
    }
}

// The chip computes M2 before C1, so where C1 modulates M2 (connections 0 to 2) M2 hears C1's output of the
// sample before; C2 comes last and hears M2 at once. Keying C1 alone into a sounding M2 and C2 therefore
// first changes the output one sample after the key-on, where C1 feeding C2 directly (connection 3) changes
// it at once. Measured against the same render without C1, at several points of the voice's cycle.
TEST(Ym2151Connection, M2HearsC1OneSampleLate) {
    struct DelayCase {
        uint8_t connection;
        size_t firstChange;
    };
    for (const DelayCase c : {DelayCase{0, 1}, DelayCase{1, 1}, DelayCase{2, 1}, DelayCase{3, 0}}) {
        for (size_t lead : {300, 301, 302, 457, 1000, 1234}) {
            SCOPED_TRACE(testing::Message() << "connection " << int{c.connection} << " after " << lead);
            const auto renderKeying = [&](uint8_t operators) {
                Engine engine;
                setChannel(engine, 0, c.connection);
                OperatorPatch patch;
                patch.totalLevel = 0;
                for (OperatorIndex op : {kM2, kC1, kC2}) {
                    patch.mul = kMultiple[op];
                    setOperator(engine, 0, op, patch);
                }
                setOperator(engine, 0, kM1, {});
                setPitch(engine, 0, 0x2A);
                keyOn(engine, 0, 0xC);  // M2 and C2
                renderLeft(engine, lead);
                keyOn(engine, 0, operators);
                return renderLeft(engine, 16);
            };
            const std::vector<double> keyed = renderKeying(0xE);  // C1 too
            const std::vector<double> plain = renderKeying(0xC);
            size_t first = 0;
            while (first < keyed.size() && keyed[first] == plain[first]) ++first;
            EXPECT_EQ(first, c.firstChange);
        }
    }
}

}  // namespace
}  // namespace ym2151::test
