#include "shell/status.h"

#include "platform/atomic_file.h"
#include "platform/registry.h"

#include "shell/program_state.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

// What a quiet step wrote: a whole line, text for the open line, the end of the open line, or the start
// and stop of the busy indicator (its turns are not kept).
enum class HeldKind { line, text, end_line, indicator_start, indicator_stop };
struct HeldOutput {
    HeldKind kind;
    std::string text;
};

// Where the busy indicator stands: nowhere, at the end of the open line, or on the line a message ended
// (its next turn takes that line up again below the message).
enum class IndicatorPlace { none, open_line, interrupted_line };
// A blank and the turning character.
constexpr std::size_t kIndicatorWidth = 2;

struct StatusModule {
    std::deque<std::string> lines;
    bool output_suppressed = false;
    // Quiet steps in force and their output, oldest first (at most kStatusMaxLines entries). Nothing is
    // held when the outermost step began with the output already off (the status window destroyed).
    int quiet_depth = 0;
    bool quiet_over_silence = false;
    std::deque<HeldOutput> held;
    bool write_guard = false;
    bool partial_line_pending = false;
    // An open line that a whole line ended: the next write_status takes it up again below that line.
    bool interrupted = false;
    std::string interrupted_text;
    // The busy indicator is no part of the line's text: the window shows it after the text, the log
    // never gets it.
    IndicatorPlace indicator = IndicatorPlace::none;
    char indicator_char = '-';
    std::vector<StatusSink*> sinks;
    int log_fd = -1;
    KeyForwarder* forwarder = nullptr;
};
StatusModule st;

const char* const kErrorTable[66] = {
    "Unrecognizable or improper parameter value.",
    "UNDEFINED opcode encountered.",
    "Too many parameters. See HELP.",
    "Preset breakpoint encountered. ",
    "Operator interrupt.",
    "Gotil address encountered.",
    "No mapfile currently loaded.",
    "Invalid error call - consult system programmer.",
    "RAM address too large.",
    "Can't set counter in unimplemented (UU) memory.",
    "Attempt to skip next unspecified instruction.",
    "Can't set breakpoint in unimplemented (UU) memory.",
    "ERROR - data does not fit in a word.",
    "An illegal or unidentified operand was encountered.",
    "Can't access memory while running.",
    "Invalid command or parameter.",
    "Command or Parameter Invalid.",
    "MAP file also loaded.",
    "Missing file name. ",
    "No MAP file loaded.",
    "Must open capture/log file first.",
    "Second address must be greater than first.",
    "ERROR - data does not fit in a byte.",
    "ERROR - data must be in the range 1 to 8.",
    "Instructions allowed only on even byte boundaries.",
    "Assembly terminated - opcode form not valid.",
    "First parameter unrecognizable or invalid.",
    "Second parameter unrecognizable or invalid.",
    "Warning: input value is being masked to proper size.",
    "Must specify filename to capture too.",
    "Macro recording already in progress.",
    "Macrostart not allowed in a macro file.",
    "Symbol name illegal - may be interpreted as a hex number.",
    "No symbols currently defined.",
    "Command invalid while in \"running\" mode.",
    "Parameter invalid (required during MACRO playback).",
    "ERROR - data must be in the range 0 to 7.",
    "Error : Can't find macro file.",
    "Can not set both Z and N to 1.",
    "Ignoring extra parameters.",
    "Error writing to CPU register.",
    "Warning - Breakpoints set before load. Use NOBR to clear.",
    "Third parameter unrecognizable or invalid.",
    "Debug information not currently loaded.",
    "No breakpoints currently defined.",
    "Cannot access register while processor is running.",
    "Attempt to use invalid or uninitialized memory.",
    "SNAPSHOT Aborted : A logfile is not currently open.",
    "ERROR - opcode size not allowed.",
    "Command not allowed during MACRO playback.",
    "ERROR - relative address does not fit in a word.",
    "ERROR - displacement does not fit in a word.",
    "UNKNOWN INPUT -- \".\" to exit",
    "Command not allowed while RUNNING.",
    "Command aborted by user.",
    "No Help available - .HLP file not found",
    "Could not find source line.",
    "Error Opening Window - Aborting.",
    "Error loading S19 file - Aborting!!",
    "User Abort.",
    "Code Window : No object code for this source line.",
    "Out of Memory!!!",
    "Error in starting address.",
    "Error in ending address.",
    "Division by 0 not allowed.",
    "Invalid key response in transmit routine. Test Error.",
};

