/*
 * Tests the text-variable table: two built-in date variables whose values come from a replaceable
 * clock, plus a bounded set of user variables set and read by exact name. The fixture initializes
 * the table before each test and shuts it down after, so each test starts with just the two
 * built-ins.
 */
#include "shell/text_vars.h"

#include <gtest/gtest.h>

#include <regex>

using namespace shell;

namespace {

// Local 2025-03-07 14:05:09. tm_mon is zero-based, so 2 is March, and tm_isdst -1 lets mktime
// decide daylight saving.
std::time_t fixed_afternoon() {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Local midnight, which the 12-hour format shows as 12:00:00 AM.
std::time_t fixed_midnight() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class TextVars : public ::testing::Test {
protected:
    void SetUp() override { init_text_variables(); }
    void TearDown() override { shutdown_text_variables(); }
};

} // namespace

TEST_F(TextVars, BuiltInDatesEndWithNul) {
    set_text_variable_clock(&fixed_afternoon);
    std::string v;
    get_text_variable("DATESTR", v);
    EXPECT_EQ(v, std::string("2025-03-07\0", 11));
    get_text_variable("DATETIMESTR", v);
    EXPECT_EQ(v, std::string("2025-03-07 02:05:09 PM\0", 23));
    set_text_variable_clock(&fixed_midnight);
    get_text_variable("DATETIMESTR", v);
    EXPECT_EQ(v, std::string("2024-12-31 12:00:00 AM\0", 23));

    // A null clock falls back to real time, so only the shape is checked.
    set_text_variable_clock(nullptr);
    get_text_variable("DATESTR", v);
    ASSERT_EQ(v.size(), 11u);
    EXPECT_TRUE(std::regex_match(v.substr(0, 10), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    EXPECT_EQ(v.back(), '\0');
}

TEST_F(TextVars, NamesAreExactAndUserTableIsBounded) {
    std::string v = "stale";
    get_text_variable("datestr", v); // not the built-in: a user name that is not there
    EXPECT_EQ(v, "");
    get_text_variable("DATESTR ", v);
    EXPECT_EQ(v, "");
    get_text_variable("   ", v);
    EXPECT_EQ(v, "");

    set_text_variable("datestr", "mine");
    get_text_variable("datestr", v);
    EXPECT_EQ(v, "mine");
    set_text_variable("datestr", "");
    get_text_variable("datestr", v);
    EXPECT_EQ(v, "mine"); // an empty value does not clear
    set_text_variable("", "x");
    // The empty name is not stored: two built-ins plus datestr make 3.
    EXPECT_EQ(text_variable_count(), 3);

    // Nine more names bring the count to 12, the limit.
    for (int i = 2; i <= 10; ++i)
        set_text_variable("V" + std::to_string(i), "v" + std::to_string(i));
    EXPECT_EQ(text_variable_count(), 12);
    set_text_variable("V11", "eleventh");
    get_text_variable("V11", v);
    EXPECT_EQ(v, "");
    set_text_variable("V2", "changed"); // full table: even a change is ignored
    get_text_variable("V2", v);
    EXPECT_EQ(v, "v2");
}

TEST_F(TextVars, NameListAndClear) {
    set_text_variable("SERIAL", "123");
    set_text_variable("SERIAL", "456");
    EXPECT_EQ(text_variable_count(), 3);
    std::string n;
    // Index 0 and indexes past the end give empty names, and the built-ins come first. The second
    // set replaced SERIAL instead of adding it.
    const char* expected[] = {"", "DATESTR", "DATETIMESTR", "SERIAL", ""};
    for (int i = 0; i <= 4; ++i) {
        text_variable_name(i, n);
        EXPECT_EQ(n, expected[i]) << i;
    }
    std::string v;
    get_text_variable("SERIAL", v);
    EXPECT_EQ(v, "456");
    // Clearing removes only user variables.
    clear_text_variables();
    EXPECT_EQ(text_variable_count(), 2);
    get_text_variable("SERIAL", v);
    EXPECT_EQ(v, "");
}
