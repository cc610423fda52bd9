/*
 * Compiles small hand-written reverb settings and checks the resulting program: its schedule,
 * nodes, groups, sections and copies. A setting is built by adding taps and writes, whose returned
 * indices serve in later terms, and then goes through compile. The delay from a write to a tap is
 * the write address minus the tap address, modulo the memory size. Delays shorter than a block are
 * forwarded as copies between rows, and feedback loops among them must fit the few forms a section
 * can run.
 */
#include "synth/cm64/la/la_reverb_compiler.hpp"

#include <gtest/gtest.h>

namespace {

// A setting written out by hand: taps by address, writes by address and terms.
struct SettingBuilder {
    LaReverbSetting s;
    // Returns the index of the new tap, which is what tapTerm expects, not its address.
    uint16_t tap(uint16_t address) {
        s.taps.push_back(address);
        return uint16_t(s.taps.size() - 1);
    }
    uint16_t write(uint16_t address, std::vector<LaReverbTerm> terms) {
        // The position of the first term has to be noted before the terms are appended, as the
        // write refers to them by start and count.
        s.writes.push_back({address, uint32_t(s.terms.size()), uint32_t(terms.size())});
        s.terms.insert(s.terms.end(), terms.begin(), terms.end());
        return uint16_t(s.writes.size() - 1);
    }
    void outputs(std::vector<LaReverbTerm> out1, std::vector<LaReverbTerm> out2) {
        s.out_2_first = uint32_t(s.terms.size());
        s.out_2_count = uint32_t(out2.size());
        s.terms.insert(s.terms.end(), out2.begin(), out2.end());
        s.out_1_first = uint32_t(s.terms.size());
        s.out_1_count = uint32_t(out1.size());
        s.terms.insert(s.terms.end(), out1.begin(), out1.end());
    }
};

LaReverbTerm input0(float w) {
    return {kLaTermInput0, 0, w};
}
LaReverbTerm tapTerm(uint16_t k, float w) {
    return {kLaTermTap, k, w};
}
LaReverbTerm writeTerm(uint16_t n, float w) {
    return {kLaTermWrite, n, w};
}

struct Compiled {
    bool ok;
    LaReverbProgram program;
    LaReverbRows rows;
};

// The row numbers depend on the tap and write limits. Both the reverb and the rows helper get the
// exact counts of the setting, so the expected rows agree with those the compiler uses.
Compiled compile(const LaReverbSetting& setting) {
    LaReverb reverb;
    reverb.max_taps = setting.taps.size();
    reverb.max_writes = setting.writes.size();
    Compiled c{false, {}, {uint32_t(reverb.max_taps), uint32_t(reverb.max_writes)}};
    c.ok = la_reverb_compile(reverb, setting, c.program);
    return c;
}

TEST(LaReverbCompiler, OneSampleFeedbackBecomesAOneStageSection) {
    SettingBuilder b;
    const uint16_t t = b.tap(0x100);
    // The address is one above that of the tap, so the tap reads what this write stored one sample
    // earlier: y = input + 0.5 * previous y.
    b.write(0x101, {input0(1.0f), tapTerm(t, 0.5f)});
    const Compiled c = compile(b.s);
    ASSERT_TRUE(c.ok);
    const LaReverbProgram& p = c.program;
    ASSERT_EQ(p.schedule.size(), 1u);
    EXPECT_EQ(p.schedule[0].kind, kLaEntryGroup);
    ASSERT_EQ(p.groups.size(), 1u);
    const LaReverbGroup& g = p.groups[0];
    EXPECT_EQ(g.two_stage, 0);
    EXPECT_EQ(g.node_count, 1u);
    const LaReverbSection& s = g.sections[0];
    EXPECT_EQ(s.a, c.rows.write(0));
    // A loop of one member has no second stage: that input reads the zero row, its output goes to
    // the discard row and g2 stays 1.
    EXPECT_EQ(s.b, c.rows.zero());
    EXPECT_EQ(s.c, c.rows.discard());
    EXPECT_EQ(s.state, c.rows.tap(0));
    EXPECT_EQ(s.g1, 0.5f);
    EXPECT_EQ(s.g2, 1.0f);
    // A group always has four lanes; the three left over work on filler and zero rows so that they
    // touch no real result.
    for (int l = 1; l < 4; ++l) {
        EXPECT_EQ(g.sections[l].a, c.rows.filler());
        EXPECT_EQ(g.sections[l].state, c.rows.zero());
    }
    const LaReverbNode& node = p.nodes[g.first_node];
    // Only the input is left among the terms, as the feedback has moved into the section as g1.
    // The copy then hands the result to the row of the tap, one sample later.
    ASSERT_EQ(node.term_count, 1u);
    EXPECT_EQ(p.row_terms[node.first_term].row, kLaReverbInput0Row);
    ASSERT_EQ(node.copy_count, 1u);
    EXPECT_EQ(p.copies[node.first_copy].row, c.rows.tap(0));
    EXPECT_EQ(p.copies[node.first_copy].shift, 1);
    ASSERT_EQ(p.reads.size(), 1u);
    EXPECT_EQ(p.reads[0].offset, 0x100u);
    ASSERT_EQ(p.writes.size(), 1u);
    EXPECT_EQ(p.writes[0].offset, 0x101u);
}

TEST(LaReverbCompiler, TapDelaysDecideShortAndLong) {
    struct Case {
        uint16_t tapAddress;
        uint16_t writeAddress;
        int copies;  // 1 when the tap is forwarded inside the block
        int shift;
    };
    // Distances under 32 are forwarded: 0x11F - 0x100 = 31 needs a copy, while 0x120 gives 32 and
    // is left to the memory. In the last case 0x0005 - 0x3FF0 is 21 modulo 0x4000.
    const Case cases[] = {
        {0x100, 0x100, 0, 0},  // nearest write to its own address: 16384 samples back
        {0x100, 0x11F, 1, 31},
        {0x100, 0x120, 0, 0},
        {0x3FF0, 0x0005, 1, 21},  // distances wrap at the memory size
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.writeAddress);
        SettingBuilder b;
        const uint16_t t = b.tap(k.tapAddress);
        // Gives the tap a reader. Its own address lies 7936 or 8208 samples from the taps, far
        // beyond a block, so it never causes a copy itself.
        b.write(0x2000, {tapTerm(t, 1.0f)});
        b.write(k.writeAddress, {input0(1.0f)});
        const Compiled c = compile(b.s);
        ASSERT_TRUE(c.ok);
        ASSERT_EQ(int(c.program.copies.size()), k.copies);
        if (k.copies) {
            EXPECT_EQ(c.program.copies[0].shift, k.shift);
        }
    }
}

