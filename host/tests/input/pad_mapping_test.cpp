/*
 * Checks the text form of a pad mapping and the list of choices offered for each control. Parsing
 * starts from the defaults and overrides a control for each well-formed item, so a bad item leaves
 * its control as it was. Formatting writes all 26 controls in index order, and parsing that text
 * must give back an equal mapping. The choice functions number the bindings that a control can
 * take.
 */
#include "host/input/pad_mapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mac::input {
namespace {

std::string text_of(const PadMapping& mapping) {
    std::vector<char> buffer(1024);
    // A negative length means the text did not fit. The expectation below does not stop the test,
    // so the length is clamped to 0 before it becomes an unsigned size.
    const int length = mapping.format(buffer.data(), buffer.size());
    EXPECT_GE(length, 0);
    return std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

constexpr PadBinding key(uint8_t code) {
    return {BindingKind::Key, code};
}

TEST(PadMappingText, DefaultsInTextForm) {
    EXPECT_EQ(text_of(PadMapping::defaults()),
              "UP=key:3c,DOWN=key:3e,LEFT=key:3b,RIGHT=key:3d,A=key:1d,B=key:01,X=none,Y=none,L1=none,R1=none,"
              "L2=none,R2=none,L3=none,R3=none,SELECT=none,START=none,LS_UP=key:3c,LS_DOWN=key:3e,LS_LEFT=key:3b,"
              "LS_RIGHT=key:3d,RS_UP=none,RS_DOWN=none,RS_LEFT=none,RS_RIGHT=none,LS=none,RS=none");
}

TEST(PadMappingText, EveryChoiceOfEveryControlRoundTrips) {
    for (int32_t control = 0; control < kPadControlCount; ++control) {
        for (int32_t choice = 0; choice < pad_choice_count(control); ++choice) {
            // Only one control departs from the defaults, and the comparison covers the whole
            // mapping, so a choice that disturbed another control would fail too.
            PadMapping mapping = PadMapping::defaults();
            mapping.bindings[static_cast<std::size_t>(control)] = pad_choice_value(control, choice);
            ASSERT_EQ(PadMapping::parse(text_of(mapping).c_str()), mapping) << control << " " << choice;
        }
    }
}

TEST(PadMappingText, ParsesOnlyWellFormedItems) {
    struct Case {
        const char* text;
        PadControl control;
        PadBinding expected;
    };
    const PadBinding none{BindingKind::None, 0};
    // Codes from 01 to 7F are accepted, written as exactly two hex digits, whether or not a key
    // has that code: 7F lies past the last key, 73. When a control appears twice the later item
    // wins, and a malformed item does not stop the ones after it.
    for (const Case& c : {
             Case{"A=key:1D", PadControl::A, key(0x1D)},  // upper-case digits convert
             Case{"X=key:7f", PadControl::X, key(0x7F)},
             Case{"A=key:80", PadControl::A, key(0x1D)},  // out of range: the default stays
             Case{"A=key:00", PadControl::A, key(0x1D)},
             Case{"A=key:1", PadControl::A, key(0x1D)},
             Case{"A=key:xyz", PadControl::A, key(0x1D)},
             Case{"A=key:1d0", PadControl::A, key(0x1D)},
             Case{"LS=mouse_move", PadControl::Ls, {BindingKind::MouseMove, 0}},
             Case{"A=mouse_move", PadControl::A, key(0x1D)},  // only the sticks as wholes move the mouse
             Case{"up=none", PadControl::Up, key(0x3C)},      // names are exact
             Case{"UP", PadControl::Up, key(0x3C)},
             Case{"UP=none", PadControl::Up, none},
             Case{"L1=mouse_left,L1=mouse_right", PadControl::L1, {BindingKind::MouseRight, 0}},
             Case{"R1 =none,R1=mouse_left", PadControl::R1, {BindingKind::MouseLeft, 0}},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PadMapping::parse(c.text)[c.control], c.expected);
    }
    EXPECT_EQ(PadMapping::parse(",,,,"), PadMapping::defaults());
    EXPECT_EQ(PadMapping::parse(nullptr), PadMapping::defaults());
}

TEST(PadMappingText, ABufferExactlyAsLongAsTheTextDoesNotFit) {
    const PadMapping mapping = PadMapping::defaults();
    const std::string text = text_of(mapping);
    std::vector<char> buffer(text.size() + 1);
    // The terminating zero needs a place of its own, so the buffer must be one longer than the
    // text, while the returned length leaves the zero out.
    EXPECT_EQ(mapping.format(buffer.data(), text.size()), -1);
    EXPECT_EQ(mapping.format(buffer.data(), text.size() + 1), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer.data()), text);
}

TEST(PadChoices, CountsNamesAndValues) {
    // Three choices (none and the two mouse buttons) plus the 112 keys make 115. The sticks as
    // wholes, 24 and 25, have mouse motion as a further choice.
    EXPECT_EQ(pad_choice_count(0), 115);
    EXPECT_EQ(pad_choice_count(24), 116);
    EXPECT_EQ(pad_choice_count(25), 116);
    EXPECT_EQ(pad_choice_count(26), 0);
    EXPECT_EQ(pad_choice_value(0, 0), (PadBinding{BindingKind::None, 0}));
    EXPECT_EQ(pad_choice_value(0, 1), (PadBinding{BindingKind::MouseLeft, 0}));
    EXPECT_EQ(pad_choice_value(0, 2), (PadBinding{BindingKind::MouseRight, 0}));
    EXPECT_EQ(pad_choice_value(0, 3), key(0x01));    // ESC, the first key
    // Choices follow the key table, not the raw codes: the 112 keys fill choices 3 to 114, and the
    // gap at 6D to 6F takes up no numbers.
    EXPECT_EQ(pad_choice_value(0, 114), key(0x73));  // OPT.2, the last
    EXPECT_EQ(pad_choice_value(24, 3), (PadBinding{BindingKind::MouseMove, 0}));
    // Mouse motion sits at choice 3 here, which moves every key up by one.
    EXPECT_EQ(pad_choice_value(24, 115), key(0x73));
    EXPECT_STREQ(pad_binding_name(pad_choice_value(24, 3)), "MOUSE MOVE");
    EXPECT_STREQ(pad_binding_name(key(0x1D)), "RETURN");
    EXPECT_STREQ(pad_binding_name(key(0x6E)), "?");
    EXPECT_STREQ(pad_binding_name({BindingKind::None, 0}), "NONE");
    EXPECT_STREQ(pad_control_name(14), "SELECT");
    EXPECT_STREQ(pad_control_name(25), "RS");
    // A control index past the end gives an empty string, not null.
    EXPECT_STREQ(pad_control_name(26), "");
}

}  // namespace
}  // namespace mac::input
