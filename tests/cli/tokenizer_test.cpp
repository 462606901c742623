/*
 * Tests the script tokenizer: its directive table, the framed constant-array format it loads from,
 * and how a script line is split into tokens with a directive code. The fixture re-initialises the
 * tokenizer, installs a reporter that counts error calls numbered 40 and keeps the last fatal
 * table text, then loads the directives, so each test starts with the table in place.
 */
#include <gtest/gtest.h>

#include "cli/script_tokenizer.h"

namespace {

int error_calls = 0;
std::string fatal_text;

class TokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::init_script_tokenizer();
        error_calls = 0;
        fatal_text.clear();
        cli::TokenizerReporter r;
        // Only calls with number 40 are counted; the extra-parameter case expects exactly one such
        // call for a 41-word line.
        r.error_call = [](int n) { error_calls += n == 40; };
        r.fatal_table_error = [](const std::string& t) { fatal_text = t; };
        cli::set_tokenizer_reporter(r);
        cli::load_script_directives();
    }
};

// Entries are numbered from 1 and their names come back padded with blanks to 16 characters. Both
// 0 and 9, outside the eight entries, give code 16384, and 9 gives a blank name.
TEST_F(TokenizerTest, DirectiveTableHasItsEightEntries) {
    ASSERT_TRUE(cli::directive_table_loaded());
    struct {
        unsigned n;
        const char* name;
        int code;
    } rows[] = {{1, ":DUMMYCOMMAND", 0},   {2, ":POWERDOWNDELAY", 3},  {3, ":POWERUPDELAY", 4},
                {4, ":DEVICEPOWER", 22},   {5, ":POWEROFFONEXIT", 23}, {6, ":USEPRORELAY", 202},
                {7, ":PROVIDEPOWER", 202}, {8, ":DEVICE", 144}};
    for (auto& r : rows) {
        std::string padded = r.name;
        padded.resize(16, ' ');
        EXPECT_EQ(cli::get_directive_name(r.n), padded) << r.n;
        EXPECT_EQ(cli::get_directive_code(r.n), r.code) << r.n;
    }
    EXPECT_EQ(cli::get_directive_code(9), 16384);
    EXPECT_EQ(cli::get_directive_name(9), std::string(16, ' '));
    EXPECT_EQ(cli::get_directive_code(0), 16384);
}

// On any error the list stays empty with count 0. Return 1 marks a bad frame or count before the
// data, and 2 a missing closing ^ or a count the data cannot fill, so the load stops at the text's
// end.
TEST_F(TokenizerTest, ConstantArrayFrameErrors) {
    struct {
        const char* text;
        int rc;
        unsigned count;
    } cases[] = {
        {"^   2^   3^AB1CD2^", 0, 2},
        {"x   2^   3^AB1CD2^", 1, 0}, // no leading ^
        {"^  x2^   3^AB1CD2^", 1, 0}, // count not a number
        {"^   2#   3^AB1CD2^", 1, 0}, // second ^ missing
        {"^   2^   3#AB1CD2^", 1, 0}, // third ^ missing
        {"^   2^   3^AB1CD2#", 2, 0}, // closing ^ missing
        {"^   9^   3^AB1CD2^", 2, 0}, // more entries than the text holds: not read past its end
        {"^   2", 1, 0},
    };
    for (auto& c : cases) {
        cli::LookupList l;
        EXPECT_EQ(cli::load_constant_array(c.text, l), c.rc) << c.text;
        EXPECT_EQ(l.count, c.count) << c.text;
        EXPECT_EQ(l.entries.size(), c.count) << c.text;
    }
}

// Per the cases, only the first token is upper-cased ("file.s19", "0x10" and "c" keep their case),
// a leading $ is dropped, and "; note" ends the line. The code is -1 unless the first token
// matches a table name exactly, so ":DEVICES" finds nothing.
TEST_F(TokenizerTest, LinesSplitIntoTokens) {
    struct {
        const char* line;
        std::vector<std::string> tokens;
        int code;
    } cases[] = {
        {"", {}, -1},
        {" ,;=<$#", {}, -1},
        {":devicepower 50", {":DEVICEPOWER", "50"}, 22},
        {":DEVICEPOWER=50", {":DEVICEPOWER", "50"}, 22},
        {":DEVICEPOWER,50", {":DEVICEPOWER", "50"}, 22},
        {":DEVICEPOWER $32", {":DEVICEPOWER", "32"}, 22},
        {":PowerUpDelay\t0x10 ; note", {":POWERUPDELAY", "0x10"}, 4},
        {":device", {":DEVICE"}, 144},
        {":devices 1", {":DEVICES", "1"}, -1},
        {"PM file.s19", {"PM", "file.s19"}, -1},
        {"a>b<c", {"A>B", "c"}, -1},
    };
    for (auto& c : cases) {
        const auto& r = cli::parse_script_line(c.line);
        EXPECT_EQ(r.tokens, c.tokens) << c.line;
        EXPECT_EQ(r.directive_code, c.code) << c.line;
    }
    EXPECT_EQ(error_calls, 0);
}

// A semicolon cuts off the rest of the line, except in the first position, where it only
// separates.
TEST_F(TokenizerTest, SemicolonCutsExceptInFirstPosition) {
    EXPECT_EQ(cli::parse_script_line(":DEVICE 1;2 3").tokens.size(), 2u);
    EXPECT_EQ(cli::parse_script_line(";A B").tokens, (std::vector<std::string>{"A", "B"}));
}

// A word keeps at most 200 characters, and the scan reads only the first 200 characters of a line,
// so 199 blanks plus "AB" yields just "A".
TEST_F(TokenizerTest, LongWordsAndLongLines) {
    const auto& r = cli::tokenize_script_line(std::string(250, 'A'));
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens[0].size(), 200u);
    // Characters after position 200 of the line are never seen.
    const auto& r2 = cli::tokenize_script_line(std::string(199, ' ') + "AB");
    ASSERT_EQ(r2.tokens.size(), 1u);
    EXPECT_EQ(r2.tokens[0], "A");
}

// At most 40 tokens are kept. A 41st word raises one call numbered 40, unless the first word is
// "rem".
TEST_F(TokenizerTest, ExtraParametersAreReportedUnlessRemark) {
    auto words = [](int n, const std::string& first) {
        std::string s = first;
        for (int i = 1; i < n; ++i)
            s += " " + std::to_string(i % 10);
        return s;
    };
    struct {
        std::string line;
        size_t tokens;
        int messages;
    } cases[] = {
        {words(40, "X"), 40, 0},   // exactly 40: the blank padding is no extra parameter
        {words(41, "X"), 40, 1},   // 41 words: message, first 40 kept
        {words(41, "rem"), 40, 0}, // a remark line stays silent
    };
    for (auto& c : cases) {
        error_calls = 0;
        const auto& r = cli::tokenize_script_line(c.line);
        EXPECT_EQ(r.tokens.size(), c.tokens) << c.line;
        EXPECT_EQ(error_calls, c.messages) << c.line;
    }
}

// Once the table is freed, a directive line gets code -1 and every index lookup gets 16384.
TEST_F(TokenizerTest, FreedTableFindsNothing) {
    cli::free_directive_table();
    EXPECT_EQ(cli::parse_script_line(":DEVICE").directive_code, -1);
    EXPECT_EQ(cli::get_directive_code(1), 16384);
}

} // namespace