// Both writes lie five samples from the tap and use the same cell, where the later one overwrites
// the earlier. The forwarded copy must therefore come from write 1, or the tap would hear a value
// the memory no longer holds.
TEST(LaReverbCompiler, LaterWriteAtTheSameDistanceIsTheWriter) {
    SettingBuilder b;
    const uint16_t t = b.tap(0x100);
    b.write(0x105, {input0(1.0f)});
    b.write(0x105, {input0(2.0f)});
    b.write(0x3000, {tapTerm(t, 1.0f)});
    const Compiled c = compile(b.s);
    ASSERT_TRUE(c.ok);
    // Write 1's node carries the copy; write 0 and write 1 land in step order.
    ASSERT_EQ(c.program.copies.size(), 1u);
    for (const LaReverbNode& node : c.program.nodes) {
        if (node.copy_count) {
            EXPECT_EQ(node.row, c.rows.write(1));
        }
    }
    ASSERT_EQ(c.program.writes.size(), 3u);
    EXPECT_EQ(c.program.writes[0].row, c.rows.write(0));
    EXPECT_EQ(c.program.writes[1].row, c.rows.write(1));
}

// The loop is x = input + 0.5 * previous y with y = 0.75 * x. One section runs both members, with
// x as a, y as b and c, and the factors as g1 and g2. The single loop shares the group and leaves
// its second stage idle, which makes three nodes in two lanes.
TEST(LaReverbCompiler, PairLoopMakesTheGroupTwoStage) {
    SettingBuilder b;
    const uint16_t ty = b.tap(0x1FFF);  // y one sample back
    const uint16_t x = b.write(0x1800, {input0(1.0f), tapTerm(ty, 0.5f)});
    b.write(0x2000, {writeTerm(x, 0.75f)});  // y
    const uint16_t tz = b.tap(0x2FFF);
    b.write(0x3000, {input0(1.0f), tapTerm(tz, 0.25f)});  // a one-member loop beside it
    const Compiled c = compile(b.s);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.program.groups.size(), 1u);
    const LaReverbGroup& g = c.program.groups[0];
    EXPECT_EQ(g.two_stage, 1);
    EXPECT_EQ(g.node_count, 3u);
    EXPECT_EQ(g.sections[0].a, c.rows.write(0));
    EXPECT_EQ(g.sections[0].b, c.rows.write(1));
    EXPECT_EQ(g.sections[0].c, c.rows.write(1));
    EXPECT_EQ(g.sections[0].g1, 0.5f);
    EXPECT_EQ(g.sections[0].g2, 0.75f);
    EXPECT_EQ(g.sections[1].b, c.rows.zero());
    EXPECT_EQ(g.sections[1].c, c.rows.discard());
}

