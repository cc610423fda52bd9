#pragma once
// What the 256 steps of one sample compute, written once as data: the generic runner evaluates it on values and
// the validator on may-be-non-zero flags, so the two cannot disagree about the program.
//
// Each row is "target = value". Targets: Wk (step k writes register R_k), Tn (a named value), D(g) (delay
// write through address word g), P0/P1 (the results that land at the next sample's steps 0 and 1), L0-L3 (the
// latches for the next sample), On (output n in 24 bits). Values: rk (what register R_k holds at step k), ink
// (input channel k), d(g), d(H0) (group 0 read through the latched page), dA (the word at the latched address
// A0), mk(x) (step k's product term), q(hi8(a) * b), I(v, k) (interpolated read), abs, nabs, sel(a, b, c),
// S(a + b) and S(a - b) (saturating). Register reads happen at their step and delay reads d(g) at the start of
// group g, delay writes at its end; a row is evaluated at the step it writes (a named value as soon as what it
// reads is there), so a read at a lower step sees the old register even when a later row has overwritten it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace pdsp_flow {

inline constexpr std::string_view kRows[] = {
    "W0 = P0",
    "W1 = P1",
    "W3 = S(m1(I(L2, 1)) + L1)",
    "W6 = S(m4(in0) + r4)",
    "W7 = S(m5(in0) + r5)",
    "T1 = S(m2(L0) + r2)",
    "W10 = S(m8(T1) + T1)",
    "W11 = S(T1 - m9(r8))",
    "W14 = S(m12(in1) + r12)",
    "W15 = S(m13(in1) + r13)",
    "W18 = S(m16(r13) + T1)",
    "W19 = S(m17(r16) + r17)",
    "W23 = S(m21(in2) + r21)",
    "W24 = S(m22(in2) + r22)",
    "W27 = S(m25(T1) + T1)",
    "W31 = S(r29 - m29(S(T1 - m24(S(m19(r17) + S(m3(I(L3, 1)) + L1))))))",
    "W34 = S(m32(in3) + r32)",
    "W35 = S(m33(in3) + r33)",
    "W38 = S(m36(in4) + r36)",
    "W39 = S(m37(in4) + r37)",
    "W44 = S(m42(in5) + r42)",
    "W45 = S(m43(in5) + r43)",
    "W49 = S(m47(r46) + T1)",
    "W51 = S(m49(r48) + S(m46(S(m26(d(4)) + S(m20(d(3)) + S(m18(S(m15(d(2)) + S(m11(d(1)) + S(m7(d(H0)) + T1)))) + "
    "T1)))) + r46))",
    "W54 = S(m52(in6) + r52)",
    "W55 = S(m53(in6) + r53)",
    "W61 = S(m59(r58) + T1)",
    "W64 = S(m62(in7) + r62)",
    "W66 = S(m64(in7) + r63)",
    "T2 = S(q(hi8(r50) * dA) + T1)",
    "D(13) = T2",
    "T3 = S(m57(r56) + S(m50(r48) + T1))",
    "D(15) = T3",
    "W70 = S(m68(in8) + r68)",
    "W71 = S(m69(in8) + r69)",
    "W76 = S(S(m58(r56) + S(m56(S(m44(d(9)) + S(m40(d(8)) + S(m38(S(m35(d(7)) + S(m31(d(6)) + S(m27(d(5)) + T1)))) + "
    "T1)))) + T1)) - m74(r73))",
    "T4 = S(m67(T3) + S(m65(d(11)) + S(m63(d(12)) + T1)))",
    "D(17) = T4",
    "W78 = S(m76(in9) + r75)",
    "T5 = S(S(m66(r65) + r65) - m73(r72))",
    "W79 = S(m77(r75) + sel(T5, m75(r74), r77))",
    "W82 = S(m80(in9) + r80)",
    "W87 = S(m85(in10) + r85)",
    "W88 = S(m86(in10) + r86)",
    "W91 = S(m89(T1) + T1)",
    "T6 = S(m79(d(18)) + d(16))",
    "D(20) = T6",
    "T7 = S(m84(d(19)) + S(m82(T6) + d(18)))",
    "D(21) = T7",
    "W96 = S(m94(in11) + r94)",
    "W98 = S(m96(in11) + r95)",
    "W102 = S(m100(in12) + r100)",
    "W103 = S(m101(in12) + r101)",
    "T8 = S(m95(d(22)) + S(m93(T7) + d(19)))",
    "D(24) = T8",
    "W106 = S(m104(T1) + T1)",
    "T9 = S(T1 - m106(r105))",
    "W108 = T9",
    "W113 = S(m111(r110) + S(m109(T9) + r109))",
    "W115 = S(m113(in13) + r112)",
    "W116 = S(m114(in13) + r114)",
    "W120 = S(m118(in14) + r118)",
    "W121 = S(m119(in14) + r119)",
    "W123 = S(m121(r119) + T1)",
    "W127 = S(m125(in15) + r125)",
    "W128 = S(m126(in15) + r126)",
    "T10 = S(m112(d(26)) + T1)",
    "D(28) = T10",
    "T11 = S(m115(T10) + S(m107(d(25)) + S(m105(T1) + T1)))",
    "D(29) = T11",
    "T12 = S(m120(d(27)) + S(m117(S(m98(T8) + d(22))) + T11))",
    "D(30) = T12",
    "T13 = S(m123(T12) + d(27))",
    "D(31) = T13",
    "W135 = S(m133(in16) + r133)",
    "T14 = S(r130 - m130(r129))",
    "W136 = S(m134(T14) + sel(T14, m132(r131), r134))",
    "W139 = S(m137(in16) + r137)",
    "W141 = S(m139(r138) + T1)",
    "W142 = S(m140(in17) + r140)",
    "W145 = S(m143(in17) + r143)",
    "W148 = S(m146(r144) + r146)",
    "W149 = S(m147(in18) + r147)",
    "W152 = S(m150(in18) + r150)",
    "W155 = S(m153(T1) + T1)",
    "W159 = S(m157(in19) + r157)",
    "W160 = S(m158(in19) + r158)",
    "T15 = S(m138(d(32)) + d(33))",
    "T16 = S(m141(T15) + d(32))",
    "D(36) = T16",
    "T17 = S(m148(d(34)) + d(35))",
    "D(37) = T17",
    "T18 = S(m152(T17) + d(34))",
    "D(38) = T18",
    "T19 = S(T1 - m155(T15))",
    "D(39) = T19",
    "T20 = S(abs(m162(r161)) + r162)",
    "W164 = T20",
    "W166 = S(m164(in20) + r163)",
    "W169 = S(m167(in20) + r167)",
    "W173 = S(m171(in21) + r171)",
    "W174 = S(m172(in21) + r172)",
    "W181 = S(m179(in22) + r179)",
    "W182 = S(m180(in22) + r180)",
    "T21 = S(nabs(m184(r183)) + S(m178(r177) + T1))",
    "W186 = T21",
    "W189 = S(m187(T1) + T1)",
    "T22 = S(q(hi8(r168) * d(40)) + T1)",
    "D(43) = T22",
    "T23 = S(m176(T1) + r176)",
    "D(44) = T23",
    "W193 = S(m191(in23) + r191)",
    "W194 = S(m192(in23) + r192)",
    "W197 = S(m195(in24) + r195)",
    "W198 = S(m196(in24) + r196)",
    "T24 = S(T21 - m186(r185))",
    "W200 = S(m198(T24) + T24)",
    "W204 = S(S(m200(r199) + S(m193(I(T20, 0)) + T1)) - m202(r201))",
    "W207 = S(m205(in25) + r205)",
    "W208 = S(m206(in25) + r206)",
    "T25 = S(m201(r199) + T1)",
    "W211 = S(m209(T1) + T25)",
    "W214 = S(m212(r210) + S(m210(r209) + S(m203(I(T24, 0)) + T1)))",
    "W217 = S(m215(in26) + r215)",
    "W218 = S(m216(in26) + r216)",
    "W221 = S(m219(T1) + T1)",
    "W225 = S(m223(in27) + r223)",
    "W226 = S(m224(in27) + r224)",
    "W231 = S(m229(r228) + r229)",
    "W234 = S(m232(T1) + S(m230(in28) + S(m227(r224) + r227)))",
    "T26 = S(m211(r210) + T25)",
    "D(53) = T26",
    "T27 = S(abs(m228(r227)) + r228)",
    "W237 = S(r235 - m235(T27))",
    "T28 = S(r236 - m236(S(r233 + nabs(m233(r232)))))",
    "W238 = T28",
    "W241 = S(m239(in29) + r239)",
    "W242 = S(m240(in29) + r240)",
    "W247 = S(m245(in30) + r245)",
    "W248 = S(m246(in30) + r246)",
    "W251 = S(m249(r246) + T1)",
    "P0 = S(m254(in31) + r254)",
    "P1 = S(m255(in31) + r255)",
    "L0 = r255",
    "L1 = T1",
    "L2 = T27",
    "L3 = T28",
    "O0 = S(m28(r25) + r28)",
    "O1 = S(m60(r59) + T1)",
    "O2 = S(m92(r90) + r92)",
    "O3 = S(m124(r122) + r124)",
    "O4 = S(m156(r154) + r156)",
    "O5 = S(m188(r187) + r188)",
    "O6 = S(m220(r219) + r220)",
    "O7 = S(m252(r249) + r252)",
};