// The program has been told to end. A step that holds the end (RunEndHold) still runs to its own end
// first, and what it writes is shown and logged as in any run: how the erase ended, what went back.
bool program_ending() {
    return program_state.application_terminate_requested && !run_end_held();
}

// Nothing is shown once output is suppressed or the program is ending.
bool output_blocked() {
    return st.output_suppressed || program_ending();
}

// True when nothing may be written now; inside a quiet step the output is held instead.
bool held_back(HeldKind kind, const std::string& text) {
    if (!output_blocked()) return false;
    if (st.output_suppressed && st.quiet_depth > 0 && !st.quiet_over_silence && !program_ending()) {
        st.held.push_back({kind, text});
        if (st.held.size() > kStatusMaxLines) st.held.pop_front();
    }
    return true;
}

bool log_wanted() {
    return program_state.gui_status.logfile_open && st.log_fd >= 0 && !st.write_guard;
}

// Each backspace takes itself and the character before it (a leading one only itself).
void apply_backspaces(std::string& s) {
    std::size_t pos;
    while ((pos = s.find(kBackspace)) != std::string::npos) {
        if (pos == 0)
            s.erase(0, 1);
        else
            s.erase(pos - 1, 2);
    }
}

// Writes all of data; false on any error (disk full, closed descriptor).
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close_log_fd() {
    if (st.log_fd >= 0) ::close(st.log_fd); // an error of the close is of no further use
    st.log_fd = -1;
}

void log_failed(bool from_write_status) {
    set_logfile_open(program_state.gui_status, false);
    st.write_guard = false;
    if (from_write_status) end_partial_line();
    writeln_status("Error in Logfile - Closing");
    if (from_write_status) end_partial_line();
    close_log_fd();
}

void notify_added(std::size_t index, const std::string& text) {
    for (StatusSink* s : st.sinks)
        s->line_added(index, text);
}
void notify_changed(std::size_t index, const std::string& text) {
    for (StatusSink* s : st.sinks)
        s->line_changed(index, text);
}
void notify_completed(const std::string& text) {
    for (StatusSink* s : st.sinks)
        s->line_completed(text);
}

// A new line in the store (backspaces applied, bells removed silently), oldest dropped past the cap.
void add_line(std::string text) {
    apply_backspaces(text);
    text.erase(std::remove(text.begin(), text.end(), kBell), text.end());
    st.lines.push_back(short_string(text));
    if (st.lines.size() > kStatusMaxLines) {
        st.lines.pop_front();
        for (StatusSink* s : st.sinks)
            s->lines_dropped(1);
    }
    notify_added(st.lines.size() - 1, st.lines.back());
}

// Text appended to the open last line; each bell sounds once and is removed.
void append_to_last(const std::string& text) {
    if (st.lines.empty()) return;
    std::string joined = short_string(st.lines.back() + text);
    apply_backspaces(joined);
    std::string result;
    result.reserve(joined.size());
    for (char c : joined) {
        if (c == kBell)
            beep();
        else
            result.push_back(c);
    }
    st.lines.back() = result;
    notify_changed(st.lines.size() - 1, st.lines.back());
}

std::string indicator_text() {
    return std::string{' ', st.indicator_char};
}

// The indicator on the open line shows another character (or, stopped, a blank of the line).
void set_indicator_char(char c) {
    st.lines.back().back() = c;
    notify_changed(st.lines.size() - 1, st.lines.back());
}

// Takes the busy indicator off the open line (the views see the line without it); false when it was not
// there.
bool take_off_indicator() {
    if (st.indicator != IndicatorPlace::open_line || st.lines.empty()) return false;
    st.indicator = IndicatorPlace::none;
    st.lines.back().resize(st.lines.back().size() - kIndicatorWidth);
    notify_changed(st.lines.size() - 1, st.lines.back());
    return true;
}

