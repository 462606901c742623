#pragma once
// The services the programming commands take from the shell, the runtime helpers and the platform
// clock: status output, keys, time, dialogs and the halt. They go through one replaceable object so
// that the commands can be driven by a test without a window, a keyboard or a real clock.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class ProgIo {
public:
    virtual ~ProgIo() = default;
    virtual void writeln(std::string_view text) = 0;    // writeln_status
    virtual void write(std::string_view text) = 0;      // write_status (partial line)
    virtual void end_partial_line() = 0;
    virtual void beep() = 0;
    virtual bool key_pressed() = 0;
    virtual std::uint16_t read_key_extended() = 0;      // 256 + key, 32 when none
    virtual std::uint64_t now_us() = 0;
    virtual void delay_us(std::uint64_t us) = 0;
    virtual bool command_line() = 0;                    // running as chalbrook
    [[noreturn]] virtual void halt(std::int32_t code) = 0; // internal_prog_halt
    // Generic dialog: 1..3 for the button chosen, -1 for ESC.
    virtual int show_dialog(std::string_view caption, std::string_view text, std::string_view b1,
                            std::string_view b2, std::string_view b3, int count) = 0;
    // Error box with one button (guarded dialog).
    virtual void error_box(std::string_view text) = 0;
    // Text prompt; false when cancelled.
    virtual bool input_string(std::string_view caption, std::string_view prompt, std::string& answer,
                              int max_length) = 0;
    // File picker; false when cancelled.
    virtual bool choose_file(std::string_view title, std::string_view filter, std::string& name) = 0;
    virtual void busy(bool on) = 0; // busy indicator
    // Next blank-separated word of the current script line (chalbrook); empty at the end.
    virtual std::string next_script_word() = 0;
    // Text of the current script line after the mnemonic (chalbrook).
    virtual std::string script_line() = 0;
    virtual std::string working_directory() = 0;
};

// The object in use; the default forwards to the shell, the runtime helpers and the platform clock.
ProgIo& prog_io();
// Installs a replacement (nullptr: back to the default).
void set_prog_io(ProgIo* io);

// Short forms used throughout the programming commands.
inline void out_line(std::string_view t) { prog_io().writeln(t); }
inline void out(std::string_view t) { prog_io().write(t); }
inline void out_end_partial() { prog_io().end_partial_line(); }
inline bool cli_mode() { return prog_io().command_line(); }
[[noreturn]] inline void halt_run(std::int32_t code) { prog_io().halt(code); }

constexpr char BEL = '\x07';
constexpr char BS = '\x08';
constexpr std::uint16_t KEY_ESC = 283;

} // namespace engine