// One operation of the compiled schedule. Its result is value number (its own index); a, b and c name earlier
// results; `arg` is the step, channel, group or index the kind needs.
enum class Kind : uint8_t {
    read_register,  // arg step
    read_delay,     // arg group
    read_delay_paged,
    read_delay_latched,
    read_input,    // arg channel
    read_latch,    // arg 0..3
    read_pending,  // arg 0..1
    product,       // arg step, a
    scale,         // hi8(a) times b
    interpolate,   // a, arg k
    add,
    subtract,
    absolute,
    negative_absolute,
    select,          // a < b ? a : c
    write_register,  // arg step, a
    write_pending0,  // step 0: a into the register the last sample latched
    write_delay,     // arg group, a
    set_pending,     // arg, a
    set_latch,       // arg, a
    set_output,      // arg, a
    input_product,   // arg step, c the input's use: 32 * (0 for a channel's first product, 1 for its second) + channel
};

// Where an input product's use number sits in its operation.
inline constexpr int kInputUses = 2;

struct Op {
    Kind kind;
    int16_t arg;
    int16_t a;
    int16_t b;
    int16_t c;
};

namespace detail {

inline constexpr int kMaxNodes = 1400;
inline constexpr int kMaxOps = 1400;
inline constexpr int kRowCount = int(std::size(kRows));
inline constexpr int kLate = 256;  // after the last step: the pipeline, latches and outputs
inline constexpr int kPdspFlowSteps = 256;

enum class Target : uint8_t { write, named, delay, pending, latch, output };

struct Node {
    Kind kind{};
    int16_t arg = 0;
    int16_t a = -1;
    int16_t b = -1;
    int16_t c = -1;
    int16_t named = -1;  // a reference to named value Tn
};

struct Row {
    Target target{};
    int16_t index = 0;
    int16_t root = -1;
};

struct Parser {
    std::string_view text;
    size_t at = 0;
    std::array<Node, kMaxNodes>& nodes;
    int& node_count;

