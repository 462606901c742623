/*
 * Turns debug type codes and symbol attribute codes into readable text. Type codes are resolved by
 * fixed numeric ranges, then by a switch of letter and special codes. Attribute codes use one of
 * two tables, chosen by the loaded format kind of the current context.
 */
#include "objfiles/debuginfo/debug_names.h"

#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"

namespace objfiles {

namespace {

// Built-in type names indexed by code 0..25. Codes 33..57 reuse them as pointer types.
constexpr const char* kBuiltIn[26] = {
    "untyped",
    "void",
    "signed char",
    "unsigned char",
    "signed short int",
    "unsigned short int",
    "signed long",
    "unsigned long",
    "signed long long",
    "unsigned long long",
    "float",
    "double",
    "long double",
    "long long double",
    "QUOTED STRING",
    "instruction address",
    "int",
    "unsigned",
    "unsigned int",
    "char",
    "long",
    "short",
    "unsigned short",
    "short int",
    "signed short",
    "BCD float",
};

// Names of the type codes given as ASCII letters, plus three numeric codes. It returns null for
// any other code so the caller can fall back. 'G' and 'S' share one text, as do 'X' and 'x'.
const char* letter_name(std::uint16_t code) {
    switch (code) {
    case 'A':
        return "pascal array with bounds";
    case 'E':
        return "pascal enumeration 0..N";
    case 'G':
        return "data structure";
    case 'N':
        return "enumeration";
    case 'O':
        return "small pointer";
    case 'P':
        return "large pointer";
    case 'R':
        return "range of another type";
    case 'S':
        return "data structure";
    case 'T':
        return "type name definition";
    case 'U':
        return "union of members";
    case 'X':
        return "procedure";
    case 'Z':
        return "array";
    case 'a':
        return "fortran array";
    case 'c':
        return "fortran complex type";
    case 'd':
        return "fortran double complex type";
    case 'f':
        return "pascal file name";
    case 'g':
        return "bitfield type";
    case 'n':
        return "type qualifier";
    case 's':
        return "pascal set type";
    case 'x':
        return "procedure";
    case 150:
        return "boolean";
    case 182:
        return "boolean *";
    case 199:
        return "untyped";
    default:
        return nullptr;
    }
}

} // namespace

std::string debug_type_name(std::uint16_t code) {
    // Codes 26 to 31, and any code from 58 up that is neither a letter code nor 150, 182 or 199,
    // end as "reserved/unknown".
    if (code <= 25) return kBuiltIn[code];
    if (code == 32) return "UNKNOWN TYPE";
    // A pointer code names the built-in type 32 below it: 35 names kBuiltIn[3], giving "unsigned
    // char *".
    if (code >= 33 && code <= 57) return std::string(kBuiltIn[code - 32]) + " *";
    if (const char* t = letter_name(code)) return t;
    return "reserved/unknown";
}

std::string debug_attribute_name(std::uint16_t code) {
    // The kind comes from the current load context, so one code reads differently by format. Code
    // 1 is "Local Variable" for ELF but "Automatic Variable" for the other table.
    const std::uint8_t kind = get_loaded_format_kind();
    if (kind == READER_ELF || kind == READER_IMAGECRAFT) {
        switch (code) {
        case 0:
            // Code 0 has no text here, whereas the other table calls it "No Attribute".
            return "";
        case 1:
            return "Local Variable";
        case 2:
            return "Register Variable";
        case 4:
            return "Function";
        case 8:
            return "Global Variable";
        case 97:
            return "Mixed Attribute Variable";
        case 98:
            return "Local Stack Variable";
        case 99:
            // Codes 1 and 99 give the same text.
            return "Local Variable";
        default:
            return "Warning - Unsupported Attribute";
        }
    }
    switch (code) {
    case 0:
        return "No Attribute";
    case 1:
        return "Automatic Variable";
    case 2:
        return "Living Register Variable";
    case 3:
        return "Static Variable";
    case 4:
        return "External Function";
    case 7:
        return "Line number";
    case 8:
        return "Global Variable";
    case 10:
        return "Locked Register Variable";
    case 16:
        return "Constant";
    case 19:
        return "Static Symbol";
    // Any code not in the table yields the warning text rather than an empty string.
    default:
        return "Warning - Unsupported Attribute";
    }
}

} // namespace objfiles