// The line a message ended goes on below it, whole: its text and, while it turns, the busy indicator.
void take_up_interrupted_line() {
    st.partial_line_pending = true;
    st.interrupted = false;
    const bool turning = st.indicator == IndicatorPlace::interrupted_line;
    add_line(st.interrupted_text + (turning ? indicator_text() : ""));
    if (turning) st.indicator = IndicatorPlace::open_line;
}

void forget_interrupted() {
    st.interrupted = false;
    if (st.indicator == IndicatorPlace::interrupted_line) st.indicator = IndicatorPlace::none;
}

// Text for the log without a line end (a write error closes the log and says so).
void log_text(const std::string& text) {
    if (log_wanted() && !write_all(st.log_fd, strip_status_codes(text))) log_failed(true);
}

std::size_t terminal_columns(std::FILE* out) {
    winsize ws{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col;
    return 80;
}

} // namespace

ConsoleStatusSink::ConsoleStatusSink(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) == 1) {}

ConsoleStatusSink::~ConsoleStatusSink() {
    if (open_shown_) put("\n");
}

void ConsoleStatusSink::line_added(std::size_t, const std::string& text) {
    if (terminal_ && partial_line_pending()) show_open_line(text);
}

void ConsoleStatusSink::line_changed(std::size_t, const std::string& text) {
    if (terminal_) show_open_line(text);
}

void ConsoleStatusSink::line_completed(const std::string& text) {
    std::string line = strip_status_codes(text);
    if (open_shown_ && line == shown_) {
        line.clear(); // drawn whole already
    } else if (open_shown_) {
        // Over what was drawn of it, blanking a longer drawing's rest.
        if (line.size() < shown_.size()) line.append(shown_.size() - line.size(), ' ');
        line.insert(0, 1, '\r');
    }
    open_shown_ = false;
    shown_.clear();
    put(line + "\n");
}

// Redrawn in place with a carriage return; it must stay within one row for that, so a line wider than
// the terminal shows its end, where the progress changes.
void ConsoleStatusSink::show_open_line(const std::string& text) {
    std::string shown = strip_status_codes(text);
    const std::size_t room = terminal_columns(out_) - 1;
    if (shown.size() > room) shown.erase(0, shown.size() - room);
    std::string row = "\r" + shown;
    if (shown.size() < shown_.size()) row.append(shown_.size() - shown.size(), ' ');
    put(row);
    open_shown_ = true;
    shown_ = std::move(shown);
}

void ConsoleStatusSink::put(const std::string& data) {
    if (closed_) return;
    if (std::fwrite(data.data(), 1, data.size(), out_) != data.size() || std::fflush(out_) != 0) {
        closed_ = true;
        std::clearerr(out_);
    }
}

void init_status() {
    close_log_fd();
    st = StatusModule{};
    set_logfile_open(program_state.gui_status, false);
    platform::set_registry_error_reporter([](const std::string& text) { writeln_status(text); });
}

void shutdown_status() {
    close_capture_log();
    st.sinks.clear();
    st.forwarder = nullptr;
    platform::set_registry_error_reporter(nullptr);
}

void add_status_sink(StatusSink* sink) {
    if (sink && std::find(st.sinks.begin(), st.sinks.end(), sink) == st.sinks.end()) st.sinks.push_back(sink);
}

void remove_status_sink(StatusSink* sink) {
    std::erase(st.sinks, sink);
}

std::size_t status_line_count() {
    return st.lines.size();
}

std::string status_line(std::size_t index) {
    return index < st.lines.size() ? st.lines[index] : std::string();
}

bool partial_line_pending() {
    return st.partial_line_pending;
}

bool interrupted_line_pending() {
    return !st.partial_line_pending && st.interrupted;
}

void clear_status_lines() {
    const std::size_t count = st.lines.size();
    st.lines.clear();
    st.partial_line_pending = false;
    st.interrupted = false;
    st.indicator = IndicatorPlace::none;
    if (count > 0)
        for (StatusSink* s : st.sinks)
            s->lines_dropped(count);
}