    constexpr void skip() {
        while (at < text.size() && text[at] == ' ') ++at;
    }
    constexpr bool take(std::string_view s) {
        skip();
        if (text.substr(at, s.size()) != s) return false;
        at += s.size();
        return true;
    }
    constexpr void expect(std::string_view s) {
        if (!take(s)) throw "pdsp data flow: unexpected text";
    }
    constexpr int16_t number() {
        skip();
        int value = 0;
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
        if (at == start) throw "pdsp data flow: number expected";
        return int16_t(value);
    }
    constexpr int16_t add(Node n) {
        if (node_count == kMaxNodes) throw "pdsp data flow: too many nodes";
        nodes[node_count] = n;
        return int16_t(node_count++);
    }
    constexpr int16_t leaf(Kind kind, int16_t arg) { return add({kind, arg, -1, -1, -1, -1}); }
    constexpr int16_t unary(Kind kind, int16_t arg = 0) {
        const int16_t a = value();
        expect(")");
        return add({kind, arg, a, -1, -1, -1});
    }
    constexpr int16_t value() {
        if (take("S(")) {
            const int16_t a = value();
            const Kind kind = take("+") ? Kind::add : (expect("-"), Kind::subtract);
            const int16_t b = value();
            expect(")");
            return add({kind, 0, a, b, -1, -1});
        }
        if (take("q(hi8(")) {
            const int16_t a = value();
            expect(")");
            expect("*");
            const int16_t b = value();
            expect(")");
            return add({Kind::scale, 0, a, b, -1, -1});
        }
        if (take("I(")) {
            const int16_t a = value();
            expect(",");
            const int16_t k = number();
            expect(")");
            return add({Kind::interpolate, k, a, -1, -1, -1});
        }
        if (take("abs(")) return unary(Kind::absolute);
        if (take("nabs(")) return unary(Kind::negative_absolute);
        if (take("sel(")) {
            const int16_t a = value();
            expect(",");
            const int16_t b = value();
            expect(",");
            const int16_t c = value();
            expect(")");
            return add({Kind::select, 0, a, b, c, -1});
        }
        if (take("d(H0)")) return leaf(Kind::read_delay_paged, 0);
        if (take("dA")) return leaf(Kind::read_delay_latched, 0);
        if (take("d(")) {
            const int16_t g = number();
            expect(")");
            return leaf(Kind::read_delay, g);
        }
        if (take("in")) return leaf(Kind::read_input, number());
        if (take("m")) {
            const int16_t k = number();
            expect("(");
            return unary(Kind::product, k);
        }
        if (take("r")) return leaf(Kind::read_register, number());
        if (take("L")) return leaf(Kind::read_latch, number());
        if (take("P")) return leaf(Kind::read_pending, number());
        if (take("T")) return add({Kind::read_register, 0, -1, -1, -1, number()});
        throw "pdsp data flow: value expected";
    }
    constexpr Row row() {
        Row r;
        if (take("W")) {
            r.target = Target::write;
        } else if (take("T")) {
            r.target = Target::named;
        } else if (take("D(")) {
            r.target = Target::delay;
        } else if (take("P")) {
            r.target = Target::pending;
        } else if (take("L")) {
            r.target = Target::latch;
        } else {
            expect("O");
            r.target = Target::output;
        }
        r.index = number();
        if (r.target == Target::delay) expect(")");
        expect("=");
        r.root = value();
        skip();
        if (at != text.size()) throw "pdsp data flow: trailing text";
        return r;
    }
};

// When a value's state is read: register reads at their step, delay reads at the start of their group.
constexpr int capture_time(const Node& n) {
    if (n.named >= 0) return -1;
    if (n.kind == Kind::read_register) return n.arg;
    if (n.kind == Kind::read_delay) return 4 * n.arg;
    if (n.kind == Kind::read_delay_paged) return 0;
    return -1;
}

struct Schedule {
    std::array<Op, kMaxOps> ops{};
    int count = 0;
};

struct Compiler {
    std::array<Node, kMaxNodes> nodes{};
    int node_count = 0;
    std::array<Row, kRowCount> rows{};
    std::array<int16_t, kMaxNodes> node_value{};  // the op that holds a node's value, -1 while none
    std::array<int16_t, 64> named_value{};        // the op that holds Tn's value
    std::array<int16_t, 64> named_time{};
    std::array<int16_t, kRowCount> row_times{};
    std::array<bool, kPdspFlowSteps> read_at{};           // a register read happens at this step
    std::array<int16_t, kPdspFlowSteps> register_read{};  // the op of the register read at a step
    std::array<int16_t, 65> delay_read{};                 // per group, and the paged read of group 0 last
    std::array<int8_t, 32> input_uses{};                  // products of each input channel emitted so far
    Schedule schedule{};

