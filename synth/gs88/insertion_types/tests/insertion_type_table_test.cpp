/*
 * Checks the table of insertion effect descriptors in two ways: against expected lists written out
 * here, and against its own cross-references. One list is compared by position and fixes the order
 * of the types; the other is looked up by display name and gives the size of each step program.
 * The parameterised fixture then takes a table index and applies the same structural checks to
 * every descriptor: coefficient names, high and low byte pairs, and the range of each index a step
 * holds. The remaining tests pin chosen steps of a few types by group number, so renumbering the
 * groups of those programs breaks them.
 */
#include "synth/gs88/insertion_types/insertion_type_table.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

// One expected row: the two selector bytes that identify a type and the exact text it displays.
struct TypeName {
    uint8_t msb;
    uint8_t lsb;
    const char* name;
};

// Row i is compared with table entry i, so a new type has to go in at the same position in both.
// The rows ascend by msb, then lsb: 04 02 is row 50 and 11 08, the last, is row 64.
constexpr TypeName kTypes[] = {
    {0x00, 0x00, "Thru"},          {0x01, 0x00, "Stereo-EQ"},     {0x01, 0x01, "Spectrum"},
    {0x01, 0x02, "Enhancer"},      {0x01, 0x03, "Humanizer"},     {0x01, 0x10, "Overdrive"},
    {0x01, 0x11, "Distortion"},    {0x01, 0x20, "Phaser"},        {0x01, 0x21, "Auto Wah"},
    {0x01, 0x22, "Rotary"},        {0x01, 0x23, "StereoFlanger"}, {0x01, 0x24, "Step Flanger"},
    {0x01, 0x25, "Tremolo"},       {0x01, 0x26, "Auto Pan"},      {0x01, 0x30, "Compressor"},
    {0x01, 0x31, "Limiter"},       {0x01, 0x40, "Hexa Chorus"},   {0x01, 0x41, "TremoloChorus"},
    {0x01, 0x42, "Stereo Chorus"}, {0x01, 0x43, "Space D"},       {0x01, 0x44, "3D Chorus"},
    {0x01, 0x50, "Stereo Delay"},  {0x01, 0x51, "Mod Delay"},     {0x01, 0x52, "3 Tap Delay"},
    {0x01, 0x53, "4 Tap Delay"},   {0x01, 0x54, "Tm Ctrl Delay"}, {0x01, 0x55, "Reverb"},
    {0x01, 0x56, "Gate Reverb"},   {0x01, 0x57, "3D Delay"},      {0x01, 0x60, "2PitchShifter"},
    {0x01, 0x61, "Fb P.Shifter"},  {0x01, 0x70, "3D Auto"},       {0x01, 0x71, "3D Manual"},
    {0x01, 0x72, "Lo-Fi 1"},       {0x01, 0x73, "Lo-Fi 2"},       {0x02, 0x00, "OD -> Chorus"},
    {0x02, 0x01, "OD -> Flanger"}, {0x02, 0x02, "OD -> Delay"},   {0x02, 0x03, "DS -> Chorus"},
    {0x02, 0x04, "DS -> Flanger"}, {0x02, 0x05, "DS -> Delay"},   {0x02, 0x06, "EH -> Chorus"},
    {0x02, 0x07, "EH -> Flanger"}, {0x02, 0x08, "EH -> Delay"},   {0x02, 0x09, "Cho -> Delay"},
    {0x02, 0x0A, "FL -> Delay"},   {0x02, 0x0B, "Cho-> Flanger"}, {0x03, 0x00, "Rotary Multi"},
    {0x04, 0x00, "GTR Multi 1"},   {0x04, 0x01, "GTR Multi 2"},   {0x04, 0x02, "GTR Multi 3"},
    {0x04, 0x03, "CleanGtMulti1"}, {0x04, 0x04, "CleanGtMulti2"}, {0x04, 0x05, "Bass Multi"},
    {0x04, 0x06, "Rhodes Multi"},  {0x05, 0x00, "KeyboardMulti"}, {0x11, 0x00, "Cho / Delay"},
    {0x11, 0x01, "FL / Delay"},    {0x11, 0x02, "Cho / Flanger"}, {0x11, 0x03, "OD1 / OD2"},
    {0x11, 0x04, "OD / Rotary"},   {0x11, 0x05, "OD / Phaser"},   {0x11, 0x06, "OD / AutoWah"},
    {0x11, 0x07, "PH / Rotary"},   {0x11, 0x08, "PH / AutoWah"},
};

