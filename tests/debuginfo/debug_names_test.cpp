/*
 * Checks the text debug_type_name gives for a type code: fixed names for known codes, " *" added
 * for pointer forms, and "reserved/unknown" for gaps and codes past the table. Also checks that
 * debug_attribute_name picks its wording from the format kind held in the load state. Because of
 * that, one attribute code reads differently for the S-record start kind, for ELF and for
 * ImageCraft.
 */
#include "debug_support.h"

#include "objfiles/debuginfo/debug_names.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_state.h"

using namespace objfiles;

TEST(DebugNames, TypeNames) {
    // The cases sit on the edges of each range: 25/26, 31–33, 57/58, 64–66 and 199/200, with
    // 0xFFFF as the largest code.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "untyped"},
        {1, "void"},
        {25, "BCD float"},
        {26, "reserved/unknown"},
        {31, "reserved/unknown"},
        {32, "UNKNOWN TYPE"},
        {33, "void *"},
        {48, "int *"},
        {57, "BCD float *"},
        {58, "reserved/unknown"},
        {64, "reserved/unknown"},
        {65, "pascal array with bounds"},
        {66, "reserved/unknown"},
        {78, "enumeration"},
        {83, "data structure"},
        {90, "array"},
        {110, "type qualifier"},
        {120, "procedure"},
        {150, "boolean"},
        {182, "boolean *"},
        {199, "untyped"},
        {200, "reserved/unknown"},
        {0xFFFF, "reserved/unknown"},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(debug_type_name(code), text) << code;
}

TEST_F(DebugDatabaseTest, AttributeNamesFollowTheLoadedFormat) {
    // The loaded format kind is the reader the probe last accepted; start value 1 (S-record).
    EXPECT_EQ(debug_attribute_name(1), "Automatic Variable");
    EXPECT_EQ(debug_attribute_name(0), "No Attribute");
    EXPECT_EQ(debug_attribute_name(19), "Static Symbol");
    EXPECT_EQ(debug_attribute_name(5), "Warning - Unsupported Attribute");
    // The format kind is written into the load state directly, so no file needs to be loaded to
    // switch the wording.
    detail::current_load_state().loaded_format_kind = READER_ELF;
    EXPECT_EQ(debug_attribute_name(1), "Local Variable");
    EXPECT_EQ(debug_attribute_name(98), "Local Stack Variable");
    EXPECT_EQ(debug_attribute_name(3), "Warning - Unsupported Attribute");
    detail::current_load_state().loaded_format_kind = READER_IMAGECRAFT;
    // Under ImageCraft, attribute 0 has empty text, unlike "No Attribute" for the start kind.
    EXPECT_EQ(debug_attribute_name(0), "");
    EXPECT_EQ(debug_attribute_name(4), "Function");
}