    constexpr int16_t emit(Op op) {
        if (schedule.count == kMaxOps) throw "pdsp data flow: too many operations";
        schedule.ops[schedule.count] = op;
        return int16_t(schedule.count++);
    }

    // The latest time at which anything under node i is read: a row cannot be evaluated before it.
    constexpr int ready_time(int i) const {
        if (i < 0) return -1;
        const Node& n = nodes[i];
        if (n.named >= 0) return named_time[n.named];
        const int own = capture_time(n);
        return std::max(std::max(own, ready_time(n.a)), std::max(ready_time(n.b), ready_time(n.c)));
    }

    constexpr int row_time(const Row& r) const {
        switch (r.target) {
            case Target::write:
                return r.index;
            case Target::delay:
                return 4 * r.index + 3;
            case Target::named:
                return ready_time(r.root);
            default:
                return kLate;
        }
    }

    // A state read taken twice at one step is one read.
    constexpr int16_t& capture_slot(const Node& n) {
        if (n.kind == Kind::read_register) return register_read[n.arg];
        return delay_read[n.kind == Kind::read_delay ? n.arg : 64];
    }

    constexpr int16_t value_of(int i) {
        const Node& n = nodes[i];
        if (n.named >= 0) {
            if (named_value[n.named] < 0) throw "pdsp data flow: named value used before it is defined";
            return named_value[n.named];
        }
        if (node_value[i] >= 0) return node_value[i];
        if (capture_time(n) >= 0) {
            int16_t& slot = capture_slot(n);
            if (slot < 0) slot = emit({n.kind, n.arg, -1, -1, -1});
            node_value[i] = slot;
            return slot;
        }
        // A product of an input needs nothing the sample computes: its operation names the input's use, so
        // that a domain may form all of them ahead of the sample.
        if (n.kind == Kind::product && nodes[n.a].kind == Kind::read_input && nodes[n.a].named < 0) {
            const int channel = nodes[n.a].arg;
            if (input_uses[channel] == kInputUses) throw "pdsp data flow: an input used more than twice";
            const int use = input_uses[channel]++;
            node_value[i] = emit({Kind::input_product, n.arg, -1, -1, int16_t(32 * use + channel)});
            return node_value[i];
        }
        const int16_t a = n.a >= 0 ? value_of(n.a) : int16_t(-1);
        const int16_t b = n.b >= 0 ? value_of(n.b) : int16_t(-1);
        const int16_t c = n.c >= 0 ? value_of(n.c) : int16_t(-1);
        node_value[i] = emit({n.kind, n.arg, a, b, c});
        return node_value[i];
    }

