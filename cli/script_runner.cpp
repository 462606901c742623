#include "cli/script_runner.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "cli/script_tokenizer.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "platform/text_lines.h"
#include "shell/program_state.h"
#include "shell/script_blanks.h"

namespace cli {

using namespace engine; // the command slots and the exit codes

namespace {

const char color_mark = '\x01';
const char bell = '\x07';

struct RunnerState {
    ScriptHost* host = nullptr;
    // The opened script: its lines, each ended by one LF, and where the next one starts. It costs about the
    // file's size: a string for each line took 32 bytes even for an empty one.
    std::string text;
    std::size_t next_offset = 0;
    std::size_t next_line = 0; // the lines read so far
    bool script_open = false;
    std::string script_line;
    std::size_t scan_position = 1; // 1-based
    int current_command = 0;
    bool keep_open_always = false;
    bool keep_open_on_error = false;
    bool quit_requested = false;
    bool run_ended = false;
};

RunnerState state;

ScriptHost& host() {
    return *state.host;
}

// Text saved as UTF-16 or UTF-32 would read as remarks only, and the run would end having done nothing.
std::string byte_order_mark_reason(std::string_view head) {
    using namespace std::string_view_literals;
    auto starts_with = [&](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
    if (starts_with("\xFF\xFE\0\0"sv) || starts_with("\0\0\xFE\xFF"sv)) return "UTF-32 byte-order mark";
    if (starts_with("\xFF\xFE"sv) || starts_with("\xFE\xFF"sv)) return "UTF-16 byte-order mark";
    return "";
}

// A line whose first text, after blanks, is ":".
bool is_directive_line(std::string_view line) {
    const std::string trimmed = shell::trim_script_blanks(line);
    return !trimmed.empty() && trimmed[0] == ':';
}

std::string hidden_command(std::string_view line);

// Reads a file as script lines: CR LF, LF and CR end a line; `out` holds each line ended by one LF. Lines
// are kept whole: a line cut at 255 characters would cut a file name in it and make a command read or
// write another file. False when the file cannot be read or is no 8-bit text; `problem` then holds the
// status line that says so. The file is read line by line and given up at its first bytes that are no
// text: a large file of other data costs no more than those.
bool read_script_text(const std::string& file_name, std::string& out, std::string* problem = nullptr) {
    auto cannot_read = [&](int error) {
        if (problem)
            *problem = "Error (" + file_name +
                       ") : Configuration file cannot be read: " + std::strerror(error) + ".";
        return false;
    };
    auto not_text = [&](const std::string& why) {
        if (problem)
            *problem = "Error (" + file_name + ") : Configuration file is not 8-bit text (" + why + ").";
        return false;
    };
    platform::TextFileReader reader(true);
    int error = 0;
    if (!reader.open(file_name, &error)) return cannot_read(error);
    if (const std::string why = byte_order_mark_reason(reader.start(4)); !why.empty()) return not_text(why);
    std::string text;
    // One line of the script, as it stands: refused (false, `problem` set) where a character in it would
    // change what the line does unseen.
    auto take = [&](std::string line, std::size_t number) {
        // Editors on other systems start a UTF-8 script with a byte-order mark: it is no part of the first
        // line, which the echo of a command or directive shows.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        // A control character where the command or directive stands would make the line a remark, and the
        // run end 0 without the command; in a directive's value it would split the number (the tokenizer
        // takes it as a separator) and set another. Refused as a NUL byte is.
        std::size_t control = shell::find_control_in_first_word(line);
        const char* where = ") before or in the first word of line ";
        if (control == std::string::npos && is_directive_line(line)) {
            control = shell::find_text_control(line);
            where = ") in the directive of line ";
        }
        if (control != std::string::npos) {
            if (problem)
                *problem = "Error (" + file_name + ") : Configuration file has a control character (" +
                           shell::text_control_name(line, control) + where + std::to_string(number) + ".";
            return false;
        }
        // An invisible character inside a command's word ("P<U+00AD>S") makes the line a remark that looks
        // like the command.
        if (const std::string why = hidden_command(line); !why.empty()) {
            if (problem)
                *problem = "Error (" + file_name + ") : Configuration file has " + why + " of line " +
                           std::to_string(number) + ".";
            return false;
        }
        text += line;
        text += '\n';
        return true;
    };
    // The ^Z that DOS editors write after the last line, often right after its text ("BM^Z"), is the
    // end-of-file mark when nothing but ^Z, blanks and empty lines follows it: the lines from it on are
    // held until that is known. Where a line follows it, they are read as they stand (a ^Z in the first
    // word refused as any other control character, one in a remark's text the remark's own).
    platform::EndOfFileMark end_mark;
    std::vector<std::pair<std::size_t, std::string>> held;
    std::size_t before_mark = 0; // the length of the first held line's text before its ^Z
    for (std::string line; reader.next(line);) {
        if (reader.nul()) return not_text("NUL byte on line " + std::to_string(reader.line_number()));
        std::string_view view = line;
        platform::EndMarkLine what = platform::take_end_of_file_mark(view, reader.line_number(), end_mark);
        if (what == platform::EndMarkLine::not_the_end) {
            for (auto& [number, as_read] : held)
                if (!take(std::move(as_read), number)) return false;
            held.clear();
            end_mark = platform::EndOfFileMark{};
            view = line;
            what = platform::take_end_of_file_mark(view, reader.line_number(), end_mark);
        }
        if (what == platform::EndMarkLine::mark) before_mark = view.size();
        if (what == platform::EndMarkLine::text) {
            if (!take(std::move(line), reader.line_number())) return false;
        } else {
            held.emplace_back(reader.line_number(), std::move(line));
        }
    }
    // The file ended after the mark: the text before it is the last line, and the mark no line.
    if (!held.empty()) {
        std::string last = held.front().second.substr(0, before_mark);
        if (shell::skip_script_blanks(last, 0) != last.size() && !take(std::move(last), held.front().first))
            return false;
    }
    if (reader.failed()) return cannot_read(reader.error());
    text.shrink_to_fit();
    out = std::move(text);
    return true;
}

// The line of `text` (lines each ended by LF) that starts at `offset`; `offset` moves to the next one.
// False past the last line.
bool next_text_line(std::string_view text, std::size_t& offset, std::string_view& line) {
    if (offset >= text.size()) return false;
    const std::size_t end = text.find('\n', offset);
    line = text.substr(offset, end - offset);
    offset = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

void tokenizer_error_call(int n) {
    if (state.host) host().error_call(n);
}

void tokenizer_fatal(const std::string& text) {
    if (!state.host) return;
    host().writeln_status(text);
    host().terminate_program(host().pending_exit_code());
}

void install_tokenizer_reporter() {
    TokenizerReporter r;
    r.error_call = tokenizer_error_call;
    r.fatal_table_error = tokenizer_fatal;
    set_tokenizer_reporter(r);
}

// A script line after its parameters were put in, with the parameter each character came from (-1: the
// script's own text), so that a cut of the line can tell the script's ";" from one inside a value.
struct SubstitutedLine {
    std::string text;
    std::vector<signed char> from_param;
};

// Finds the first parameter mark that is to be replaced: "%PARAMd" always, "/PARAMd" only for a d given
// on the command line (a path such as /data/param2/x.s19 stays as written otherwise).
std::size_t find_param_mark(const std::string& upper, int& digit) {
    for (const char lead : {'%', '/'}) {
        const std::string mark = std::string(1, lead) + "PARAM";
        for (std::size_t p = upper.find(mark); p != std::string::npos; p = upper.find(mark, p + 1)) {
            if (p + 6 >= upper.size()) break;
            const char d = upper[p + 6];
            if (d < '0' || d > '9') continue;
            if (lead == '/' && !host().param_given(d - '0')) continue;
            digit = d - '0';
            return p;
        }
    }
    return std::string::npos;
}

void write_range_error(const std::string& text, int code) {
    host().writeln_status("");
    host().writeln_status(text + bell);
    internal_prog_halt(code);
}

bool in_module(std::uint32_t address) {
    const std::uint64_t start = host().module_start();
    const std::uint64_t size = host().module_size();
    return size > 0 && address >= start && address <= start + size - 1;
}

// Start and end of UR, PR and BR, each checked against the selected module.
void read_range(std::uint32_t& start, std::uint32_t& end) {
    start = next_script_hex_param();
    if (!in_module(start)) write_range_error("Starting address is not in module.", exit_start_not_in_module);
    end = next_script_hex_param();
    if (!in_module(end) || end < start)
        write_range_error("Ending address is not in module or is less than starting address.",
                          exit_end_not_in_module);
}

// The word of a line from index i on: blanks skip before it and end it (every Unicode blank, as a line
// pasted from a document holds them); i ends on the blank after it. A file name keeps its inner bytes.
std::string word_from(const std::string& l, std::size_t& i) {
    const std::size_t b = shell::skip_script_blanks(l, i);
    i = shell::script_word_end(l, b);
    return l.substr(std::min(b, l.size()), i - std::min(b, l.size()));
}

// The command slot (1..70) a line's first word names, in any case; 0: the line is a remark. The runner
// and the look-ahead at the next programming run ask the same question.
int command_slot_of(const std::string& word) {
    const std::string upper = platform::to_upper(word);
    if (upper.size() != 2) return 0;
    for (int slot = 1; slot <= kCommandSlots; ++slot)
        // Mnemonics of user commands come from the algorithm file in any case.
        if (platform::to_upper(host().slot_mnemonic(slot)) == upper) return slot;
    return 0;
}

// What hides a command in a line taken for a remark: an invisible character inside its first word, which
// read as it looks ("P<U+00AD>S": PS) names a command. The text says so ("an invisible character (U+00AD)
// in the command word"); empty when nothing hides one. A remark is free text: only a word that is a
// command as it looks counts.
std::string hidden_command(std::string_view line) {
    if (!state.host) return {};
    std::size_t hidden = 0;
    const std::string joined = platform::join_first_word(line, hidden);
    std::size_t after = 0;
    if (hidden == std::string::npos || command_slot_of(word_from(joined, after)) == 0) return {};
    return "an invisible character (" + platform::code_point_name(line, hidden) + ") in the command word";
}

std::optional<std::uint32_t> hex_word_value(const std::string& word) {
    if (word.empty() || word.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : word) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                  : -1;
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

} // namespace

void set_script_host(ScriptHost* h) {
    state.host = h;
}
ScriptHost* script_host() {
    return state.host;
}

void init_script_runner() {
    ScriptHost* keep = state.host;
    state = RunnerState{};
    state.host = keep;
    install_tokenizer_reporter();
}

void shutdown_script_runner() {
    state.text = std::string();
    state.script_open = false;
}

void set_keep_open(bool always, bool on_error) {
    state.keep_open_always = always;
    state.keep_open_on_error = on_error;
}
bool keep_open_always() {
    return state.keep_open_always;
}
bool keep_open_on_error() {
    return state.keep_open_on_error;
}
bool quit_requested() {
    return state.quit_requested;
}
bool run_ended() {
    return state.run_ended;
}

namespace {

SubstitutedLine substitute_marked(const std::string& as_read) {
    SubstitutedLine l{as_read, std::vector<signed char>(as_read.size(), -1)};
    for (int n = 0; n < max_param_replacements; ++n) {
        int digit = 0;
        const std::size_t p = find_param_mark(platform::to_upper(l.text), digit);
        if (p == std::string::npos) break;
        const std::string value = host().param_value(digit);
        // Neither the value nor the line is cut: a path given as a parameter must arrive whole. The
        // replacement bound keeps a value that names its own mark from growing the line for ever.
        l.text.replace(p, 7, value);
        l.from_param.erase(l.from_param.begin() + static_cast<std::ptrdiff_t>(p),
                           l.from_param.begin() + static_cast<std::ptrdiff_t>(p + 7));
        l.from_param.insert(l.from_param.begin() + static_cast<std::ptrdiff_t>(p), value.size(),
                            static_cast<signed char>(digit));
    }
    if (l.text != as_read) {
        const std::string note = "   ; [Script Line = " + as_read + "]";
        l.text += note;
        l.from_param.insert(l.from_param.end(), note.size(), -1);
    }
    return l;
}

// Where the comment of a command or directive line starts: its first ";" from `from` on (npos: none).
// False when that ";" is no comment of the script's but came with a /PARAMd value: cut there, the line
// would run shortened (an upload to the text before it, a file that was never named).
bool find_comment_start(const SubstitutedLine& l, std::size_t from, std::size_t& semi) {
    semi = l.text.find(';', from);
    return semi == std::string::npos || l.from_param[semi] < 0;
}

// The comment start of the line the runner is at. Outside input must not change what a line does: a
// line whose cut falls inside a value is refused and the run ends, naming the parameter.
std::size_t comment_start(const SubstitutedLine& l) {
    std::size_t semi = 0;
    if (find_comment_start(l, 0, semi)) return semi;
    const int d = l.from_param[semi];
    host().end_partial_line();
    host().writeln_status("Error - Invalid command line parameter (/PARAM" + std::to_string(d) + "=" +
                          host().param_value(d) + ").");
    internal_prog_halt(exit_invalid_option);
}

} // namespace

std::string substitute_script_params(const std::string& as_read) {
    return substitute_marked(as_read).text;
}

namespace {

void preprocess_text(std::string_view text) {
    int line_number = 0;
    std::size_t offset = 0;
    for (std::string_view raw; next_text_line(text, offset, raw);) {
        ++line_number;
        // Most lines are no directive, and a line without "%" or "/" takes no parameter.
        if (raw.find_first_of("%/") == std::string_view::npos && !is_directive_line(raw)) continue;
        const SubstitutedLine marked = substitute_marked(std::string(raw));
        const std::string& line = marked.text;
        if (!is_directive_line(line)) continue;

        std::string directive = line;
        const auto semi = comment_start(marked);
        if (semi != std::string::npos) directive.resize(semi);
        directive = shell::trim_script_blanks(directive);
        const TokenizerResult& tok = parse_script_line(directive);
        std::optional<std::int32_t> value;
        if (tok.tokens.size() >= 2) value = host().parse_number(tok.tokens[1], 10);
        const int code = tok.directive_code;

        const bool needs_number = code == directive_power_down_delay || code == directive_power_up_delay ||
                                  code == directive_device_power || code == directive_power_off_on_exit;
        // A delay below zero would turn into a wait of days: refused like any other bad number.
        const bool bad_delay =
            (code == directive_power_down_delay || code == directive_power_up_delay) && value && *value < 0;
        if ((needs_number && !value) || bad_delay || code == -1)
            script_line_error(line_number, "Pre-Processing Error", line);

        switch (code) {
        case directive_power_down_delay:
            host().set_power_down_delay(static_cast<std::uint32_t>(*value));
            break;
        case directive_power_up_delay:
            host().set_power_up_delay(static_cast<std::uint32_t>(*value));
            break;
        case directive_device_power:
            switch (*value) {
            case 20:
            case 4:
            case 5:
                host().set_current_voltage(0);
                break;
            case 30:
            case 2:
            case 3:
                host().set_current_voltage(128);
                break;
            case 50:
            case 0:
            case 1:
                host().set_current_voltage(255);
                break;
            default:
                // Going on would power the target with whatever supply an earlier run stored.
                host().writeln_status(
                    "Error specify voltage. Allowed values are 20 (for 2.0v), 30 (for 3.0v), "
                    "or 50 (for 5.0v).");
                script_line_error(line_number, "Pre-Processing Error", line);
            }
            break;
        case directive_power_off_on_exit:
            host().set_power_off_on_exit(*value == 0);
            break;
        case directive_provide_power:
            host().set_use_relays(!value || *value != 0);
            break;
        default: // :DUMMYCOMMAND, :DEVICE
            break;
        }
        host().end_partial_line();
        host().writeln_status("Pre-processed line " + std::to_string(line_number) + " Ok :" + color_mark +
                              line);
    }
}

} // namespace

void preprocess_script(const std::string& file_name) {
    if (!platform::file_exists(file_name)) return;
    std::string text;
    if (read_script_text(file_name, text)) preprocess_text(text);
}

bool open_script(const std::string& file_name) {
    state.text = std::string();
    state.next_offset = 0;
    state.next_line = 0;
    state.script_open = read_script_text(file_name, state.text);
    return state.script_open;
}

std::string script_file_name(const std::string& named_script) {
    return named_script.empty() ? platform::in_program_folder(shell::kDefaultScriptName) : named_script;
}

void choose_and_open_script(const std::string& named_script) {
    auto no_script = [](const std::string& text) {
        host().writeln_status("");
        host().writeln_status(text);
        internal_prog_halt(exit_no_script);
    };
    const std::string name = script_file_name(named_script);
    const platform::FileKind kind = platform::file_kind(name);
    if (named_script.empty() && kind == platform::FileKind::none)
        no_script("Configuration file not specified and file prog.cfg does not exist.");
    // Looked at before it is opened: a FIFO would hold the open, a device would be read without end.
    if (kind != platform::FileKind::none && kind != platform::FileKind::regular)
        no_script("Error (" + name + ") : Configuration file is " + platform::file_kind_text(kind) +
                  ", not a regular file.");
    // Read once for the pre-processing and the run. A script that cannot be read, or is not text, is
    // as good as none: the line says why.
    std::string text;
    std::string problem;
    if (!read_script_text(name, text, &problem)) no_script(problem);
    preprocess_text(text);
    state.text = std::move(text);
    state.next_offset = 0;
    state.next_line = 0;
    state.script_open = true;
}

void start_script() {
    host().set_status_poll_interval(200);
    host().enable_start_timer();
}

void run_next_script_line() {
    state.current_command = 0;
    host().set_current_command(0);
    while (state.current_command == 0) {
        state.scan_position = 1;
        std::string_view raw;
        if (!state.script_open || !next_text_line(state.text, state.next_offset, raw)) {
            host().writeln_status("");
            host().writeln_status("");
            host().writeln_status("All programming steps completed.");
            internal_prog_halt(exit_success);
        }
        ++state.next_line;
        const SubstitutedLine marked = substitute_marked(std::string(raw));
        state.script_line = marked.text;
        host().trace("CMD> " + state.script_line);
        std::size_t after_word = 0;
        const int slot = command_slot_of(word_from(state.script_line, after_word));
        state.scan_position = after_word + 1;
        if (slot != 0) {
            host().end_partial_line();
            host().write_status(std::string("CMD>") + color_mark + state.script_line);
            const auto semi = comment_start(marked);
            if (semi != std::string::npos)
                state.script_line = shell::trim_script_blanks_trail(state.script_line.substr(0, semi));
            if (!host().slot_enabled(slot)) {
                host().end_partial_line();
                host().writeln_status("Command is inactive for this .12P file.");
                internal_prog_halt(exit_inactive_command);
            }
            state.current_command = slot;
            host().set_current_command(slot);
            return;
        }
        // The read refused such a line by the commands there were then; a CM since may have brought
        // the one it hides.
        if (const std::string why = hidden_command(state.script_line); !why.empty()) {
            host().end_partial_line();
            host().writeln_status("Error - Script has " + why + " on line " +
                                  std::to_string(state.next_line) + ".");
            internal_prog_halt(exit_no_script);
        }
        host().writeln_status("");
        host().writeln_status("");
        host().write_status(std::string("REM>") + color_mark + state.script_line);
    }
}

int current_command() {
    return state.current_command;
}
const std::string& current_script_line() {
    return state.script_line;
}
std::size_t scan_position() {
    return state.scan_position;
}

std::string script_line_rest() {
    const std::size_t from = state.scan_position - 1;
    if (from >= state.script_line.size()) return "";
    return shell::trim_script_blanks(std::string_view(state.script_line).substr(from));
}

namespace {

// The command lines of `text` from `offset` on, numbered after `number`, up to the first the runner
// would end the run at. For the look-ahead (`ahead`): a command the algorithm loaded now does not offer
// ends them until a CM line; after it the algorithm it chooses decides, which the look-ahead judges, and a
// line whose 2-letter first word names no command now (slot 0, the line whole) may name one of its USER=
// commands.
std::vector<UpcomingCommand> command_lines(std::string_view text, std::size_t offset, std::size_t number,
                                           bool ahead) {
    std::vector<UpcomingCommand> commands;
    bool after_cm = false;
    for (std::string_view raw; next_text_line(text, offset, raw);) {
        ++number;
        const SubstitutedLine marked = substitute_marked(std::string(raw));
        const std::string& line = marked.text;
        std::size_t at = 0;
        const std::string word = word_from(line, at);
        const int slot = command_slot_of(word);
        std::size_t semi = 0;                                  // the rest of a command line is a comment
        if (slot == 0 && !hidden_command(line).empty()) break; // the runner ends the script there
        if (slot == 0) {                                       // a remark, as the runner takes it now
            if (ahead && after_cm && word.size() == 2) {
                if (!find_comment_start(marked, at, semi)) semi = std::string::npos; // judged whole
                commands.push_back(
                    {0, shell::trim_script_blanks(std::string_view(line).substr(0, semi)), number});
            }
            continue;
        }
        if ((ahead && !after_cm && !host().slot_enabled(slot)) || !find_comment_start(marked, at, semi))
            break;
        commands.push_back({slot,
                            shell::trim_script_blanks(std::string_view(line).substr(
                                at, semi == std::string::npos ? semi : semi - at)),
                            number});
        after_cm = after_cm || slot == CMD_CM;
    }
    return commands;
}

} // namespace

std::vector<UpcomingCommand> upcoming_commands() {
    return command_lines(state.text, state.next_offset, state.next_line, true);
}

std::vector<UpcomingCommand> script_commands(const std::string& named_script) {
    const std::string name = script_file_name(named_script);
    std::string text;
    // Looked at first, as choose_and_open_script does: a FIFO would hold the read.
    if (platform::file_kind(name) != platform::FileKind::regular || !read_script_text(name, text)) return {};
    return command_lines(text, 0, 0, false);
}

std::size_t current_line_number() {
    return state.next_line;
}

std::string next_script_word() {
    std::size_t i = state.scan_position - 1;
    std::string word = word_from(state.script_line, i);
    state.scan_position = i + 1;
    return word;
}

std::uint32_t next_script_hex_param_msg(const std::string& error_text) {
    const auto v = hex_word_value(next_script_word());
    if (!v) {
        host().writeln_status(error_text);
        internal_prog_halt(exit_bad_parameter);
    }
    return *v;
}

std::uint32_t next_script_hex_param() {
    return next_script_hex_param_msg("Error converting hexadecimal command number (Bad command parameter).");
}

void script_line_error(int line_number, const std::string& text, const std::string& line) {
    host().end_partial_line();
    host().writeln_status(text + " on line " + std::to_string(line_number) + " of script.('" + line + "')");
    internal_prog_halt(exit_preprocess_error);
}

bool confirm_yes(const std::string&, const std::string&) {
    return true;
}

void internal_prog_halt(int code) {
    state.run_ended = true;
    host().request_abort();
    host().trace("internal_prog_halt(" + std::to_string(code) + ")");
    // After a user abort the run reports the abort, whatever a command's failure path says afterwards.
    if (host().user_aborted()) code = exit_canceled;
    host().twiddle_stop();
    host().set_pending_exit_code(code);
    if (code != 0) {
        const std::string text = "ERROR " + std::to_string(code) + " during script!";
        host().show_result_panel(text, true);
        host().focus_abort_button();
        host().beep();
        host().end_partial_line();
        host().writeln_status(text);
    } else {
        host().show_result_panel("SUCCESS - All programming steps completed.", false);
        // Nothing is written once the program ends: the echo of QU must not stay a partial line.
        host().end_partial_line();
        if (state.quit_requested) host().terminate_program(code);
    }
    if (host().has_window() && (state.keep_open_always || (state.keep_open_on_error && code != 0))) {
        host().abort_button_to_quit();
        throw shell::HaltingScript();
    }
    host().terminate_program(code);
    throw shell::ExitingApplication(); // a host whose terminate returned must not go on
}

void quit_script() {
    state.quit_requested = true;
    internal_prog_halt(exit_success);
}

void upload_range() {
    std::uint32_t start = 0, end = 0;
    read_range(start, end);
    host().upload_module(start, end);
}

void program_range() {
    std::uint32_t start = 0, end = 0;
    read_range(start, end);
    host().program_module(start, end);
}

void blank_check_range() {
    std::uint32_t start = 0, end = 0;
    read_range(start, end);
    host().blank_check_module(start - host().module_start() + host().algorithm_module_start(),
                              end - start + 1);
}

void verify_range() {
    if (!host().object_file_chosen())
        write_range_error("Error - S record file not selected.", exit_no_object_file);
    const std::uint32_t start = next_script_hex_param();
    const std::uint32_t end = next_script_hex_param();
    host().check_range_in_module(start, end);
    host().verify_module(start, end);
}

namespace {

void help_line() {
    // A line of its own, as every other command's first output is.
    host().end_partial_line();
    host().writeln_status("Look at file chalb.doc for program information.");
}

void no_source_window() {} // SA: the command-line programmer has no algorithm source window

// The commands the runner carries out itself; nullptr: the engine's handler.
void (*runner_step(int slot))() {
    switch (slot) {
    case CMD_HE:
        return &help_line;
    case CMD_SA:
        return &no_source_window;
    case CMD_UR:
        return &upload_range;
    case CMD_PR:
        return &program_range;
    case CMD_BR:
        return &blank_check_range;
    case CMD_VR:
        return &verify_range;
    default:
        return nullptr;
    }
}

} // namespace

void usr_pickwindow_response() {
    // An abort that came while no command polled the keys stops the run before the next command.
    auto stop_if_aborted = [] {
        if (!host().user_aborted()) return;
        host().end_partial_line();
        host().writeln_status("Canceled by user.");
        internal_prog_halt(exit_canceled);
    };
    for (;;) {
        // One already taken (a wait below the engine saw it during the start-up or the command before)
        // stops the run before the next line is even read; so does one that came since the last look
        // (the kit's waits look at nothing), the end of the script's success included.
        stop_if_aborted();
        host().poll_events();
        if (host().terminating()) return;
        stop_if_aborted();
        run_next_script_line();
        if (host().terminating()) return;
        host().poll_events();
        if (host().terminating()) return;
        stop_if_aborted();
        const int slot = state.current_command;
        if (slot == CMD_QU) quit_script();
        host().run_command(slot, runner_step(slot));
        if (host().terminating()) return;
        if (slot == CMD_GO) continue;
        switch (host().check_link_after_command()) {
        case LinkCheck::ok:
            break;
        case LinkCheck::resync_failed:
            // The next command would talk to a target that no longer answers: the run ends here.
            host().writeln_status("Error communicating to target processor - try a RESET.");
            host().trace("Sync Error : Error communicating to target processor - try a RESET");
            internal_prog_halt(exit_link_lost);
        case LinkCheck::link_lost:
            host().report_link_loss();
            internal_prog_halt(exit_link_lost);
        }
    }
}

bool run_guarded(void (*step)()) {
    std::string message;
    try {
        step();
        return true;
    } catch (const shell::RunEnding&) {
        return false;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception.";
    }
    // Anything else would leave the run without an exit code: report it and end with 96.
    try {
        host().end_partial_line();
        host().writeln_status("WARNING!!!! = " + message);
        internal_prog_halt(exit_unexpected_exception);
    } catch (...) {
    }
    return false;
}

void run_script_guarded() {
    run_guarded(&usr_pickwindow_response);
}

void free_script_tables() {
    free_directive_table();
    state.text = std::string();
    state.script_open = false;
}

} // namespace cli
