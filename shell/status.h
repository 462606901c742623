// Status output and capture log. Every message shown as text goes through writeln_status /
// write_status. The lines live in the status model (at most 2000 lines of at most 255 characters);
// windows and the console attach to it as sinks. The capture log gets the same text with the codes
// 1, 2 and 3 removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace shell {

inline constexpr std::size_t kStatusMaxLines = 2000;
inline constexpr char kBell = 7;
inline constexpr char kBackspace = 8;

// A view of the status model: the Qt status window, the console of windowless chalbrook, a test.
// Every call happens after the model has changed, so the sink may read the model.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    // A new line was appended at index; partial_line_pending() tells whether it is still open.
    virtual void line_added(std::size_t /*index*/, const std::string& /*text*/) {}
    // The last line (index) was rewritten (text appended to a partial line, backspaces applied).
    virtual void line_changed(std::size_t /*index*/, const std::string& /*text*/) {}
    // A line is complete: the next output starts a new line.
    virtual void line_completed(const std::string& /*text*/) {}
    // The oldest `count` lines were dropped (indexes shift down).
    virtual void lines_dropped(std::size_t /*count*/) {}
    // The warning sound.
    virtual void bell() {}
};

// Writes the status lines to standard output (or `out`), codes 1, 2 and 3 removed (windowless
// chalbrook). To a pipe or a file only completed lines go; on a terminal the open line is shown as it
// changes, redrawn in place (its end, when it is wider than the terminal), and written whole when it
// ends. Once the output is closed (a reader at the end of a pipe went away) nothing more is written.
class ConsoleStatusSink : public StatusSink {
public:
    explicit ConsoleStatusSink(std::FILE* out = stdout);
    ~ConsoleStatusSink() override; // a line still shown open on the terminal gets its line end
    ConsoleStatusSink(const ConsoleStatusSink&) = delete;
    ConsoleStatusSink& operator=(const ConsoleStatusSink&) = delete;

    void line_added(std::size_t index, const std::string& text) override;
    void line_changed(std::size_t index, const std::string& text) override;
    void line_completed(const std::string& text) override;

private:
    void show_open_line(const std::string& text);
    void put(const std::string& data);

    std::FILE* out_;
    bool terminal_;
    bool open_shown_ = false; // the terminal's cursor stands after a drawn open line
    std::string shown_;       // what the row shows of it
    bool closed_ = false;
};

void init_status();     // empty model, flags cleared, no sinks, log closed
void shutdown_status(); // closes the log, drops the sinks

void add_status_sink(StatusSink* sink); // caller keeps ownership
void remove_status_sink(StatusSink* sink);

// The model.
std::size_t status_line_count();
std::string status_line(std::size_t index); // empty for an index out of range
bool partial_line_pending();
// An open line that a whole line ended waits below it: the next write_status takes it up again.
bool interrupted_line_pending();
// Empties the store (the status window's destruction); the views see every line dropped.
void clear_status_lines();

// Output.
// A whole line. It never joins an open line: it ends that line first, and the next write_status takes
// the ended line up again below it (a progress line goes on whole after a message that came in between).
// The empty text only ends an open line (a blank line when none is open).
void writeln_status(const std::string& text);
// Text added to the open line (a new open line when none is open).
void write_status(const std::string& text);
// Ends the open line, if any; the line is not taken up again.
void end_partial_line();
// Ends the open line with the text (the result of a progress line: "Calculating ... CRC-16=$1234");
// a line of its own when none is open.
void end_status_line(const std::string& text);
// A command starts: a line ended by a message in an earlier one is not taken up again.
void forget_interrupted_line();
// The busy indicator: a blank and a turning character after the open line's text, and no part of it. A
// whole line that ends the open line takes them off first, and the indicator's next turn puts them back
// where that line goes on below it; text written on the line takes their place, and the indicator turns
// no more there. The capture log never gets them. Stopped, its place stays as two blanks of the line.
void start_busy_indicator(char c); // at the end of the open line, or on a new one
void turn_busy_indicator(char c);  // only where it stands (not on a line its writer ended)
void stop_busy_indicator();
void error_call(std::int32_t n);
const char* error_text(std::int32_t n); // table entry 1..66, else entry 8
void beep();

// Nothing is written (window, console or log) while suppressed.
void set_output_suppressed(bool on);
bool output_suppressed();
// A quiet step (begin_output_suppression .. end_output_suppression, nested as scopes): its output is held
// instead of written. show_held_output turns the output on and writes what was held, in order: a halt
// does so (shell::run_halt_routine), so that a run that ends inside a quiet step still says why and how
// it ended, and so does a quiet step that failed. Ending the outermost step drops what is held.
bool begin_output_suppression(); // the suppression in force before
void end_output_suppression(bool was);
void show_held_output();
// Output off for a scope, and back as it was on every way out (a halt unwinds through it too).
class OutputSuppression {
public:
    OutputSuppression() : was_(begin_output_suppression()) {}
    ~OutputSuppression() { end_output_suppression(was_); }
    OutputSuppression(const OutputSuppression&) = delete;
    OutputSuppression& operator=(const OutputSuppression&) = delete;

private:
    bool was_;
};

// "UU" for 0x0101, two hex digits for 0..255, "XX" otherwise.
std::string hex_byte_mark(std::uint16_t value);

// Text with every code 1, 2 and 3 taken out (what the log and the console get).
std::string strip_status_codes(const std::string& text);

// Capture log (opened by the command-line option, closed on a write error or at shut-down).
bool open_capture_log(const std::string& path); // truncates; false when it cannot be opened
void close_capture_log();
bool capture_log_open();
// A name that reaches the open capture log itself, whatever its name is now (empty when none is open).
std::string capture_log_file();

// Keys typed into a window that takes no keys. The Qt shell installs the forwarder; without one (or
// while terminating) the key only beeps and is left as it was.
class KeyForwarder {
public:
    virtual ~KeyForwarder() = default;
    // A command runs: the key goes to the status window's key-entry handler.
    virtual void to_command_box(char key) = 0;
    // No command runs: show the pick list and replay the key there (ESC only shows it).
    virtual void to_pick_list(char key) = 0;
};
void set_key_forwarder(KeyForwarder* forwarder); // nullptr removes it
void forward_key_to_command_box(char& key);

} // namespace shell