    constexpr void evaluate(const Row& r, int time) {
        if (ready_time(r.root) > time) throw "pdsp data flow: a row reads later than it writes";
        if (r.target == Target::write && read_at[r.index]) throw "pdsp data flow: a step both reads and writes";
        const int16_t v = value_of(r.root);
        switch (r.target) {
            case Target::write:
                emit({r.index == 0 ? Kind::write_pending0 : Kind::write_register, r.index, v, -1, -1});
                break;
            case Target::named:
                named_value[r.index] = v;
                break;
            case Target::delay:
                emit({Kind::write_delay, r.index, v, -1, -1});
                break;
            case Target::pending:
                emit({Kind::set_pending, r.index, v, -1, -1});
                break;
            case Target::latch:
                emit({Kind::set_latch, r.index, v, -1, -1});
                break;
            case Target::output:
                emit({Kind::set_output, r.index, v, -1, -1});
                break;
        }
    }

    constexpr Schedule compile() {
        for (int16_t& v : node_value) v = -1;
        for (int16_t& v : named_value) v = -1;
        for (int16_t& t : named_time) t = -1;
        for (int16_t& v : register_read) v = -1;
        for (int16_t& v : delay_read) v = -1;
        for (int r = 0; r < kRowCount; ++r) {
            Parser p{kRows[r], 0, nodes, node_count};
            rows[r] = p.row();
            row_times[r] = int16_t(row_time(rows[r]));
            if (rows[r].target == Target::named) named_time[rows[r].index] = row_times[r];
        }
        // Captures by time, each time's list in node order, and the rows by time in table order: counted into
        // place, so that compiling costs few enough steps for every compiler's constant evaluation.
        std::array<int16_t, kLate + 2> capture_start{};
        std::array<int16_t, kLate + 2> row_start{};
        for (int i = 0; i < node_count; ++i) {
            const int time = capture_time(nodes[i]);
            if (time >= 0) ++capture_start[time + 1];
        }
        for (int r = 0; r < kRowCount; ++r) ++row_start[row_times[r] + 1];
        for (int time = 0; time <= kLate; ++time) {
            capture_start[time + 1] = int16_t(capture_start[time + 1] + capture_start[time]);
            row_start[time + 1] = int16_t(row_start[time + 1] + row_start[time]);
        }
        std::array<int16_t, kMaxNodes> capture_order{};
        std::array<int16_t, kRowCount> row_order{};
        std::array<int16_t, kLate + 1> capture_fill{};
        std::array<int16_t, kLate + 1> row_fill{};
        for (int i = 0; i < node_count; ++i) {
            const int time = capture_time(nodes[i]);
            if (time < 0) continue;
            capture_order[capture_start[time] + capture_fill[time]++] = int16_t(i);
            if (nodes[i].kind == Kind::read_register) read_at[nodes[i].arg] = true;
        }
        for (int r = 0; r < kRowCount; ++r) row_order[row_start[row_times[r]] + row_fill[row_times[r]]++] = int16_t(r);
        // Step by step: first the state reads of the step, then the rows due at it, in table order.
        for (int time = 0; time <= kLate; ++time) {
            for (int k = capture_start[time]; k < capture_start[time + 1]; ++k) value_of(capture_order[k]);
            for (int k = row_start[time]; k < row_start[time + 1]; ++k) evaluate(rows[row_order[k]], time);
        }
        return schedule;
    }
};

constexpr Schedule compile() {
    Compiler c;
    return c.compile();
}

inline constexpr Schedule kSchedule = compile();

}  // namespace detail

