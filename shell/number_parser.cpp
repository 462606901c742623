/*
 * Parses one slot of a shared parameter list as a signed 32-bit number and leaves the value and an
 * error flag in the global parser state. parse_number_param trims and upper-cases the slot, takes
 * an optional sign, and then finds the radix from a leading mark or "0X", else from a trailing
 * letter, else from the default radix. It hands the digits to one converter for each radix.
 * parse_number_string borrows slot 1 and the count for a single parse and puts both back, so the
 * caller's list is unchanged.
 */
#include "shell/number_parser.h"

#include "shell/strings.h"

namespace shell {

NumberParserState number_parser;

// Index 0 is never written, so slots stay 1-based; longer text is cut silently rather than
// refused.
bool ParameterList::set(std::int32_t n, const std::string& value) {
    if (n < 1 || n > kMaxParameters) return false;
    text[static_cast<std::size_t>(n)] = value.substr(0, kMaxParameterLength);
    return true;
}

void init_number_parser() {
    // Back to a fresh state: empty list, default radix 16 and the error flag raised until a parse
    // succeeds.
    number_parser = NumberParserState{};
}

void shutdown_number_parser() {
    number_parser = NumberParserState{};
}

bool set_default_radix(std::uint8_t radix) {
    // A refused radix leaves the current default as it was.
    if (radix != 2 && radix != 8 && radix != 10 && radix != 16) return false;
    number_parser.default_radix = radix;
    return true;
}

namespace {

// Decimal digits only: "!" and "T" must not let a "$" or "0x" form through. The magnitude must fit
// a signed 32-bit value once the sign is applied.
bool convert_decimal(const std::string& s, bool negative, std::int32_t& value) {
    // One more is allowed for a negative value, so "-2147483648T" gives acc 0x80000000; the cast
    // below turns it into INT32_MIN, and negating it later wraps back to INT32_MIN.
    const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    std::uint64_t acc = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        acc = acc * 10 + static_cast<unsigned>(c - '0');
        if (acc > limit) return false;
    }
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
    return true;
}

// Binary and octal: digits shifted in; bits above 32 fall off without an error.
bool convert_shifted(const std::string& s, unsigned shift, std::int32_t& value) {
    std::uint32_t acc = 0;
    // The highest digit the radix allows: '1' for shift 1, '7' for shift 3.
    const char top = static_cast<char>('0' + (1 << shift) - 1);
    for (char c : s) {
        if (c < '0' || c > top) return false;
        // Example: octal "17" gives acc 1, then (1 << 3) | 7 = 15.
        acc = (acc << shift) | static_cast<std::uint32_t>(c - '0');
    }
    value = static_cast<std::int32_t>(acc);
    return true;
}

} // namespace

void parse_number_param(std::int32_t n) {
    NumberParserState& st = number_parser;
    // Raised first and cleared only after full success, so every early return below reports an
    // error.
    st.number_parse_error = true;
    ParameterList& list = st.parameter_list;
    if (n < 1 || n > kMaxParameters || n > list.count) return;
    const std::string& slot = list.text[static_cast<std::size_t>(n)];
    if (slot.empty()) return;

    // Upper-casing lets "0x" and lower-case suffixes such as "ffh" match the checks below.
    std::string s = UpCaseStr(Trim(slot));
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    int radix = 0;
    if (!s.empty()) {
        switch (s[0]) {
        case '%':
            radix = 2;
            break;
        case '!':
            radix = 10;
            break;
        case '$':
            radix = 16;
            break;
        case '@':
            radix = 8;
            break;
        default:
            break;
        }
        if (radix != 0) {
            s.erase(0, 1);
        } else if (s.size() >= 2 && s[0] == '0' && s[1] == 'X') {
            radix = 16;
            s.erase(0, 2);
        } else {
            // None of H, O, Q or T is a hex digit, so taking the suffix never eats a digit of a
            // hex number.
            switch (s.back()) {
            case 'H':
                radix = 16;
                break;
            case 'O':
                radix = 8;
                break;
            case 'Q':
                radix = 2;
                break;
            case 'T':
                radix = 10;
                break;
            default:
                break;
            }
            if (radix != 0) s.pop_back();
        }
    }
    // A sign or radix mark with no digits after it, such as "-" or "$", leaves the error flag set.
    if (s.empty()) return;
    if (radix == 0) radix = st.default_radix;

    std::int32_t value = 0;
    bool ok = false;
    switch (radix) {
    case 16:
        // The sign has already been removed, so Str2Long only sees the magnitude after its own "$"
        // mark.
        ok = Str2Long("$" + s, value);
        break;
    case 10:
        ok = convert_decimal(s, negative, value);
        break;
    case 8:
        ok = convert_shifted(s, 3, value);
        break;
    default:
        ok = convert_shifted(s, 1, value);
        break;
    }
    if (!ok) return;
    // Negation in unsigned arithmetic wraps by definition: "-10T" gives 10, then 0xFFFFFFF6, which
    // is -10.
    if (negative) value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    st.number_result = value;
    st.number_parse_error = false;
}

void parse_number_string(const std::string& text) {
    ParameterList& list = number_parser.parameter_list;
    // Saved so that a text parse in the middle of a command does not overwrite the command's own
    // slot 1 or its count.
    const std::string saved_text = list.text[1];
    const std::int32_t saved_count = list.count;
    list.set(1, text);
    list.count = 1;
    parse_number_param(1);
    list.text[1] = saved_text;
    list.count = saved_count;
}

} // namespace shell
