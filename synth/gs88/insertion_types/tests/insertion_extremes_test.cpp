// Every insertion type driven to its extremes: rail-to-rail and out-of-range inputs through blocks whose bytes sit
// at the ends of their range. The digests were taken from programs that formed every product in 64 bits, so a node
// that runs in 32 bits where its operands can leave the 24-bit range shows here as a changed digest.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

// Every byte of the type at one value, every scale bit set: the largest products each coefficient can make.
CoefficientBlock uniformBlock(const InsertionTypeDescriptor& type, uint8_t value) {
    CoefficientBlock block = loadedBlock(type);
    for (size_t i = 0; i < type.coefficientCount; ++i) {
        block.coefficients.set(i, value);
        block.shiftFlags.set(i, true);
    }
    return block;
}

// The loaded type with its wrapper's input and output gains at -1 and -4, which drive the graph into the rails.
CoefficientBlock extremeWrapper(const InsertionTypeDescriptor& type) {
    CoefficientBlock block = loadedBlock(type);
    for (size_t side = 0; side < 2; ++side) {
        block.coefficients.set(static_cast<size_t>(type.inputGainIndex[side]), 0x80);
        block.coefficients.set(static_cast<size_t>(type.outputGainIndex[side]), 0x80);
    }
    return block;
}

// Random bytes with each one pushed to an end of its range or next to it.
CoefficientBlock railBlock(const InsertionTypeDescriptor& type, uint32_t seed) {
    CoefficientBlock block = randomBlock(seed);
    std::mt19937 random(seed);
    constexpr uint8_t kEnds[] = {0x80, 0x81, 0x7F, 0x7E, 0xFF, 0x00, 0x01};
    for (size_t i = 0; i < type.coefficientCount; ++i) {
        if (random() % 2 == 0) block.coefficients.set(i, kEnds[random() % std::size(kEnds)]);
    }
    return block;
}

// Inputs at the 24-bit rails, past them to the ends of the 32-bit word, and a loud noise, in runs of a few dozen
// samples so that recursions swing from one rail to the other.
int32_t extremeInput(size_t n, uint32_t side, std::mt19937& random) {
    constexpr int32_t kRails[] = {kFullScale, -0x800000, 0x7FFFFFC0, INT32_MIN, 0x7FFFC0, -0x7FFFC0};
    const size_t run = n / 37;
    if (run % 3 == 2) return static_cast<int32_t>(random() & ~0x3Fu);
    return kRails[(run + side) % std::size(kRails)];
}

constexpr uint32_t kHashStart = 2166136261u;
uint32_t mix(uint32_t hash, int32_t v) {
    return (hash ^ static_cast<uint32_t>(v)) * 16777619u;
}

// The outputs and the delay memory's bookkeeping of 1,536 samples on each block, in one digest.
uint32_t extremesDigest(const InsertionTypeDescriptor& type) {
    const std::vector<CoefficientBlock> blocks = {extremeWrapper(type),           uniformBlock(type, 0x80),
                                                  uniformBlock(type, 0x7F),       uniformBlock(type, 0xFF),
                                                  railBlock(type, 11 + type.lsb), railBlock(type, 29 * type.msb + 3)};
    uint32_t hash = kHashStart;
    std::mt19937 random(type.msb * 256u + type.lsb);
    for (const CoefficientBlock& block : blocks) {
        Rig rig(type, block);
        for (size_t n = 0; n < 1536; ++n) {
            const Frame out = rig.step(extremeInput(n, 0, random), extremeInput(n, 1, random));
            hash = mix(mix(hash, out.left), out.right);
        }
        hash = mix(mix(hash, rig.memory().nonZeroCount), rig.memory().windowMin);
        hash = mix(mix(hash, rig.memory().windowMax), static_cast<int32_t>(rig.memory().lastChangePosition));
    }
    return hash;
}

struct ExpectedDigest {
    uint8_t msb, lsb;
    uint32_t digest;
};