inline constexpr int kOpCount = detail::kSchedule.count;

inline constexpr std::array<Op, kOpCount> kOps = [] {
    std::array<Op, kOpCount> ops{};
    for (int i = 0; i < kOpCount; ++i) ops[i] = detail::kSchedule.ops[i];
    return ops;
}();

// Per input use (32 * use + channel), the step whose coefficient multiplies it, or -1 for a use no row makes.
inline constexpr std::array<int16_t, kInputUses* 32> kInputProductSteps = [] {
    std::array<int16_t, kInputUses * 32> steps{};
    for (int16_t& s : steps) s = -1;
    for (const Op& op : kOps) {
        if (op.kind == Kind::input_product) steps[op.c] = op.arg;
    }
    return steps;
}();

namespace detail {

template <size_t I, class Domain, class Value>
[[gnu::always_inline]] inline void apply(Domain& domain, Value* v) {
    constexpr Op op = kOps[I];
    if constexpr (op.kind == Kind::read_register) {
        v[I] = domain.read_register(op.arg);
    } else if constexpr (op.kind == Kind::read_delay) {
        v[I] = domain.read_delay(op.arg);
    } else if constexpr (op.kind == Kind::read_delay_paged) {
        v[I] = domain.read_delay_paged();
    } else if constexpr (op.kind == Kind::read_delay_latched) {
        v[I] = domain.read_delay_latched();
    } else if constexpr (op.kind == Kind::read_input) {
        v[I] = domain.read_input(op.arg);
    } else if constexpr (op.kind == Kind::read_latch) {
        v[I] = domain.read_latch(op.arg);
    } else if constexpr (op.kind == Kind::read_pending) {
        v[I] = domain.read_pending(op.arg);
    } else if constexpr (op.kind == Kind::product) {
        v[I] = domain.product(op.arg, v[op.a]);
    } else if constexpr (op.kind == Kind::scale) {
        v[I] = domain.scale(v[op.a], v[op.b]);
    } else if constexpr (op.kind == Kind::interpolate) {
        v[I] = domain.interpolate(v[op.a], op.arg);
    } else if constexpr (op.kind == Kind::add) {
        v[I] = domain.add(v[op.a], v[op.b]);
    } else if constexpr (op.kind == Kind::subtract) {
        v[I] = domain.subtract(v[op.a], v[op.b]);
    } else if constexpr (op.kind == Kind::absolute) {
        v[I] = domain.absolute(v[op.a]);
    } else if constexpr (op.kind == Kind::negative_absolute) {
        v[I] = domain.negative_absolute(v[op.a]);
    } else if constexpr (op.kind == Kind::select) {
        v[I] = domain.select(v[op.a], v[op.b], v[op.c]);
    } else if constexpr (op.kind == Kind::write_register) {
        domain.write_register(op.arg, v[op.a]);
    } else if constexpr (op.kind == Kind::write_pending0) {
        domain.write_pending0(v[op.a]);
    } else if constexpr (op.kind == Kind::write_delay) {
        domain.write_delay(op.arg, v[op.a]);
    } else if constexpr (op.kind == Kind::set_pending) {
        domain.set_pending(op.arg, v[op.a]);
    } else if constexpr (op.kind == Kind::set_latch) {
        domain.set_latch(op.arg, v[op.a]);
    } else if constexpr (op.kind == Kind::input_product) {
        v[I] = domain.input_product(op.arg, op.c);
    } else {
        domain.set_output(op.arg, v[op.a]);
    }
}

// The operations in blocks, so that no fold grows beyond what every compiler nests.
inline constexpr size_t kFoldBlock = 128;

template <size_t Base, class Domain, class Value, size_t... I>
[[gnu::always_inline]] inline void apply_block(Domain& domain, Value* v, std::index_sequence<I...>) {
    (apply<Base + I>(domain, v), ...);
}

template <size_t Base, class Domain, class Value>
[[gnu::always_inline]] inline void apply_from(Domain& domain, Value* v) {
    constexpr size_t n = std::min(kFoldBlock, size_t(kOpCount) - Base);
    apply_block<Base>(domain, v, std::make_index_sequence<n>{});
    if constexpr (Base + n < size_t(kOpCount)) apply_from<Base + n>(domain, v);
}

}  // namespace detail

// Evaluates the schedule once over a domain: a type with `using Value`, the reads, the operations and the writes
// the kinds name. Unrolled at compile time, so each operation becomes straight-line code.
template <class Domain>
inline void run(Domain& domain) {
    using Value = typename Domain::Value;
    Value v[kOpCount];
    detail::apply_from<0>(domain, v);
}

}  // namespace pdsp_flow