TEST(InsertionTypeTable, HoldsAllSixtyFiveTypesInTheirFixedOrder) {
    const auto table = insertionTypeTable();
    // This has to stop the test rather than just record a failure, because the loop uses the
    // table's size to index kTypes, which has 65 rows.
    ASSERT_EQ(table.size(), 65u);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(kTypes[i].name);
        EXPECT_EQ(table[i]->msb, kTypes[i].msb);
        EXPECT_EQ(table[i]->lsb, kTypes[i].lsb);
        // Compares the characters; a plain equality check on two const char pointers would compare
        // addresses instead.
        EXPECT_STREQ(table[i]->displayName, kTypes[i].name);
    }
}

// Covers first, middle and last entries plus two pairs that no type uses. 01 04 falls in the gap
// between 01 03 and 01 10, and 7F 7F lies past the last type; both must give entry 0.
TEST(InsertionTypeTable, LookupFindsEachTypeAndFallsBackToThru) {
    const auto table = insertionTypeTable();
    struct Lookup {
        uint8_t msb, lsb;
        const InsertionTypeDescriptor* expected;
    };
    const Lookup lookups[] = {
        {0x00, 0x00, table[0]}, {0x01, 0x00, table[1]},  {0x01, 0x03, table[4]},
        {0x01, 0x11, table[6]}, {0x01, 0x20, table[7]},  {0x7F, 0x7F, table[0]},
        {0x01, 0x04, table[0]}, {0x04, 0x02, table[50]}, {0x11, 0x08, table[64]},
    };
    for (const Lookup& l : lookups) {
        // The casts to int make the bytes print as hex numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << std::hex << int(l.msb) << " " << int(l.lsb));
        // Compares addresses, so the lookup must return a reference to the very descriptor the
        // table points to; an equal copy would fail.
        EXPECT_EQ(&findInsertionType(l.msb, l.lsb), l.expected);
    }
    // 02 0C names Rotary Multi.
    EXPECT_EQ(&findInsertionType(0x02, 0x0C), &findInsertionType(0x03, 0x00));
}

// The expected size of one type's program. The name is the key that ties a row to its descriptor,
// so it must match the display name character for character, including irregular ones such as
// "Cho-> Flanger".
struct StepShape {
    const char* name;
    size_t coefficients;
    // The position in this list is the group number. A size of 0 stands for an empty group, which
    // must stay listed so that later groups keep their numbers.
    std::vector<int> groupSizes;
    size_t operands;
    // A group number, or -1 for a type that has no such group.
    int initGroup;
};

