// Directive lookup list and the tokenizer of chalbrook's script lines.
//
// A directive line (":DEVICEPOWER 50") is split into tokens, token 1 is looked up in the fixed
// directive table, and the caller reads the numeric value of token 2 with the number parser.
#pragma once

#include <string>
#include <vector>

namespace cli {

// One lookup list built from a constant-array text: "^" count "^" width "^" entries "^".
struct LookupList {
    std::vector<std::string> entries; // each exactly `width` characters
    unsigned count = 0;
    unsigned width = 0;
};

constexpr int max_script_tokens = 40;
constexpr int max_token_length = 200;
constexpr int tokenizer_line_length = 200;
constexpr int no_directive_entry_code = 16384;

// Directive codes of the table (what each does belongs to the pre-processor).
constexpr int directive_dummy = 0;
constexpr int directive_power_down_delay = 3;
constexpr int directive_power_up_delay = 4;
constexpr int directive_device_power = 22;
constexpr int directive_power_off_on_exit = 23;
constexpr int directive_provide_power = 202;
constexpr int directive_device = 144;

// The text the directive table is built from.
extern const char* const script_directive_text;

// Result of loading a constant array: 0 ok, 1 frame error, 2 closing "^" missing.
int load_constant_array(const std::string& text, LookupList& list);

// Builds `script_directive_table`. A damaged table text is a build fault: the program shows
// "Error 000n in loading a Constant Array! Call Velkor" and ends (through the installed reporter).
void load_script_directives();
void free_string_list(LookupList& list);
void free_directive_table();
bool directive_table_loaded();

std::string get_directive_name(unsigned n);
int get_directive_code(unsigned n);

// Tokenizer output (the number parser's parameter list is filled from it as well).
struct TokenizerResult {
    std::vector<std::string> tokens; // 1-based in the wording of the callers: tokens[0] is token 1
    int directive_code = -1;
    bool extra_ignored = false; // "Ignoring extra parameters." was written
};

// Cuts at the first ";" (unless it is the first character), pads and tokenizes.
const TokenizerResult& parse_script_line(const std::string& line);
const TokenizerResult& tokenize_script_line(const std::string& line);
const TokenizerResult& last_tokens();

// Reports through which the tokenizer writes its messages; the runner installs them.
struct TokenizerReporter {
    void (*error_call)(int n) = nullptr;                          // numbered message 40
    void (*fatal_table_error)(const std::string& text) = nullptr; // box + terminate
};
void set_tokenizer_reporter(const TokenizerReporter& r);

// Leading and trailing characters of code 32 or below removed (the script reader's trim).
std::string trim(const std::string& s);

void init_script_tokenizer();
void shutdown_script_tokenizer();

} // namespace cli
