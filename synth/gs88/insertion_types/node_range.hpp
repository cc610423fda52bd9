#pragma once
// The range check behind a run's bounded nodes: a node sums products of coefficients and 24-bit signals, and when
// the block's coefficients keep every such sum inside the 24-bit range, whatever the signals, its saturation can
// never act. Each product is monotone in its signal, so its extremes are those at the signal's two rails, and the
// node's extremes are the sums of its terms' extremes. The signals are saturated nodes, wrapped phases and delay
// words that such signals wrote, so none takes the one step past the top that an unsaturated unit product reaches.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"

namespace gs88 {

// One term of a node: a coefficient byte times a signal floored by shift bits (q7: 7, q5: 5), a 16-bit pair whose
// low byte is floored by shift + 8 more (w15: 7, w13: 5), or a coefficient byte times a constant factor.
struct NodeTerm {
    enum Kind : uint8_t { product, pairProduct, offset };
    Kind kind;
    int8_t shift;
    CoefficientPair coefficient;  // low unused but for a pair
    int32_t factor;               // an offset's
};

constexpr NodeTerm byteTerm(int16_t coefficient, int shift) {
    return {NodeTerm::product, static_cast<int8_t>(shift), {coefficient, -1}, 0};
}
constexpr NodeTerm pairTerm(CoefficientPair coefficient, int shift) {
    return {NodeTerm::pairProduct, static_cast<int8_t>(shift), coefficient, 0};
}
constexpr NodeTerm offsetTerm(int16_t coefficient, int32_t factor) {
    return {NodeTerm::offset, 0, {coefficient, -1}, factor};
}

// A node's terms, its first termCount entries.
struct BoundedNode {
    static constexpr int kMaxTerms = 3;
    std::array<NodeTerm, kMaxTerms> terms;
    int termCount;
};

template <class... Terms>
constexpr BoundedNode boundedNode(Terms... terms) {
    static_assert(sizeof...(Terms) <= BoundedNode::kMaxTerms);
    BoundedNode node{};
    node.termCount = 0;
    ((node.terms[static_cast<size_t>(node.termCount++)] = terms), ...);
    return node;
}

// Several lists of nodes as one.
template <size_t... Counts>
constexpr auto joinNodes(const std::array<BoundedNode, Counts>&... lists) {
    std::array<BoundedNode, (Counts + ...)> all{};
    size_t next = 0;
    ((std::copy(lists.begin(), lists.end(), all.begin() + static_cast<std::ptrdiff_t>(next)), next += Counts), ...);
    return all;
}

namespace node_range_detail {

struct Extremes {
    int64_t low;
    int64_t high;
};

// A coefficient's product with every signal in range, floored by shift bits: its values at the rails, ordered.
[[gnu::always_inline]] inline Extremes productExtremes(int64_t coefficient, int shift) {
    const int64_t atMin = (coefficient * kSampleMin) >> shift;
    const int64_t atMax = (coefficient * kSampleMax) >> shift;
    return {std::min(atMin, atMax), std::max(atMin, atMax)};
}

[[gnu::always_inline]] inline Extremes termExtremes(const CoefficientBlock& block, const NodeTerm& term) {
    const int64_t high = block.coefficients.signedWord(static_cast<size_t>(term.coefficient.high));
    switch (term.kind) {
        case NodeTerm::product:
            return productExtremes(high, term.shift);
        case NodeTerm::pairProduct: {
            // The pair's two products are floored apart, so each has its own extremes.
            const Extremes top = productExtremes(high, term.shift);
            const Extremes low = productExtremes(
                block.coefficients.unsignedWord(static_cast<size_t>(term.coefficient.low)), term.shift + 8);
            return {top.low + low.low, top.high + low.high};
        }
        case NodeTerm::offset:
            break;
    }
    return {high * term.factor, high * term.factor};
}

[[gnu::always_inline]] inline bool nodeInRange(const CoefficientBlock& block, const BoundedNode& node) {
    Extremes sum{0, 0};
    for (int t = 0; t < node.termCount; ++t) {
        const Extremes e = termExtremes(block, node.terms[static_cast<size_t>(t)]);
        sum = {sum.low + e.low, sum.high + e.high};
    }
    return sum.low >= kSampleMin && sum.high <= kSampleMax;
}

}  // namespace node_range_detail

// Whether every node's sum stays inside the 24-bit range for the block's coefficients and any signals.
inline bool nodesInRange(const CoefficientBlock& block, std::span<const BoundedNode> nodes) {
    return std::all_of(nodes.begin(), nodes.end(),
                       [&](const BoundedNode& node) { return node_range_detail::nodeInRange(block, node); });
}

// The same for a program's own nodes, constants, so that the check, made once a run, is a few products a term.
template <const auto& Nodes>
[[gnu::always_inline]] inline bool nodesInRange(const CoefficientBlock& block) {
    return [&]<size_t... N>(std::index_sequence<N...>) {
        return (node_range_detail::nodeInRange(block, Nodes[N]) & ...);
    }(std::make_index_sequence<Nodes.size()>{});
}

// The coefficients that the nodes' terms read, in order.
template <const auto& Nodes>
constexpr auto coefficientsRead() {
    constexpr size_t kCount = [] {
        size_t count = 0;
        for (const BoundedNode& node : Nodes) {
            for (int t = 0; t < node.termCount; ++t)
                count += node.terms[static_cast<size_t>(t)].kind == NodeTerm::pairProduct ? 2 : 1;
        }
        return count;
    }();
    std::array<int16_t, kCount> read{};
    size_t next = 0;
    for (const BoundedNode& node : Nodes) {
        for (int t = 0; t < node.termCount; ++t) {
            const NodeTerm& term = node.terms[static_cast<size_t>(t)];
            read[next++] = term.coefficient.high;
            if (term.kind == NodeTerm::pairProduct) read[next++] = term.coefficient.low;
        }
    }
    return read;
}

// A program's check of its own nodes, made again only when a coefficient it reads differs from the last check's:
// the unit rewrites the block seldom, so most runs only compare those words.
template <const auto& Nodes>
class NodeRangeCheck {
public:
    [[gnu::always_inline]] bool inRange(const CoefficientBlock& block) {
        const bool same = [&]<size_t... K>(std::index_sequence<K...>) {
            return ((block.coefficients.unsignedWord(static_cast<size_t>(kRead[K])) == words_[K]) & ...);
        }(std::make_index_sequence<kRead.size()>{});
        if (!same || !checked_) [[unlikely]]
            refresh(block);
        return inRange_;
    }

private:
    static constexpr auto kRead = coefficientsRead<Nodes>();

    [[gnu::noinline]] void refresh(const CoefficientBlock& block) {
        for (size_t k = 0; k < kRead.size(); ++k)
            words_[k] = block.coefficients.unsignedWord(static_cast<size_t>(kRead[k]));
        inRange_ = nodesInRange<Nodes>(block);
        checked_ = true;
    }

    std::array<int32_t, kRead.size()> words_{};
    bool checked_ = false;
    bool inRange_ = false;
};

// A program without bounded nodes keeps nothing.
template <const auto& Nodes>
    requires(Nodes.size() == 0)
class NodeRangeCheck<Nodes> {};

}  // namespace gs88