constexpr ExpectedDigest kDigests[] = {
    {0x00, 0x00, 0xC672EA47u}, {0x01, 0x00, 0xE1CFD455u}, {0x01, 0x01, 0xCB8606CFu}, {0x01, 0x02, 0x1D8847F4u},
    {0x01, 0x03, 0xFD4B634Fu}, {0x01, 0x10, 0xCAB1E040u}, {0x01, 0x11, 0xBE3EB394u}, {0x01, 0x20, 0x9A7CED41u},
    {0x01, 0x21, 0x2514C802u}, {0x01, 0x22, 0x85908902u}, {0x01, 0x23, 0x7F4A019Au}, {0x01, 0x24, 0x01A26806u},
    {0x01, 0x25, 0xFCDFDD30u}, {0x01, 0x26, 0xFDFE0143u}, {0x01, 0x30, 0xC9599863u}, {0x01, 0x31, 0x7E84DD5Cu},
    {0x01, 0x40, 0x55118218u}, {0x01, 0x41, 0xD828B26Eu}, {0x01, 0x42, 0xEE7A01D4u}, {0x01, 0x43, 0x236C2C11u},
    {0x01, 0x44, 0xF2EDDEF0u}, {0x01, 0x50, 0x04F7EC0Du}, {0x01, 0x51, 0x08B297ECu}, {0x01, 0x52, 0xEFBCDEBFu},
    {0x01, 0x53, 0xDE71C17Fu}, {0x01, 0x54, 0x8EC4CF0Cu}, {0x01, 0x55, 0xAFC8CAEDu}, {0x01, 0x56, 0xFE8C1CE5u},
    {0x01, 0x57, 0xD90992AAu}, {0x01, 0x60, 0x6B8A6438u}, {0x01, 0x61, 0x05223282u}, {0x01, 0x70, 0x2DEF872Cu},
    {0x01, 0x71, 0x88917AB2u}, {0x01, 0x72, 0x80D84378u}, {0x01, 0x73, 0x145B21BBu}, {0x02, 0x00, 0x79641D7Au},
    {0x02, 0x01, 0x93E9C13Cu}, {0x02, 0x02, 0x7C21658Du}, {0x02, 0x03, 0xBC8F2C09u}, {0x02, 0x04, 0x426DBB9Bu},
    {0x02, 0x05, 0x1492F857u}, {0x02, 0x06, 0xD0083A83u}, {0x02, 0x07, 0x280591EAu}, {0x02, 0x08, 0x912C5B62u},
    {0x02, 0x09, 0x66303CD7u}, {0x02, 0x0A, 0xD4AA1297u}, {0x02, 0x0B, 0xB81096D8u}, {0x03, 0x00, 0xE4FDBFF3u},
    {0x04, 0x00, 0x1ADB2666u}, {0x04, 0x01, 0x991B5954u}, {0x04, 0x02, 0x1ABFA333u}, {0x04, 0x03, 0x5017A7A1u},
    {0x04, 0x04, 0xE050815Bu}, {0x04, 0x05, 0x4BFD2FC0u}, {0x04, 0x06, 0xC72DBC55u}, {0x05, 0x00, 0xDABFAD54u},
    {0x11, 0x00, 0xFAD89337u}, {0x11, 0x01, 0xD5B8D064u}, {0x11, 0x02, 0xF9262AC0u}, {0x11, 0x03, 0x0BA5C58Cu},
    {0x11, 0x04, 0x74BDA18Au}, {0x11, 0x05, 0x2740C094u}, {0x11, 0x06, 0xC5DE5DC6u}, {0x11, 0x07, 0x7D987511u},
    {0x11, 0x08, 0xDACFC7C1u},
};

TEST(InsertionExtremes, EveryTypeGivesItsDigestAtTheRails) {
    ASSERT_EQ(std::size(kDigests), insertionTypeTable().size());
    for (const ExpectedDigest& expected : kDigests) {
        const InsertionTypeDescriptor& type = findInsertionType(expected.msb, expected.lsb);
        const uint32_t digest = extremesDigest(type);
        char line[48];
        std::snprintf(line, sizeof line, "{0x%02X, 0x%02X, 0x%08Xu},", type.msb, type.lsb, digest);
        EXPECT_EQ(digest, expected.digest) << type.displayName << ": " << line;
    }
}

}  // namespace
}  // namespace gs88
