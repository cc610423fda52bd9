/*
 * Checks how host key presses and typed characters become the machine's key codes. The table tests
 * compare single lookups with expected answers and keep no state. The HostKeys tests feed in
 * presses, releases and layout switches; each resulting event comes back through the record
 * callback into one shared list, which is compared whole, so the order and the number of events
 * count as much as the codes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/input/hid_usage_map.hpp"
#include "host/input/host_keys.hpp"
#include "host/input/key_table.hpp"
#include "host/input/typed_keystrokes.hpp"

namespace mac::input {
namespace {

using KeyEvent = std::pair<int32_t, int32_t>;  // code, down
// Lives outside the fixture because record receives only a code and a state, with no context that
// would lead it to a fixture member.
std::vector<KeyEvent> sent;

void record(int32_t code, int32_t down) {
    sent.emplace_back(code, down);
}

class HostKeysTest : public ::testing::Test {
protected:
    // The list outlives each fixture object, so the last test's events would otherwise show up
    // here. The keys member is built anew for every test.
    void SetUp() override { sent.clear(); }
    HostKeys keys{&record};
};

constexpr uint8_t kLeftShift = 0xE1, kRightShift = 0xE5, kF12 = 0x45, kUsageA = 0x04;

TEST(KeyTable, HoldsEveryKeyOnceInCodeOrderWithoutTheMissingCodes) {
    std::set<uint8_t> codes;
    int previous = 0;
    for (const KeyName& key : key_table()) {
        // With previous starting at 0, the strict comparison rules out code 0 and duplicates as
        // well as disorder.
        EXPECT_GT(key.code, previous);
        EXPECT_FALSE(key.code >= 0x6D && key.code <= 0x6F);
        EXPECT_STRNE(key.name, "");
        previous = key.code;
        codes.insert(key.code);
    }
    // Codes 0x01 to 0x73 make 115, less the three missing ones.
    EXPECT_EQ(codes.size(), 112u);
    EXPECT_STREQ(key_name(0x1D), "RETURN");
    EXPECT_STREQ(key_name(0x0E), "¥");
    EXPECT_STREQ(key_name(0x5F), "ひらがな");
    EXPECT_EQ(key_name(0x6E), nullptr);
}

TEST(HidUsageMap, LayoutsDecideOnlyTheirOwnKeys) {
    struct Case {
        uint8_t usage;
        uint8_t jis;
        uint8_t us;
    };
    // The second number is the answer for the Japanese layout, the third for the US one. 0x00
    // means the layout has no key for that usage, while F12 gets the separate answer kKeyNotSent.
    for (const Case c : {
             Case{0x04, 0x1E, 0x1E},                          // A
             Case{0x2A, 0x0F, 0x0F},                          // backspace gives BS
             Case{0x31, 0x29, 0x29},                          // both backslash usages give ]
             Case{0x32, 0x29, 0x29}, Case{0x89, 0x0E, 0x00},  // international 3: ¥ on a Japanese keyboard only
             Case{0x35, 0x00, 0x0E},                          // grave: ¥ on a US keyboard only
             Case{0x87, 0x34, 0x00},                          // international 1: _
             Case{0x65, 0x00, 0x34},                          // application: _
             Case{0x8A, 0x57, 0x00},                          // henkan: XF3
             Case{0xE0, 0x71, 0x71},                          // CTRL
             Case{0x45, kKeyNotSent, kKeyNotSent}, Case{0x68, 0x00, 0x00},  // F13 is not mapped
         }) {
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(hid_to_x68k_key(c.usage, false), c.jis);
        EXPECT_EQ(hid_to_x68k_key(c.usage, true), c.us);
    }
}

TEST_F(HostKeysTest, BothShiftKeysSendShiftAndEachReleasesAlone) {
    keys.hostKey(kLeftShift, true);
    keys.hostKey(kRightShift, true);
    keys.hostKey(kLeftShift, false);
    keys.hostKey(kRightShift, false);
    EXPECT_EQ(sent, (std::vector<KeyEvent>{{0x70, 1}, {0x70, 1}, {0x70, 0}, {0x70, 0}}));
}

TEST_F(HostKeysTest, HostRepeatsAndKeysTheMachineNeverGetsSendNothing) {
    keys.hostKey(kUsageA, true);
    // A second press without a release counts as a host repeat and is dropped, as is the second
    // release below, which has no press left to match.
    keys.hostKey(kUsageA, true);
    keys.hostKey(kF12, true);
    keys.hostKey(0x68, true);
    keys.hostKey(kUsageA, false);
    keys.hostKey(kUsageA, false);
    EXPECT_EQ(sent, (std::vector<KeyEvent>{{0x1E, 1}, {0x1E, 0}}));
}

TEST_F(HostKeysTest, AKeyHeldAcrossALayoutSwitchReleasesTheCodeItPressed) {
    keys.hostKey(0x89, true);  // ¥ on the JIS layout
    keys.setUsLayout(true);
    // Under the US layout usage 0x89 maps to 0x00, so looking it up afresh would lose the release
    // and leave 0x0E held in the machine.
    keys.hostKey(0x89, false);
    keys.hostKey(0x35, true);  // ¥ on the US layout
    keys.setUsLayout(false);
    keys.releaseAll();
    EXPECT_EQ(sent, (std::vector<KeyEvent>{{0x0E, 1}, {0x0E, 0}, {0x0E, 1}, {0x0E, 0}}));
}

TEST_F(HostKeysTest, ReleaseAllReleasesHostAndDirectKeysOnce) {
    keys.hostKey(kUsageA, true);
    // Direct keys are given as machine codes: 0x35 arrives unchanged, though as a usage it would
    // be the grave key.
    keys.directKey(0x35, true);
    keys.directKey(0x35, true);
    keys.releaseAll();
    keys.releaseAll();
    EXPECT_EQ(sent, (std::vector<KeyEvent>{{0x1E, 1}, {0x35, 1}, {0x1E, 0}, {0x35, 0}}));
}

TEST(TypedKeystrokes, GivesTheKeyAndTheShiftOfEachCharacter) {
    struct Case {
        int character;
        uint8_t code;
        bool shift;
    };
    for (const Case c : {Case{'a', 0x1E, false}, Case{'A', 0x1E, true}, Case{'z', 0x2A, false}, Case{'1', 0x02, false},
                         Case{'9', 0x0A, false}, Case{'0', 0x0B, false}, Case{'\n', 0x1D, false},
                         Case{'\r', 0x1D, false}, Case{'!', 0x02, true}, Case{'"', 0x03, true}, Case{'+', 0x27, true},
                         Case{'*', 0x28, true}, Case{'_', 0x34, true}, Case{'\\', 0x0E, false}, Case{'|', 0x0E, true},
                         Case{'~', 0x0D, true}, Case{'`', 0x1B, true}, Case{'}', 0x29, true}}) {
        SCOPED_TRACE(c.character);
        uint8_t code = 0;
        // Starts as the opposite of the expected value, so a call that leaves shift unwritten
        // fails the check.
        bool shift = !c.shift;
        ASSERT_TRUE(ascii_to_keystrokes(c.character, code, shift));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(shift, c.shift);
    }
}

TEST(TypedKeystrokes, CharactersWithoutAKeystrokeAreRefused) {
    // Control characters are refused even where the machine has such a key, as with 27 (ESC), and
    // so are values outside ASCII.
    for (const int character : {127, 0, 27, 0xA5, 0x3042, -1}) {
        SCOPED_TRACE(character);
        uint8_t code = 0;
        bool shift = false;
        EXPECT_FALSE(ascii_to_keystrokes(character, code, shift));
    }
}

}  // namespace
}  // namespace mac::input