TEST(LaReverbCompiler, FiveLoopsFormAGroupOfFourAndOneOfOne) {
    SettingBuilder b;
    for (int i = 0; i < 5; ++i) {
        // The bases are 2048 apart, so each tap is within a block of its own write only and the
        // five loops stay independent.
        const uint16_t base = uint16_t(0x800 * (i + 1));
        const uint16_t t = b.tap(uint16_t(base - 1));
        b.write(base, {input0(1.0f), tapTerm(t, 0.5f)});
    }
    const Compiled c = compile(b.s);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.program.groups.size(), 2u);
    EXPECT_EQ(c.program.groups[0].node_count, 4u);
    EXPECT_EQ(c.program.groups[1].node_count, 1u);
    for (int l = 1; l < 4; ++l) EXPECT_EQ(c.program.groups[1].sections[l].a, c.rows.filler());
}

TEST(LaReverbCompiler, NodesRunAfterWhatTheyReadAndPlainNodesFirst) {
    SettingBuilder b;
    const uint16_t w0 = b.write(0x100, {input0(1.0f)});
    const uint16_t t = b.tap(0x1FF);
    b.write(0x200, {tapTerm(t, 0.5f), writeTerm(w0, 1.0f)});  // a loop fed by write 0
    b.write(0x300, {});                                       // a node without terms
    const Compiled c = compile(b.s);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.program.schedule.size(), 3u);
    EXPECT_EQ(c.program.schedule[0].kind, kLaEntryNode);
    EXPECT_EQ(c.program.schedule[1].kind, kLaEntryNode);
    // The loop is the second write of the setting, yet it runs last: it needs write 0 first, and
    // the plain node without terms is moved ahead of it.
    EXPECT_EQ(c.program.schedule[2].kind, kLaEntryGroup);
    EXPECT_EQ(c.program.nodes[c.program.schedule[1].index].term_count, 0u);
}

// Every loop here closes within a block but fits neither form a section can run: one write fed by
// itself one sample back, or a pair in which y takes x directly and x takes y one sample back.
TEST(LaReverbCompiler, LoopsItCannotRunAreRefused) {
    SettingBuilder delayTwo;
    const uint16_t t = delayTwo.tap(0x0FFE);
    // The distance 0x1000 - 0x0FFE is 2, but the state of a section reaches back just one sample.
    delayTwo.write(0x1000, {input0(1.0f), tapTerm(t, 0.5f)});
    EXPECT_FALSE(compile(delayTwo.s).ok);

    SettingBuilder triangle;  // w0 <- w2 (delay 1), w1 <- w0, w2 <- w1
    const uint16_t t2 = triangle.tap(0x2FFF);
    // Three writes form the cycle, one more than the two stages of a section can hold.
    const uint16_t a = triangle.write(0x1000, {tapTerm(t2, 0.5f)});
    const uint16_t m = triangle.write(0x2000, {writeTerm(a, 0.5f)});
    triangle.write(0x3000, {writeTerm(m, 0.5f)});
    EXPECT_FALSE(compile(triangle.s).ok);

    SettingBuilder twoTaps;  // one write fed by itself one and two samples back
    const uint16_t back1 = twoTaps.tap(0x0FFF);
    const uint16_t back2 = twoTaps.tap(0x0FFE);
    // Two feedback terms would need two states, and a section has one.
    twoTaps.write(0x1000, {input0(1.0f), tapTerm(back1, 0.5f), tapTerm(back2, 0.25f)});
    EXPECT_FALSE(compile(twoTaps.s).ok);

    SettingBuilder tapPair;  // x reads y one sample back and y reads x one sample back: no write term links them
    const uint16_t yBack = tapPair.tap(0x1FFF);
    const uint16_t xBack = tapPair.tap(0x0FFF);
    tapPair.write(0x1000, {input0(1.0f), tapTerm(yBack, 0.5f)});
    tapPair.write(0x2000, {tapTerm(xBack, 0.5f)});
    EXPECT_FALSE(compile(tapPair.s).ok);

    SettingBuilder slowPair;  // the pair form, but x reads y two samples back
    const uint16_t yBack2 = slowPair.tap(0x1FFE);
    const uint16_t x = slowPair.write(0x1000, {input0(1.0f), tapTerm(yBack2, 0.5f)});
    slowPair.write(0x2000, {writeTerm(x, 0.75f)});
    EXPECT_FALSE(compile(slowPair.s).ok);
}

}  // namespace