std::string strip_status_codes(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != 1 && c != 2 && c != 3) s.push_back(c);
    return s;
}

// A whole line never joins an open line: it ends that line first and stands on a line of its own. The
// empty text only ends an open line (the way the callers end a line they left open).
void writeln_status(const std::string& text) {
    if (held_back(HeldKind::line, text)) return;
    if (log_wanted()) {
        const std::string ends_open = st.partial_line_pending && !text.empty() ? "\n" : "";
        if (!write_all(st.log_fd, ends_open + strip_status_codes(text) + "\n")) log_failed(false);
    }
    const bool saved_guard = st.write_guard;
    st.write_guard = true;
    bool add = true;
    if (st.partial_line_pending) {
        // The busy indicator goes first: the line ends with its own text.
        const bool turning = take_off_indicator();
        st.partial_line_pending = false;
        add = !text.empty();
        // Ended by a message, not by its own writer: the next write_status takes the line up again.
        st.interrupted = add && !st.lines.empty();
        if (st.interrupted) st.interrupted_text = st.lines.back();
        st.indicator = st.interrupted && turning ? IndicatorPlace::interrupted_line : IndicatorPlace::none;
        if (!st.lines.empty()) notify_completed(st.lines.back());
    } else if (text.empty()) {
        forget_interrupted();
    }
    if (add) {
        add_line(short_string(text));
        notify_completed(st.lines.back());
    }
    st.write_guard = saved_guard;
}

void write_status(const std::string& text) {
    if (held_back(HeldKind::text, text)) return;
    if (debugout_enabled()) debugout_writeln("WRITE_TO_DEBUG: " + text);
    // A progress line that a message ended goes on below that message, whole.
    log_text((!st.partial_line_pending && st.interrupted ? st.interrupted_text : "") + text);
    const bool saved_guard = st.write_guard;
    st.write_guard = true;
    // Text on the busy indicator's line takes its place: it turns no more there (its writer went on).
    if (!text.empty()) {
        take_off_indicator();
        if (st.indicator == IndicatorPlace::interrupted_line) st.indicator = IndicatorPlace::none;
    }
    if (!st.partial_line_pending && st.interrupted) {
        take_up_interrupted_line();
        append_to_last(short_string(text));
    } else if (!st.partial_line_pending) {
        // Open before the views hear of the line, so that they can tell it from a whole one.
        st.partial_line_pending = true;
        add_line(short_string(text));
    } else {
        append_to_last(short_string(text));
    }
    st.write_guard = saved_guard;
}

void end_partial_line() {
    forget_interrupted();
    if (held_back(HeldKind::end_line, "")) return;
    if (st.partial_line_pending) writeln_status("");
}

void end_status_line(const std::string& text) {
    write_status(text);
    end_partial_line();
}

void forget_interrupted_line() {
    forget_interrupted();
}

void start_busy_indicator(char c) {
    if (held_back(HeldKind::indicator_start, std::string(1, c))) return;
    if (!st.partial_line_pending && st.interrupted) log_text(st.interrupted_text);
    const bool saved_guard = st.write_guard;
    st.write_guard = true;
    st.indicator_char = c;
    if (!st.partial_line_pending && st.interrupted) take_up_interrupted_line();
    if (!st.partial_line_pending) {
        st.partial_line_pending = true;
        add_line(indicator_text());
        st.indicator = IndicatorPlace::open_line;
    } else if (st.indicator == IndicatorPlace::open_line) {
        set_indicator_char(c); // started again: it turns from its start
    } else if (!st.lines.empty() && st.lines.back().size() + kIndicatorWidth <= kShortStringMax) {
        append_to_last(indicator_text());
        st.indicator = IndicatorPlace::open_line;
    }
    st.write_guard = saved_guard;
}

void turn_busy_indicator(char c) {
    if (output_blocked()) return; // a turn nobody sees is not kept for later either
    st.indicator_char = c;
    if (st.indicator == IndicatorPlace::open_line) {
        set_indicator_char(c);
    } else if (st.indicator == IndicatorPlace::interrupted_line) {
        log_text(st.interrupted_text);
        const bool saved_guard = st.write_guard;
        st.write_guard = true;
        if (st.indicator == IndicatorPlace::interrupted_line) take_up_interrupted_line();
        st.write_guard = saved_guard;
    }
}

