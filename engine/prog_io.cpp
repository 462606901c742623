/*
 * Short forms over the shell's status output, keys, dialogs, the platform clock and chalbrook's
 * script reading, so that the programming commands make one call each. Every prompt and error box
 * calls stop_if_question_closed after its dialog, so that a question closed by a termination
 * request stops the command through the key poll. Script text comes from the runner's
 * prog_script_hooks when it installed them, else from the engine's word hook.
 */
#include "engine/prog_io.h"

#include <algorithm>

#include "engine/engine_hooks.h"
#include "engine/runtime/runtime.h"
#include "platform/clock.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/script_blanks.h"
#include "shell/strings.h"
#include "shell/timer.h"

namespace engine {

// All members stay null until the command-line runner fills them; each reader below checks its
// member first.
ProgScriptHooks prog_script_hooks;

void out_line(std::string_view text) {
    shell::writeln_status(std::string(text));
}
void out(std::string_view text) {
    shell::write_status(std::string(text));
}
void out_end_partial() {
    shell::end_partial_line();
}
void out_end_line(std::string_view text) {
    shell::end_status_line(std::string(text));
}
void out_beep() {
    shell::beep();
}
void out_error(std::string_view text) {
    out_line("");
    out(text);
}
void out_error_line(std::string_view text) {
    // A progress field that no address has filled yet ("Programming Address $      ") says nothing: it
    // is taken back, so that the line goes on below the message as "Programming. Error during
    // programming.", never with the field left empty.
    constexpr std::string_view blank_field = " Address $      ";
    // With a progress line open whose last status line ends in the unfilled field, the field's 16
    // characters are backspaced away, leaving for example "Programming".
    if (shell::partial_line_pending()) {
        if (shell::status_line(shell::status_line_count() - 1).ends_with(blank_field))
            out(std::string(blank_field.size(), BS));
    } else if (!shell::interrupted_line_pending()) {
        out_line("");
    }
    out_line(text);
}

bool cli_mode() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}
void halt_run(std::int32_t code) {
    internal_prog_halt(code);
}
bool cancel_ends_run() {
    return cli_mode() || shell::program_state.application_terminate_requested;
}

bool poll_key() {
    return key_pressed();
}
void stop_if_question_closed() {
    if (shell::program_state.application_terminate_requested) poll_key();
}
bool poll_key_paced() {
    return key_pressed_paced();
}
std::uint16_t read_key_ext() {
    return read_key_extended();
}
std::uint64_t clock_now_us() {
    return platform::now_us();
}
void clock_delay_us(std::uint64_t us) {
    platform::delay_us(us);
}
void clock_poll_pause(std::uint64_t waited_us, std::uint64_t least_us) {
    constexpr std::uint64_t kLongestPauseUs = 10'000;
    // A sixteenth of the wait so far, capped at 10 ms and never below least_us: after 80 ms the
    // pause is 5 ms, and after 1 s it is 10 ms.
    platform::sleep_us(std::max(least_us, std::min(waited_us / 16, kLongestPauseUs)));
}
void busy_start() {
    shell::TwiddleStart();
}
void busy_stop() {
    shell::TwiddleStop();
}

bool prompt_text(std::string_view prompt, std::string& answer, std::size_t max_length) {
    bool cancelled = false;
    shell::input_string_dialog(std::string(prompt), max_length, answer, cancelled);
    stop_if_question_closed();
    return !cancelled;
}

bool prompt_hex(std::string_view prompt, std::uint32_t& value, std::string_view default_answer) {
    // The default answer is put back on each pass, and an empty or unparsable answer asks again;
    // only a cancel leaves the loop without a value.
    for (;;) {
        std::string answer(default_answer);
        if (!prompt_text(prompt, answer, 8)) return false;
        std::int32_t v = 0;
        // The "$" in front makes Str2Long read the trimmed answer as hexadecimal.
        if (!answer.empty() && shell::Str2Long("$" + shell::Trim(answer), v)) {
            value = static_cast<std::uint32_t>(v);
            return true;
        }
    }
}

void error_box(std::string_view text) {
    shell::safe_message_dlg(std::string(text), shell::mtError, shell::mbOK, 0);
    stop_if_question_closed();
}

std::string script_word() {
    // Without the hook the result is empty, which callers take as the end of the line.
    return hooks.next_script_word ? hooks.next_script_word() : std::string();
}

std::optional<std::uint32_t> script_hex_value(const std::string& word) {
    std::int32_t v = 0;
    if (word.empty() || !shell::Str2Long("$" + word, v)) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

bool script_hex(std::uint32_t& value) {
    const auto v = script_hex_value(script_word());
    if (!v) return false;
    value = *v;
    return true;
}

std::string script_line_rest() {
    if (prog_script_hooks.current_script_line) {
        const std::string line = prog_script_hooks.current_script_line();
        std::size_t from = 0;
        if (prog_script_hooks.scan_position) {
            const std::size_t pos = prog_script_hooks.scan_position();
            // The hook's position is 1-based, so pos - 1 is the index of the blank that ended the
            // mnemonic; a position of 0 is kept at 0.
            from = pos > 0 ? pos - 1 : 0;
        } else {
            // Without a position, the rest starts where the line's first word ends, after any
            // leading blanks.
            from = shell::script_word_end(line, shell::skip_script_blanks(line, 0));
        }
        return from < line.size() ? line.substr(from) : std::string();
    }
    // Without the line itself, the words that are left make it up again.
    std::string rest, w;
    // The words are joined with single blanks, so the line's own spacing is not kept.
    while (!(w = script_word()).empty())
        rest += (rest.empty() ? "" : " ") + w;
    return rest;
}

std::string script_file_name() {
    std::string rest = script_line_rest();
    // Anything from a ";" on is a comment and is no part of the name.
    const std::size_t semi = rest.find(';');
    if (semi != std::string::npos) rest.resize(semi);
    // Blanks after a name are no part of it: an upload would create a file whose name ends in one.
    return shell::trim_script_blanks(rest);
}

} // namespace engine
