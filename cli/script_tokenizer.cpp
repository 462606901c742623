/*
 * Builds the directive lookup table from a fixed constant-array text and splits script lines into
 * up to 40 uppercase-keyed tokens, matching token 1 against that table. All state lives in one
 * file-level record: the table, its loaded flag, the last tokenizer result and the installed
 * reporter. init_script_tokenizer resets that record, reporter included, so set_tokenizer_reporter
 * and load_script_directives must follow it. The references returned by the tokenizing calls point
 * at the shared result and are overwritten by the next call.
 */
#include "cli/script_tokenizer.h"

#include <cctype>

#include "platform/paths.h"

namespace cli {

// Eight 20-character entries: the name padded to 16, the code right-aligned in 4.
const char* const script_directive_text = "^   8^  20^"
                                          ":DUMMYCOMMAND      0"
                                          ":POWERDOWNDELAY    3"
                                          ":POWERUPDELAY      4"
                                          ":DEVICEPOWER      22"
                                          ":POWEROFFONEXIT   23"
                                          ":USEPRORELAY     202"
                                          ":PROVIDEPOWER    202"
                                          ":DEVICE          144"
                                          "^";

namespace {

// table_loaded is true only after a load that returned 0; a failed load leaves the table empty.
struct TokenizerState {
    LookupList directive_table;
    bool table_loaded = false;
    TokenizerResult result;
    TokenizerReporter reporter;
};

TokenizerState state;

// Unsigned 16-bit conversion of a right-aligned decimal field (leading blanks allowed).
bool field_to_word(const std::string& f, unsigned& out) {
    size_t i = 0;
    while (i < f.size() && f[i] == ' ')
        ++i;
    if (i == f.size()) return false;
    unsigned long v = 0;
    for (; i < f.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(f[i]))) return false;
        v = v * 10 + static_cast<unsigned>(f[i] - '0');
        if (v > 0xFFFF) return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

// Any character this rejects, such as a blank, "=", "," or ";", ends the current token, and runs
// of such characters produce no empty tokens.
bool is_token_char(unsigned char c) {
    c = static_cast<unsigned char>(std::toupper(c));
    if (c >= '0' && c <= '9') return true;
    if (c >= 'A' && c <= 'Z') return true;
    switch (c) {
    case '!':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '_':
    case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

int load_constant_array(const std::string& text, LookupList& list) {
    list = LookupList{};
    // Reads with 1-based positions and yields '\0' outside the text, so the marker checks never
    // read out of range.
    auto at = [&](size_t pos1) -> char { return pos1 >= 1 && pos1 <= text.size() ? text[pos1 - 1] : '\0'; };
    unsigned count = 0, width = 0;
    if (at(1) != '^' || text.size() < 11 || !field_to_word(text.substr(1, 4), count) || at(6) != '^' ||
        !field_to_word(text.substr(6, 4), width) || at(11) != '^')
        return 1;
    // The entries must lie inside the text; a short text is the same damage as a missing "^".
    const unsigned long long body = static_cast<unsigned long long>(count) * width;
    // For the directive text, count 8 and width 20 give body 160, so the closing "^" must sit at
    // index 171 and the text needs at least 172 characters, exactly its length.
    if (11 + body + 1 > text.size()) {
        list = LookupList{};
        return 2;
    }
    for (unsigned i = 0; i < count; ++i)
        list.entries.push_back(text.substr(11 + i * width, width));
    list.count = count;
    list.width = width;
    // Entries were already copied, so the list is cleared again when the final marker is wrong.
    if (at(12 + body) != '^') {
        list = LookupList{};
        return 2;
    }
    return 0;
}

void free_string_list(LookupList& list) {
    list = LookupList{};
}

void load_script_directives() {
    const int rc = load_constant_array(script_directive_text, state.directive_table);
    state.table_loaded = rc == 0;
    if (rc != 0) {
        free_string_list(state.directive_table);
        const std::string msg =
            "Error 000" + std::to_string(rc) + " in loading a Constant Array! Call Velkor";
        if (state.reporter.fatal_table_error) state.reporter.fatal_table_error(msg);
    }
}

void free_directive_table() {
    free_string_list(state.directive_table);
    state.table_loaded = false;
}

bool directive_table_loaded() {
    return state.table_loaded;
}

std::string get_directive_name(unsigned n) {
    const auto& t = state.directive_table;
    // The last four characters of an entry hold the code; an index outside 1..count gives a name
    // of that many blanks.
    const unsigned w = t.width >= 4 ? t.width - 4 : 0;
    std::string name = (n >= 1 && n <= t.count) ? t.entries[n - 1].substr(0, w) : std::string(w, ' ');
    if (name.size() > 200) name.resize(200);
    return name;
}

int get_directive_code(unsigned n) {
    const auto& t = state.directive_table;
    // 16384 marks an index or code field that cannot be read, kept apart from the real codes 0 to
    // 202.
    if (n < 1 || n > t.count || t.width < 4) return no_directive_entry_code;
    unsigned code = 0;
    if (!field_to_word(t.entries[n - 1].substr(t.width - 4), code)) return no_directive_entry_code;
    return static_cast<int>(code);
}

const TokenizerResult& tokenize_script_line(const std::string& input) {
    // The line is cut or padded to 200 characters; the padding guarantees a separator after the
    // last token unless the line is 200 token characters long.
    std::string line = input.substr(0, tokenizer_line_length);
    line.resize(tokenizer_line_length, ' ');

    TokenizerResult r;
    std::vector<std::string> tokens(1);
    bool overflow = false;
    for (int pos = 0; pos < tokenizer_line_length; ++pos) {
        const unsigned char c = static_cast<unsigned char>(line[pos]);
        if (is_token_char(c)) {
            // Characters past 200 in one token are dropped without notice.
            if (tokens.back().size() < max_token_length) tokens.back().push_back(static_cast<char>(c));
            continue;
        }
        if (tokens.back().empty()) continue;
        // This is reached at the separator after the 40th token, so the scan stops there.
        if (static_cast<int>(tokens.size()) == max_script_tokens) {
            // The 40th token is closed; only real text after it counts as extra parameters
            // (the blank padding of a 40-word line does not).
            for (int k = pos + 1; k < tokenizer_line_length; ++k)
                if (is_token_char(static_cast<unsigned char>(line[k]))) overflow = true;
            tokens.emplace_back(); // stays empty: dropped below
            break;
        }
        tokens.emplace_back();
    }
    if (tokens.back().empty()) tokens.pop_back();
    // Extra words are not reported on a line whose first token is REM.
    if (overflow && !(tokens.size() >= 1 && platform::to_upper(trim(tokens[0])) == "REM")) {
        r.extra_ignored = true;
        if (state.reporter.error_call) state.reporter.error_call(40);
    }

    r.directive_code = -1;
    if (!tokens.empty()) {
        tokens[0] = platform::to_upper(tokens[0]);
        const std::string key = trim(tokens[0]);
        for (unsigned n = 1; n <= state.directive_table.count; ++n)
            if (key == trim(get_directive_name(n))) r.directive_code = get_directive_code(n);
    }
    for (auto& t : tokens)
        t = trim(t);
    r.tokens = std::move(tokens);
    state.result = std::move(r);
    return state.result;
}

const TokenizerResult& parse_script_line(const std::string& input) {
    std::string line = input;
    const auto semi = line.find(';');
    // A ";" in the first position is kept and then acts as an ordinary separator, so such a line
    // is still tokenized.
    if (semi != std::string::npos && semi > 0) line.resize(semi);
    return tokenize_script_line(line);
}

const TokenizerResult& last_tokens() {
    return state.result;
}

void set_tokenizer_reporter(const TokenizerReporter& r) {
    state.reporter = r;
}

void init_script_tokenizer() {
    state = TokenizerState{};
}

void shutdown_script_tokenizer() {
    free_directive_table();
}

} // namespace cli
