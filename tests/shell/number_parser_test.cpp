/*
 * Tests the number parser, whose calls leave their result in shared state read back through
 * `parsed_value` and `parse_error_flag`. Text is parsed either directly or from a 1-based
 * `ParameterList` slot, in the default radix (hex unless `set_default_radix` changes it) or in a
 * radix chosen by a prefix or suffix. The fixture initialises the parser before each test and
 * shuts it down after.
 */
#include "shell/number_parser.h"

#include <gtest/gtest.h>

using namespace shell;

namespace {

// `value` is compared only when `ok` is true.
struct ParseCase {
    const char* text;
    bool ok;
    std::uint32_t value;
};

class NumberParser : public ::testing::Test {
protected:
    void SetUp() override { init_number_parser(); }
    void TearDown() override { shutdown_number_parser(); }
};

} // namespace

TEST_F(NumberParser, PrefixesSuffixesAndDefaultRadix) {
    // With the default hex radix, "10" is 0x10. T or ! selects decimal, % or Q binary, @ or O
    // octal, and $, H or 0x hex. "-$10" wraps to 0xFFFFFFF0. A prefix combined with a suffix
    // fails, and so does ! combined with a hex prefix.
    const ParseCase cases[] = {
        {"10", true, 0x10},
        {"10T", true, 10},
        {"!10", true, 10},
        {"%101", true, 5},
        {"101Q", true, 5},
        {"@17", true, 15},
        {"17O", true, 15},
        {"$FF", true, 255},
        {"FFH", true, 255},
        {"0xff", true, 255},
        {"0XFF", true, 255},
        {"-$10", true, 0xFFFFFFF0},
        {" +ab ", true, 0xAB},
        {"0123", true, 0x123},
        {"ffffffff", true, 0xFFFFFFFF},
        {"%1"
         "00000000"
         "00000000"
         "00000000"
         "00000001",
         true, 1}, // binary loses high bits
        {"", false, 0},
        {"$", false, 0},
        {"H", false, 0},
        {"-", false, 0},
        {"$10H", false, 0},
        {"!$10", false, 0}, // "!" forces decimal
        {"!0x10", false, 0},
        {"12G", false, 0},
        {"1012Q", false, 0},
        {"@8", false, 0},
        {"!99999999999", false, 0},
    };
    for (const auto& c : cases) {
        parse_number_string(c.text);
        EXPECT_EQ(!parse_error_flag(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(static_cast<std::uint32_t>(parsed_value()), c.value) << c.text;
        }
    }
}

// A failed parse keeps the last good value, 42. Parsing text directly leaves slot 1's text and the
// count unchanged.
TEST_F(NumberParser, FailureLeavesResultAndSlotRestored) {
    parse_number_string("42T");
    ASSERT_FALSE(parse_error_flag());
    parse_number_string("1012Q");
    EXPECT_TRUE(parse_error_flag());
    EXPECT_EQ(parsed_value(), 42);

    parameter_list().count = 2;
    parameter_list().set(1, "keep");
    parse_number_string("7");
    EXPECT_EQ(parameter_list().text[1], "keep");
    EXPECT_EQ(parameter_list().count, 2);
}

// Only slots 1 up to `count` parse, and an empty slot fails. `set` rejects index 41, accepts 40,
// and cuts its 300 characters to `kMaxParameterLength`.
TEST_F(NumberParser, SlotsCountAndDecimalDefault) {
    ParameterList& list = parameter_list();
    list.set(1, "10");
    list.set(2, "20");
    list.set(3, "");
    list.count = 2;
    parse_number_param(2);
    EXPECT_FALSE(parse_error_flag());
    EXPECT_EQ(parsed_value(), 0x20);
    parse_number_param(3); // above the count
    EXPECT_TRUE(parse_error_flag());
    parse_number_param(0);
    EXPECT_TRUE(parse_error_flag());
    list.count = 3;
    parse_number_param(3); // empty slot
    EXPECT_TRUE(parse_error_flag());
    EXPECT_FALSE(list.set(41, "x"));
    EXPECT_TRUE(list.set(40, std::string(300, '1')));
    EXPECT_EQ(list.text[40].size(), kMaxParameterLength);

    // The script pre-processor reads decimal; prefixes and suffixes still choose.
    ASSERT_TRUE(set_default_radix(10));
    parse_number_param(1);
    EXPECT_EQ(parsed_value(), 10);
    parse_number_string("1AH");
    EXPECT_EQ(parsed_value(), 26);
    // In decimal, "1A" fails without a suffix, while "1AH" gives 26.
    parse_number_string("1A");
    EXPECT_TRUE(parse_error_flag());
    parse_number_string("-2147483648");
    EXPECT_FALSE(parse_error_flag());
    EXPECT_EQ(parsed_value(), INT32_MIN);
    // Radix 7 is refused and 10 stays the default.
    EXPECT_FALSE(set_default_radix(7));
    EXPECT_EQ(default_radix(), 10);
    ASSERT_TRUE(set_default_radix(16));
    // Slot 1 still holds "10", which now reads as 16.
    parse_number_param(1);
    EXPECT_EQ(parsed_value(), 16);
}
