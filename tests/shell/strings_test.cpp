/*
 * Checks the shell's text helpers against fixed inputs: number formatting and parsing, padding and
 * trimming, word splitting, file-name parts and 32-bit word operations. Each TEST calls the
 * helpers directly, so each expectation pins down one rule. Parsing cases sit in tables whose
 * loops tag failures with the input text, so a failing row can be found.
 */
#include "shell/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace shell;

TEST(NumberText, HexDigitsAndDecimal) {
    EXPECT_EQ(HexB(255), "FF");
    EXPECT_EQ(HexB(0x0A), "0A");
    EXPECT_EQ(HexW(0xA0), "00A0");
    EXPECT_EQ(HexL(0), "00000000");
    EXPECT_EQ(HexL(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(HexInt64(0x123456789ABCDEF0ull), "123456789ABCDEF0");
    EXPECT_EQ(HexInt64Short(0x100000000ull), "100000000");
    EXPECT_EQ(HexInt64Short(0), "0");
    EXPECT_EQ(HexInt64Short(0xFull), "F");
    EXPECT_EQ(Long2Str(-1), "-1");
    EXPECT_EQ(Long2Str(INT32_MIN), "-2147483648");
    EXPECT_EQ(Bool2Str(true), "TRUE");
    EXPECT_EQ(Bool2Str(false), "FALSE");
    // Width 8 right-aligns with blanks and 2 places round 3.14159 to 3.14. A width narrower than
    // the number widens the field instead of cutting digits, so 12345.678 with width 3 keeps all
    // seven characters.
    EXPECT_EQ(Real2Str(3.14159, 8, 2), "    3.14");
    EXPECT_EQ(Real2Str(2.5, 1, 0).size(), 1u); // no decimal point, never cut
    EXPECT_EQ(Real2Str(12345.678, 3, 1), "12345.7");
}

// On failure, value holds the 1-based position where parsing stopped.
struct Str2LongCase {
    const char* text;
    bool ok;
    std::int32_t value; // the number, or the failure position
};

TEST(NumberText, Str2LongTable) {
    // Hex is marked by a leading $ or 0x, or a trailing h, in either case, and outer blanks are
    // skipped. $FFFFFFFF gives -1 because the 32 bits are read as signed. "4G" stops at the G (2),
    // and "$123456789" stops at 10, the ninth hex digit, the first that no longer fits 32 bits.
    const Str2LongCase cases[] = {
        {"42", true, 42},
        {" $2A ", true, 42},
        {"0x2A", true, 42},
        {"0X2a", true, 42},
        {"2Ah", true, 42},
        {"2AH", true, 42},
        {"-1", true, -1},
        {"+7", true, 7},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"4G", false, 2},
        {"", false, 1},
        {"h", false, 1},
        {"$", false, 2},
        {"-", false, 2},
        {"$10H", false, 4}, // a prefix excludes the suffix
        {"  1x", false, 4}, // position counted in the text as written
        {"12 3", false, 3}, // a blank inside the number
        {"2147483648", false, 10},
        {"$123456789", false, 10},
    };
    for (const auto& c : cases) {
        // Seeded with -999 so a row also fails if Str2Long leaves v untouched.
        std::int32_t v = -999;
        EXPECT_EQ(Str2Long(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    std::int32_t v = 0;
    EXPECT_TRUE(Str2Int("0x10", v));
    EXPECT_EQ(v, 16);
}

TEST(NumberText, Str2WordRange) {
    std::uint16_t v = 0;
    EXPECT_TRUE(Str2Word("65535", v));
    EXPECT_EQ(v, 65535);
    EXPECT_FALSE(Str2Word("65536", v));
    EXPECT_EQ(v, 5); // out of range: the text's length
    // A negative value is out of range too, reporting 2 here.
    EXPECT_FALSE(Str2Word("-1", v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(Str2Word("", v));
    EXPECT_FALSE(Str2Word("h", v));
    EXPECT_TRUE(Str2Word("FFFFh", v));
    EXPECT_EQ(v, 0xFFFF);
}

TEST(TextHelpers, PadTrimUpcase) {
    EXPECT_EQ(PadCh("abc", '*', 5), "abc**");
    EXPECT_EQ(Pad("abc", 2), "abc");
    EXPECT_EQ(LeftPadCh("abc", '0', 2), "abc");
    EXPECT_EQ(LeftPadCh("7", '0', 3), "007");
    EXPECT_EQ(LeftPad("x", 3), "  x");
    EXPECT_EQ(PadCh("", '-', 300).size(), 255u); // the length is taken as at most 255
    EXPECT_EQ(Trim("\t a b \t\r\n"), "a b");
    // The length argument keeps the leading NUL in the string, and TrimLead strips it like a
    // blank.
    EXPECT_EQ(TrimLead(std::string("\0 x ", 4)), "x ");
    EXPECT_EQ(TrimTrail(" x \t"), " x");
    EXPECT_EQ(UpCaseStr("abc-xyz_09"), "ABC-XYZ_09");
    EXPECT_EQ(UpCaseChar('q'), 'Q');
    EXPECT_EQ(UpCaseChar('{'), '{');
    EXPECT_EQ(short_string(std::string(300, 'a')).size(), 255u);
}

TEST(TextHelpers, Words) {
    // Runs of delimiters act as one separator, with no empty words at the ends. ExtractWord is
    // 1-based and gives empty text for 0 or past the last word.
    const CharSet comma = make_charset(",");
    EXPECT_EQ(WordCount(",,a,,b,", comma), 2u);
    EXPECT_EQ(WordCount("", comma), 0u);
    EXPECT_EQ(WordCount(",,,", comma), 0u);
    EXPECT_EQ(ExtractWord(3, "a,b", comma), "");
    EXPECT_EQ(ExtractWord(2, ",,a,,bc,", comma), "bc");
    EXPECT_EQ(ExtractWord(0, "a,b", comma), "");
    const CharSet blanks = make_charset(" \t");
    EXPECT_EQ(ExtractWord(2, "  PM\t1000  2000", blanks), "1000");
}

struct PathCase {
    const char* in;
    const char* out;
};

TEST(FileNames, ExtensionsAndParts) {
    EXPECT_EQ(DefaultExtension("dir.x\\file", "S19"), "dir.x\\file.S19");
    EXPECT_EQ(DefaultExtension("dir.x/file", "S19"), "dir.x/file.S19");
    EXPECT_EQ(DefaultExtension("file.s19", "S19"), "file.s19");
    EXPECT_EQ(DefaultExtension("", "S19"), "");
    // Only the text after the last dot is replaced: a.b.c becomes a.b.d.
    EXPECT_EQ(ForceExtension("a.b.c", "d"), "a.b.d");
    EXPECT_EQ(ForceExtension("dir.x/file", "d"), "dir.x/file.d");
    EXPECT_EQ(ForceExtension("", "d"), "");

    const PathCase filenames[] = {
        {"/a/b/file.s19", "file.s19"}, {"a\\file", "file"}, {"file", "file"}, {"dir/", ""}};
    for (const auto& c : filenames)
        EXPECT_EQ(JustFilename(c.in), c.out) << c.in;

    // A lone root separator is kept, so /x gives / rather than empty text.
    const PathCase pathnames[] = {{"file", ""},       {"/x", "/"},       {"\\x", "\\"},
                                  {"/dir/x", "/dir"}, {"a/b\\c", "a/b"}, {"dir/", "dir"}};
    for (const auto& c : pathnames)
        EXPECT_EQ(JustPathname(c.in), c.out) << c.in;

    // A forward slash is appended unless the text is empty or already ends in one.
    const PathCase slashes[] = {{"", ""},    {"ab", "ab/"}, {"abc", "abc/"},
                                {".", "./"}, {"/", "/"},    {"abc/", "abc/"}};
    for (const auto& c : slashes)
        EXPECT_EQ(AddBackSlash(c.in), c.out) << c.in;

    EXPECT_EQ(FullPathName("/abs/file"), "/abs/file");
    // The resolved directory depends on where the test runs, so only the leading / and the file
    // name are checked.
    const std::string full = FullPathName("rel.txt");
    EXPECT_EQ(full.front(), '/');
    EXPECT_EQ(JustFilename(full), "rel.txt");
}

TEST(WordOperations, HalvesAndUnsignedCompare) {
    EXPECT_EQ(hi_word(0x12345678u), 0x1234);
    EXPECT_EQ(lo_word(0x12345678u), 0x5678);
    // As signed, 0xFFFFFFFF would be -1; the unsigned compare must treat it as the largest value.
    EXPECT_FALSE(unsigned_less(0xFFFFFFFFu, 1));
    EXPECT_TRUE(unsigned_greater(0xFFFFFFFFu, 1));
}