void stop_busy_indicator() {
    if (held_back(HeldKind::indicator_stop, "")) return;
    // Its place stays as blanks of the line, on the line that goes on below a message too.
    const std::string blanks(kIndicatorWidth, ' ');
    const IndicatorPlace was = st.indicator;
    st.indicator = IndicatorPlace::none;
    if (was == IndicatorPlace::open_line) {
        set_indicator_char(' ');
        log_text(blanks);
    } else if (was == IndicatorPlace::interrupted_line) {
        st.interrupted_text = short_string(st.interrupted_text + blanks);
    }
}

const char* error_text(std::int32_t n) {
    if (n < 1 || n > 66) n = 8;
    return kErrorTable[n - 1];
}

void error_call(std::int32_t n) {
    writeln_status(error_text(n));
}

void beep() {
    for (StatusSink* s : st.sinks)
        s->bell();
}

void set_output_suppressed(bool on) {
    st.output_suppressed = on;
}

bool output_suppressed() {
    return st.output_suppressed;
}

bool begin_output_suppression() {
    const bool was = st.output_suppressed;
    if (st.quiet_depth == 0) st.quiet_over_silence = was;
    st.output_suppressed = true;
    ++st.quiet_depth;
    return was;
}

void end_output_suppression(bool was) {
    if (st.quiet_depth > 0 && --st.quiet_depth == 0) st.held.clear();
    st.output_suppressed = was;
}

void show_held_output() {
    if (st.quiet_depth == 0 || st.quiet_over_silence || !st.output_suppressed) return;
    st.output_suppressed = false;
    std::deque<HeldOutput> held;
    held.swap(st.held);
    for (const HeldOutput& h : held) {
        switch (h.kind) {
        case HeldKind::line:
            writeln_status(h.text);
            break;
        case HeldKind::text:
            write_status(h.text);
            break;
        case HeldKind::end_line:
            end_partial_line();
            break;
        case HeldKind::indicator_start:
            start_busy_indicator(h.text.empty() ? '-' : h.text[0]);
            break;
        case HeldKind::indicator_stop:
            stop_busy_indicator();
            break;
        }
    }
}

std::string hex_byte_mark(std::uint16_t value) {
    if (value == 0x0101) return "UU";
    if (value <= 0xFF) return HexB(static_cast<std::uint8_t>(value));
    return "XX";
}

bool open_capture_log(const std::string& path) {
    close_capture_log();
    // Opened without waiting: a FIFO that nobody reads would hold the open, and the program with it,
    // for ever (ENXIO instead, refused as a folder is). Once open the log is written as any file, so a
    // pipe with a reader takes every line. Never through another user's link or into their file in a
    // shared folder.
    int fd = platform::open_output_file(path);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    st.log_fd = fd;
    set_logfile_open(program_state.gui_status, true);
    return true;
}

void close_capture_log() {
    // A line still open (a progress line the program ended on) is ended, so the file ends with a whole
    // line as the window shows it.
    if (capture_log_open() && st.partial_line_pending) write_all(st.log_fd, "\n");
    set_logfile_open(program_state.gui_status, false);
    close_log_fd();
}

bool capture_log_open() {
    return program_state.gui_status.logfile_open && st.log_fd >= 0;
}

std::string capture_log_file() {
    // The open file, not the name it was opened by: a link or another name of the file reaches it, and
    // so does a name it has been renamed to.
    return capture_log_open() ? "/proc/self/fd/" + std::to_string(st.log_fd) : std::string();
}

void set_key_forwarder(KeyForwarder* forwarder) {
    st.forwarder = forwarder;
}

void forward_key_to_command_box(char& key) {
    if (!st.forwarder || program_state.application_terminate_requested) {
        beep();
        return;
    }
    if (program_state.command_busy)
        st.forwarder->to_command_box(key);
    else
        st.forwarder->to_pick_list(key);
    key = 0;
}

} // namespace shell