// Step and group counts as each type's step program lists them: every type of the table is here. The multi-effect
// types' totals: 02 00 and 02 03 67 steps in 14 groups, 02 01 and 02 04 71 in 15.
const StepShape kShapes[] = {
    {"Thru", 14, {2}, 0, -1},
    {"Stereo-EQ", 84, {1, 6, 6, 0, 1, 1, 6, 6, 5, 8, 19, 1, 1, 8, 19, 1, 1, 2}, 46, -1},
    {"Spectrum", 104, {11, 11, 11, 11, 11, 11, 11, 11, 8, 2, 2}, 0, -1},
    {"Enhancer", 74, {2, 2, 6, 9, 2}, 0, -1},
    {"Humanizer", 131, {1, 2, 2, 2, 8, 1, 11, 11, 3, 6, 2, 2, 2}, 0, 12},
    {"Overdrive", 110, {1, 2, 2, 22, 2, 3, 6, 2, 2}, 0, -1},
    {"Distortion", 110, {1, 2, 2, 22, 2, 3, 6, 2, 2}, 0, -1},
    {"Phaser", 82, {2, 1, 1, 2, 2, 6, 9, 2}, 0, -1},
    {"Auto Wah", 104, {5, 1, 2, 2, 0, 1, 2, 1, 1, 3, 3, 6, 2, 2}, 6, -1},
    {"Rotary", 130, {4, 4, 1, 1, 4, 4, 1, 1, 4, 1, 2, 2, 2, 10, 2, 3}, 0, 15},
    {"StereoFlanger", 92, {10, 6, 6, 6, 0, 4, 1, 9, 11, 1, 9, 2, 8, 6, 9, 2}, 12, -1},
    {"Step Flanger", 97, {11, 4, 1, 9, 2, 1, 1, 6, 9, 2}, 0, -1},
    {"Tremolo", 85, {5, 1, 4, 6, 9, 2}, 0, -1},
    {"Auto Pan", 85, {5, 1, 4, 6, 9, 2}, 0, -1},
    {"Compressor", 60, {1, 2, 2, 3, 7, 2, 2}, 0, -1},
    {"Limiter", 92, {1, 10, 1, 2, 3, 7, 2, 2}, 0, -1},
    {"Hexa Chorus", 142, {15, 1, 11, 2, 6, 13, 4, 6, 9, 2}, 0, -1},
    {"TremoloChorus", 115, {8, 1, 8, 1, 1, 4, 4, 6, 9, 2}, 0, -1},
    {"Stereo Chorus", 92, {9, 6, 6, 6, 0, 1, 8, 1, 6, 5, 4, 6, 9, 2}, 6, -1},
    {"Space D", 82, {8, 1, 6, 5, 4, 6, 9, 2}, 0, -1},
    {"3D Chorus", 109, {7, 2, 1, 5, 7, 4, 6, 9, 2}, 0, -1},
    {"Stereo Delay", 72, {5, 6, 10, 2, 1, 1, 5, 2, 8, 4, 6, 9}, 0, -1},
    {"Mod Delay", 88, {5, 4, 2, 5, 10, 2, 1, 6, 5, 8, 4, 6, 9}, 0, -1},
    {"3 Tap Delay", 62, {5, 3, 5, 5, 1, 1, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"4 Tap Delay", 70, {5, 3, 5, 5, 5, 1, 1, 1, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"Tm Ctrl Delay", 67, {2, 1, 1, 4, 2, 4, 2, 6, 9, 2, 1}, 0, 10},
    {"Reverb", 107, {69, 53, 3, 53, 53, 53, 53, 53, 2, 7, 4, 6, 9, 2}, 6, -1},
    {"Gate Reverb", 89, {1, 24, 24, 24, 24, 3, 27, 2, 4, 6, 10, 2}, 4, -1},
    {"3D Delay", 102, {5, 3, 5, 5, 1, 2, 1, 1, 4, 4, 4, 6, 9, 2}, 0, -1},
    {"2PitchShifter", 116, {2, 1, 6, 2, 4, 2, 2, 1, 6, 2, 12, 4, 6, 9, 2}, 0, -1},
    {"Fb P.Shifter", 83, {2, 1, 1, 7, 3, 4, 8, 2, 6, 9, 2}, 0, -1},
    {"3D Auto", 245, {1, 2, 1, 1, 0, 1, 1, 1, 2, 1}, 12, 9},
    {"3D Manual", 245, {1, 1, 2, 1}, 0, 3},
    {"Lo-Fi 1", 145, {7, 12, 15, 2, 4, 6, 9, 4}, 0, -1},
    {"Lo-Fi 2", 183, {6, 5, 1, 6, 10, 10, 0, 1, 2, 2, 3, 2, 2, 3, 2, 1, 6, 2, 9, 2, 4, 6, 9, 2}, 6, -1},
    {"OD -> Chorus", 164, {1, 2, 2, 2, 22, 2, 7, 2, 1, 5, 4, 6, 9, 2}, 0, -1},
    {"OD -> Flanger", 164, {1, 2, 2, 2, 22, 2, 8, 3, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"OD -> Delay", 143, {1, 2, 2, 2, 22, 2, 4, 2, 1, 5, 4, 6, 9, 2}, 0, -1},
    {"DS -> Chorus", 164, {1, 2, 2, 2, 22, 2, 7, 2, 1, 5, 4, 6, 9, 2}, 0, -1},
    {"DS -> Flanger", 164, {1, 2, 2, 2, 22, 2, 8, 3, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"DS -> Delay", 143, {1, 2, 2, 2, 22, 2, 4, 2, 1, 5, 4, 6, 9, 2}, 0, -1},
    {"EH -> Chorus", 107, {2, 2, 7, 2, 1, 5, 4, 6, 9, 2}, 0, -1},
    {"EH -> Flanger", 107, {2, 2, 8, 3, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"EH -> Delay", 95, {2, 2, 4, 2, 1, 2, 4, 6, 9, 2}, 0, -1},
    {"Cho -> Delay", 99, {7, 2, 1, 5, 4, 4, 2, 1, 2, 4, 6, 9, 2}, 0, -1},
    {"FL -> Delay", 99, {8, 3, 1, 1, 6, 4, 4, 2, 1, 2, 4, 6, 9, 2}, 0, -1},
    {"Cho-> Flanger", 113, {7, 2, 1, 5, 4, 8, 3, 1, 1, 6, 4, 6, 9, 2}, 0, -1},
    {"Rotary Multi", 151, {1, 2, 2, 2, 3, 6, 12, 1, 1, 5, 4, 4, 1, 1, 4, 4, 1, 1, 4, 1, 2, 2, 2, 3}, 17, 23},
    {"GTR Multi 1",
     196,
     {1, 6, 2, 1, 2, 2, 1, 2, 2, 0, 5, 6, 30, 2, 25, 2, 3, 5, 11, 1, 1, 2, 1, 7, 6, 1, 2, 2},
     12,
     -1},
    {"GTR Multi 2",
     188,
     {1, 6, 2, 1, 2, 2, 1, 2, 2, 0, 5, 6, 30, 2, 24, 2, 2, 3, 6, 12, 1, 1, 5, 6, 1, 5, 1, 1, 2},
     29,
     -1},
    {"GTR Multi 3",
     199,
     {5, 1, 2, 2, 0, 2, 2, 30, 2, 1, 2, 2, 1, 2, 2, 2, 24, 2, 3, 5, 11, 1, 1, 2, 1, 7, 6, 1, 2, 2},
     18,
     -1},
    {"Cho / Delay", 98, {6, 1, 4, 2, 4, 1, 2, 2, 2, 1, 2, 1, 2}, 0, -1},
    {"FL / Delay", 98, {8, 1, 1, 6, 2, 4, 1, 2, 2, 2, 1, 2, 1, 2}, 0, -1},
    {"Cho / Flanger", 113, {6, 1, 4, 2, 7, 2, 1, 1, 5, 2, 2, 1, 2, 1, 2}, 0, -1},
    {"OD1 / OD2", 182, {28, 2, 1, 2, 2, 1, 2, 2, 0, 1, 22, 2, 28, 2, 1, 2, 2, 1, 2, 2, 1, 22, 2, 2, 2, 2}, 12, -1},
    {"OD / Rotary",
     193,
     {28, 2, 1, 2, 2, 1, 2, 2, 0, 1, 22, 2, 4, 4, 1, 3, 2, 2, 4, 4, 1, 6, 4, 1, 2, 2, 2, 2, 2, 3},
     6,
     29},
    {"OD / Phaser", 129, {28, 2, 1, 2, 2, 1, 2, 2, 0, 1, 22, 2, 2, 1, 1, 1, 1, 2, 2, 1, 2}, 6, -1},
    {"OD / AutoWah", 177, {28, 2, 1, 2, 2, 1, 2, 2, 0, 1, 22, 2, 7, 1, 2, 2, 1, 1, 2, 1, 1, 3, 2, 2, 2}, 12, -1},
    {"PH / Rotary", 144, {2, 1, 1, 1, 1, 4, 4, 1, 1, 4, 4, 1, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2}, 0, -1},
    {"PH / AutoWah", 129, {2, 1, 1, 1, 1, 6, 1, 1, 2, 1, 2, 2, 0, 1, 1, 3, 2, 1, 2, 2}, 6, -1},
    {"CleanGtMulti1", 125, {1, 2, 1, 2, 3, 6, 12, 1, 1, 5, 10, 3, 1, 0, 1, 1, 6, 2, 4, 2, 1, 2, 2, 2}, 23, -1},
    {"CleanGtMulti2", 178, {8, 1, 2, 2, 0, 2, 2, 1, 1, 3, 6, 12, 1, 1, 5, 9, 3, 1, 1, 2, 1, 5, 6, 1, 2, 2}, 29, -1},
    {"Bass Multi",
     185,
     {1, 6, 2, 1, 2, 2, 1, 2, 2, 0, 5, 6, 37, 2, 22, 2, 2, 3, 6, 12, 1, 1, 5, 9, 3, 1, 1, 1, 5, 2},
     29,
     -1},
    {"Rhodes Multi", 177, {2, 2, 2, 1, 1, 1, 2, 9, 3, 1, 0, 1, 2, 6, 7, 1, 5, 1, 5, 1, 4, 4, 2}, 6, -1},
    {"KeyboardMulti", 173, {1, 4, 6, 8, 19, 1, 1, 10, 1, 1, 8, 4, 2, 1, 1, 1, 2, 4, 3, 1, 2, 2}, 17, -1},
};

// The shape of a type by its display name; null for a type missing from the list.
const StepShape* shapeOf(const InsertionTypeDescriptor& d) {
    // Searches by name because the rows are not in table order: CleanGtMulti1, for example, comes
    // after the 11 xx types here but before them in the table. The first match wins, so names must
    // be unique.
    for (const StepShape& shape : kShapes) {
        // Wrapping one side in a string_view turns the comparison into one of text instead of
        // pointers.
        if (std::string_view(shape.name) == d.displayName) return &shape;
    }
    return nullptr;
}

TEST(InsertionTypeTable, EveryTypeHasTheStepGroupsOfItsProgram) {
    const auto table = insertionTypeTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const InsertionTypeDescriptor& d = *table[i];
        const StepShape* shape = shapeOf(d);
        // Ends the test at a type without a row, before the null pointer is read. A type added to
        // the table therefore needs a row in kShapes too.
        ASSERT_NE(shape, nullptr) << d.displayName;
        SCOPED_TRACE(shape->name);
        EXPECT_EQ(d.coefficientCount, shape->coefficients);
        // Must hold before the loop, which indexes groupSizes by the descriptor's own group count.
        ASSERT_EQ(d.stepGroupCount, shape->groupSizes.size());
        // Running total of the sizes so far, which is also where the next group has to start.
        size_t steps = 0;
        for (size_t g = 0; g < d.stepGroupCount; ++g) {
            // Groups must lie back to back in the step array. For Stereo-EQ, with sizes 1, 6, 6,
            // 0, 1, the starts are 0, 1, 7, 13 and 13: the empty group 3 takes no room, so group 4
            // starts at the same step.
            EXPECT_EQ(d.stepGroups[g].first, static_cast<int32_t>(steps)) << "group " << g;
            EXPECT_EQ(d.stepGroups[g].count, shape->groupSizes[g]) << "group " << g;
            steps += static_cast<size_t>(shape->groupSizes[g]);
        }
        // With the groups contiguous from 0, this shows that no step is left over after the last
        // group. Stereo-EQ's sizes add up to 92.
        EXPECT_EQ(d.stepCount, steps);
        EXPECT_EQ(d.operandCount, shape->operands);
        EXPECT_EQ(d.initGroup, shape->initGroup);
        // Only entry 0, Thru, has its parameters marked as fixed.
        EXPECT_EQ(d.fixedParameters, i == 0 ? 1 : 0);
    }
}

// No entry is a stand-in: every type has a factory that makes its program, and something to load.
TEST(InsertionTypeTable, EveryTypeHasAProgram) {
    for (const InsertionTypeDescriptor* d : insertionTypeTable()) {
        SCOPED_TRACE(d->displayName);
        // Stops the test here because the next line calls through this pointer.
        ASSERT_NE(d->factory, nullptr);
        EXPECT_NE(d->factory(), nullptr);
        // Twelve is the six wrapper coefficients for each of the two sides, the least a type can
        // have.
        EXPECT_GE(d->coefficientCount, 12u);
        EXPECT_GT(d->stepCount, 0u);
    }
}

// Builds the parameter list 0 to size - 1 from the table itself, so a new type joins the
// parameterised tests without a change here.
std::vector<size_t> everyIndex() {
    std::vector<size_t> indexes(insertionTypeTable().size());
    for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
    return indexes;
}

// Runs each test once per table entry. The parameter is an index, not a descriptor, and is
// resolved on every call.
class TableEntry : public ::testing::TestWithParam<size_t> {
protected:
    const InsertionTypeDescriptor& type() const { return *insertionTypeTable()[GetParam()]; }
    // The index is not range-checked, so i must lie between 0 and coefficientCount - 1; -1, which
    // steps use for "none", must not be passed.
    std::string_view name(int16_t i) const { return type().coefficients[i].name; }
};

// The right side's wrapper coefficients fill the first six places and the left side's the last
// six, with the effect's own between them. Thru has 14 coefficients: right at 0 to 5, left at 8 to
// 13, and two of its own at 6 and 7.
TEST_P(TableEntry, CoefficientTableIsFramedByTheWrapper) {
    const auto& d = type();
    const int16_t n = static_cast<int16_t>(d.coefficientCount);
    // Below 12 the two blocks of six would overlap, and n - 6 + m could go negative.
    ASSERT_GE(n, 12);
    ASSERT_LE(n, 256);
    const char* members[] = {"level", "inputFade", "outputGain", "inputGain", "roundingOffset", "outputFade"};
    // Initial values in the same order as the names above, equal for both sides. Both fades start
    // at 0 and have 127 as their target further down, so a freshly loaded effect starts faded out.
    const uint8_t values[] = {127, 0, 0x80, 16, 32, 0};
    for (int16_t m = 0; m < 6; ++m) {
        EXPECT_EQ(name(m), std::string("wrapper.") + members[m] + "Right");
        EXPECT_EQ(name(static_cast<int16_t>(n - 6 + m)), std::string("wrapper.") + members[m] + "Left");
        EXPECT_EQ(d.coefficients[m].initialValue, values[m]);
        EXPECT_EQ(d.coefficients[n - 6 + m].initialValue, values[m]);
    }
    // In these index pairs element 0 is the right side and element 1 the left, the same order as
    // the blocks in the table.
    EXPECT_EQ(name(d.inputFadeIndex[0]), "wrapper.inputFadeRight");
    EXPECT_EQ(name(d.inputFadeIndex[1]), "wrapper.inputFadeLeft");
    EXPECT_EQ(name(d.outputFadeIndex[0]), "wrapper.outputFadeRight");
    EXPECT_EQ(name(d.outputFadeIndex[1]), "wrapper.outputFadeLeft");
    EXPECT_EQ(name(d.inputGainIndex[0]), "wrapper.inputGainRight");
    EXPECT_EQ(name(d.inputGainIndex[1]), "wrapper.inputGainLeft");
    EXPECT_EQ(name(d.outputGainIndex[0]), "wrapper.outputGainRight");
    EXPECT_EQ(name(d.outputGainIndex[1]), "wrapper.outputGainLeft");
    // The Reverb and Lo-Fi 2 take their input at 127 and give their output at 32.
    const bool reverb = std::string_view(d.displayName) == "Reverb" || std::string_view(d.displayName) == "Lo-Fi 2";
    for (size_t side = 0; side < 2; ++side) {
        EXPECT_EQ(d.inputFadeTarget[side], 127);
        EXPECT_EQ(d.outputFadeTarget[side], 127);
        EXPECT_EQ(d.inputGainValue[side], reverb ? 127 : 32);
        EXPECT_EQ(d.outputGainValue[side], reverb ? 32 : 127);
    }
}

// Low bytes named after a delay line that serve another pair: the right DC blocker's input gain (Space D and the
// feedback delays), the damping filters' a1 (Mod Delay) and b0 (4 Tap Delay).
const std::set<std::string_view> kBorrowedLowBytes = {"delayWrite_2.writePositionLow", "delayWrite_3.writePositionLow",
                                                      "delayWrite_4.writePositionLow", "delayTap_3.tapPositionLow"};

// A coefficient named "xLow" is the low byte of "x", so a coefficient named exactly "x" must exist
// in the same table.
TEST_P(TableEntry, EveryLowByteHasItsHighByte) {
    const auto& d = type();
    for (size_t i = 0; i < d.coefficientCount; ++i) {
        const std::string_view n = d.coefficients[i].name;
        EXPECT_LE(d.coefficients[i].initialShiftFlag, 1) << n;
        // Borrowed names are skipped because their low byte serves a different coefficient, so the
        // name does not lead to its partner.
        if (!n.ends_with("Low") || kBorrowedLowBytes.contains(n)) continue;
        bool found = false;
        // Drops the three characters of "Low" and looks for the rest among all names; the high
        // byte may stand anywhere in the table, before or after.
        for (size_t j = 0; j < d.coefficientCount; ++j) found |= n.substr(0, n.size() - 3) == d.coefficients[j].name;
        EXPECT_TRUE(found) << n;
    }
}

// Steps refer to coefficients, groups, delays and operands by plain index, so each must be in
// range or, where allowed, -1 for "not used".
TEST_P(TableEntry, StepsReferOnlyToWhatTheDescriptorHolds) {
    const auto& d = type();
    const auto coefficientOk = [&](int16_t i) {
        // The sign is tested before the cast, since a negative number turned into uint64_t becomes
        // a huge one.
        return i == -1 || (i >= 0 && static_cast<uint64_t>(i) < d.coefficientCount);
    };
    const auto groupOk = [&](int16_t g) { return g == -1 || (g >= 0 && static_cast<uint64_t>(g) < d.stepGroupCount); };
    for (size_t i = 0; i < d.stepCount; ++i) {
        const CoefficientStep& s = d.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " kind " << int(s.kind));
        EXPECT_LE(s.kind, 28);
        EXPECT_TRUE(coefficientOk(s.coefficient));
        EXPECT_TRUE(coefficientOk(s.coefficientHigh));
        EXPECT_TRUE(coefficientOk(s.coefficientLow));
        // A negative value other than -1 wraps to a huge number in the cast and so fails the
        // comparison as well.
        EXPECT_TRUE(s.delayIndex == -1 || static_cast<uint64_t>(s.delayIndex) < d.delayOffsetCount);
        for (int16_t g :
             {s.group, s.groupIfGreater, s.groupOtherwise, s.groupBelow64, s.groupFrom64, s.groupOdd, s.groupEven}) {
            EXPECT_TRUE(groupOk(g));
        }
        // Checks the end of the step's slice of the operand array. The slice may end exactly at
        // operandCount, and a step with start 0 and count 0 passes in a type without operands.
        EXPECT_LE(static_cast<uint64_t>(s.operandStart + s.operandCount), d.operandCount);
        // sourceTable counts only when fromTable is 1, so other steps may hold any number there.
        if (s.fromTable == 1) {
            EXPECT_LE(s.sourceTable, 223);
        }
        // Kinds 2 and 3 work on a high and low pair, so both indexes must name real coefficients
        // here; -1, though accepted by the general check above, would not do.
        if (s.kind == 2 || s.kind == 3) {
            // A pair is "x" with "xLow", or the two cells of an inert that nothing reads.
            const std::string high = d.coefficients[s.coefficientHigh].name;
            const std::string low = d.coefficients[s.coefficientLow].name;
            // The inert exception holds only for cell1 as high together with cell2 as low; either
            // one paired with something else must still pass the name check.
            if ((high != "inert.cell1" || low != "inert.cell2") && !kBorrowedLowBytes.contains(low)) {
                EXPECT_EQ(high + "Low", low);
            }
        }
    }
    EXPECT_TRUE(groupOk(d.initGroup));
    for (const auto& p : d.parameters) {
        EXPECT_TRUE(groupOk(p.group));
        EXPECT_LE(p.min, p.defaultValue);
        EXPECT_LE(p.defaultValue, p.max);
        // A parameter without a group changes nothing, so its maximum must be 0; with the two
        // checks above, its default cannot exceed 0 either.
        if (p.group == -1) {
            EXPECT_EQ(p.max, 0);
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// a display name such as "OD -> Chorus" cannot be used as it stands.
INSTANTIATE_TEST_SUITE_P(InsertionTypeTable, TableEntry, ::testing::ValuesIn(everyIndex()),
                         [](const auto& info) { return testkit::testNameOf(*insertionTypeTable()[info.param]); });

TEST(InsertionTypeTable, StereoEqShelfSwitchNamesTheEmptyGroupForUnusedValues) {
    const auto& eq = *insertionTypeTable()[1];
    // Operands 0..5 serve P1 and 6..11 P3: values 0 and 1 select a table set, 2 to 5 the empty group 3.
    const int32_t expected[] = {1, 2, 3, 3, 3, 3, 6, 7, 3, 3, 3, 3};
    // Each operand is a group number, picked by start plus parameter value. P3 = 1 reads operand 6
    // + 1 = 7 and gets group 7; P3 = 4 reads operand 10 and gets group 3.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(eq.operands[i], expected[i]) << i;
    // Group 3 must stay empty: the out-of-range values point at it, and any step put there would
    // run for them.
    EXPECT_EQ(eq.stepGroups[3].count, 0);
    // P5 = 127 is frequency step 15, whose base is the sixteenth of each band's bases.
    EXPECT_EQ(eq.operands[12 + (127 >> 3)], 9424);
    // 127 >> 3 is 15, so the two checks read operands 27 and 44. The bands' runs start at 12 and
    // 29, 17 apart, and a second run of 17 ends at 46, the type's operand count.
    EXPECT_EQ(eq.operands[29 + (127 >> 3)], 9424);
}

TEST(InsertionTypeTable, HumanizerVowelSwitchAlternatesBanksAndCrossfadeTargets) {
    const auto& h = *insertionTypeTable()[4];
    // The last step of group 4. The groups before it hold 1 + 2 + 2 + 2 = 7 steps and it has 8
    // itself, so this is step 14.
    const CoefficientStep& counter = h.steps[h.stepGroups[4].first + h.stepGroups[4].count - 1];
    EXPECT_EQ(counter.kind, 17);
    // Odd and even counts lead to different groups, so successive vowel changes take turns between
    // groups 6 and 7.
    EXPECT_EQ(counter.groupOdd, 6);
    EXPECT_EQ(counter.groupEven, 7);
    const auto lastOf = [&](int g) { return h.steps[h.stepGroups[g].first + h.stepGroups[g].count - 1]; };
    EXPECT_STREQ(h.coefficients[lastOf(6).coefficient].name, "control_1.offset");
    // The two groups end on opposite values, 192 and 0, so each change moves the crossfade towards
    // the bank it has just loaded.
    EXPECT_EQ(lastOf(6).constant, 192);
    EXPECT_EQ(lastOf(7).constant, 0);
    // Of the 20 parameters, only index 3 is left out at load.
    for (size_t p = 0; p < 20; ++p) {
        EXPECT_EQ(h.parameters[p].skipAtLoad, p == 3 ? 1 : 0) << p;
    }
}

TEST(InsertionTypeTable, OverdriveAndDistortionShareNamesAndDifferInTheirPostDriveTable) {
    const auto& od = *insertionTypeTable()[5];
    const auto& ds = *insertionTypeTable()[6];
    // The counts must agree before the loop, because one index walks both arrays; the same goes
    // for the step counts below.
    ASSERT_EQ(od.coefficientCount, ds.coefficientCount);
    for (size_t i = 0; i < od.coefficientCount; ++i) EXPECT_STREQ(od.coefficients[i].name, ds.coefficients[i].name);
    ASSERT_EQ(od.stepCount, ds.stepCount);
    size_t differing = 0;
    for (size_t i = 0; i < od.stepCount; ++i) {
        // Steps that agree are passed over, so the checks below see only the differences.
        if (od.steps[i].sourceTable == ds.steps[i].sourceTable) continue;
        ++differing;
        EXPECT_EQ(od.steps[i].sourceTable, 171);
        EXPECT_EQ(ds.steps[i].sourceTable, 57);
        EXPECT_STREQ(od.coefficients[od.steps[i].coefficient].name, "gain_3.gain");
    }
    // Without this count the test would also pass if the two types had no difference at all, since
    // the loop would then check nothing.
    EXPECT_EQ(differing, 2u);
    EXPECT_EQ(od.parameters[0].defaultValue, 48);
    EXPECT_EQ(ds.parameters[0].defaultValue, 76);
    EXPECT_EQ(od.parameters[19].defaultValue, 96);
    EXPECT_EQ(ds.parameters[19].defaultValue, 84);
}

// The source tables of a group's steps, in order (0 for steps that read no table).
std::vector<int> tablesOf(const InsertionTypeDescriptor& d, int group) {
    std::vector<int> tables;
    const StepGroup& g = d.stepGroups[group];
    for (int32_t i = g.first; i < g.first + g.count; ++i) {
        const CoefficientStep& s = d.steps[i];
        // Most table steps name their table in sourceTable, but kind 12 keeps it in lookupTable.
        // Steps without a table still add a 0, so position in the result equals position in the
        // group; an empty group gives an empty list.
        tables.push_back(s.fromTable == 1 ? s.sourceTable : (s.kind == 12 ? s.lookupTable : 0));
    }
    return tables;
}

TEST(InsertionTypeTable, StereoEqShelfTableSetsAndTheMutedHighGainChange) {
    const auto& eq = *insertionTypeTable()[1];
    // Each table serves two neighbouring steps. The sets are interleaved: group 2 uses group 1's
    // numbers plus 1, group 6 plus 2 and group 7 plus 3, so 198 becomes 199, 200 and 201.
    EXPECT_EQ(tablesOf(eq, 1), (std::vector<int>{198, 198, 202, 202, 194, 194}));
    EXPECT_EQ(tablesOf(eq, 2), (std::vector<int>{199, 199, 203, 203, 195, 195}));
    EXPECT_EQ(tablesOf(eq, 6), (std::vector<int>{200, 200, 204, 204, 196, 196}));
    EXPECT_EQ(tablesOf(eq, 7), (std::vector<int>{201, 201, 205, 205, 197, 197}));
    // P4 ramps both output gains to 0, reloads the high shelf and ramps them back to 32.
    const StepGroup& g = eq.stepGroups[8];
    // Takes an offset inside group 8. The groups before it hold 27 steps, so step(2) is step 29 of
    // the program.
    const auto step = [&](int i) { return eq.steps[g.first + i]; };
    for (int i : {0, 1}) {
        EXPECT_EQ(step(i).kind, 0);
        EXPECT_EQ(step(i).constant, 0);
        // Steps 3 and 4 mirror steps 0 and 1, on the same coefficients in the same order, so each
        // gain that was muted is also brought back.
        EXPECT_EQ(step(i + 3).constant, 32);
        EXPECT_EQ(step(i).coefficient, step(i + 3).coefficient);
    }
    EXPECT_STREQ(eq.coefficients[step(0).coefficient].name, "gain_2.gain");
    EXPECT_STREQ(eq.coefficients[step(1).coefficient].name, "gain_4.gain");
    // The reload has to sit between the two pairs of ramps; earlier or later, the high shelf would
    // change while the outputs are open.
    EXPECT_EQ(step(2).kind, 11);
    EXPECT_EQ(step(2).group, 5);
}

TEST(InsertionTypeTable, HumanizerRepeatedVowelEndsItsGroupAtOnce) {
    const auto& h = *insertionTypeTable()[4];
    // This step has to come first: the counter that switches banks is the last step of the same
    // group, so a repeat must be caught before it gets there.
    const CoefficientStep& first = h.steps[h.stepGroups[4].first];
    EXPECT_EQ(first.kind, 16);
    EXPECT_EQ(first.registerA, 22);
    // The drive change picks the order of its two ramps by comparing mix_2.gain with table 58.
    EXPECT_EQ(tablesOf(h, 0), (std::vector<int>{58}));
    // Groups 1 and 2 use the same two tables in opposite order, which is the whole difference the
    // comparison in group 0 chooses between.
    EXPECT_EQ(tablesOf(h, 1), (std::vector<int>{104, 58}));
    EXPECT_EQ(tablesOf(h, 2), (std::vector<int>{58, 104}));
}

TEST(InsertionTypeTable, OverdriveAmplifierChangeRestoresTheSwitchWeightsAfterThreePauses) {
    const auto& od = *insertionTypeTable()[5];
    const StepGroup& g = od.stepGroups[3];
    const auto step = [&](int i) { return od.steps[g.first + i]; };
    EXPECT_EQ(step(0).kind, 0);
    EXPECT_STREQ(od.coefficients[step(0).coefficient].name, "mix_2.gain2");
    // Group 3 has 22 steps, so this covers offsets 18 to 20, the three steps just before the last.
    // Each waits 2 ticks, 6 in all.
    for (int i = g.count - 4; i < g.count - 1; ++i) {
        EXPECT_EQ(step(i).kind, 9);
        EXPECT_EQ(step(i).waitTicks, 2);
    }
    // The last step hands over to group 4, which reloads the weights from tables 106 and 105. It
    // must follow the pauses, or the weights would return before the waiting is over.
    EXPECT_EQ(step(g.count - 1).kind, 11);
    EXPECT_EQ(step(g.count - 1).registerSource, 2);
    EXPECT_EQ(step(g.count - 1).group, 4);
    EXPECT_EQ(tablesOf(od, 4), (std::vector<int>{106, 105}));
}

}  // namespace
}  // namespace gs88
