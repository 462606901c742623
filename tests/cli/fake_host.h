// A script host that records what the runner did: status lines, which handlers ran, the settings the
// directives wrote and the exit code. The "engine" is a table of slots with scripted handlers.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/script_host.h"
#include "cli/script_runner.h"
#include "cli/script_tokenizer.h"
#include "shell/program_state.h"

namespace clitest {

// Thrown by terminate_program: the shell's termination exception, with the code it ends with.
struct Exiting : shell::ExitingApplication {
    // The code handed to terminate_program, which the test reads back after the throw.
    int code;
    explicit Exiting(int c) : code(c) {}
};

// Implements the script host with plain in-memory state: a test sets the public fields before
// run_script and inspects them afterwards.
class FakeHost : public cli::ScriptHost {
public:
    // Status output, one entry per line; partial marks that the last entry is still open for more
    // text.
    std::vector<std::string> lines;
    bool partial = false;
    std::vector<std::string> ran;                          // mnemonics of the commands that reached a handler
    std::vector<std::string> calls;                        // range cores with their arguments
    std::map<std::string, std::function<void()>> handlers; // by mnemonic
    // Slot mnemonics indexed 1..70, with index 0 unused; the constructor fills them and a test may
    // overwrite a slot.
    std::array<std::string, 71> mnemonics{};
    std::array<bool, 71> enabled{};
    std::array<std::string, 10> params{};
    std::array<bool, 10> given{};
    std::vector<std::string> settings;
    std::vector<cli::LinkCheck> link_results; // consumed one per command; empty: ok
    bool window = false;
    bool aborted = false;
    bool quit_button = false;
    bool is_terminating = false;
    int pending = 0;
    int exit_code = -1;
    bool object_chosen = true;
    std::uint32_t mod_start = 0x1000, mod_size = 0x1000, alg_start = 0x8000;
    std::string panel;
    int bells = 0;

    // Slots 1..39 get the listed names, and slots 19..24 ("uc") stay disabled. Slots 40..70 get
    // "!}" and are disabled. Example: slot 25 is "DE" and enabled, while "uc 1" in a script
    // reaches a disabled slot.
    FakeHost() {
        const char* names[] = {"",   "BM", "BR", "EB", "EW", "EM", "PB", "PW", "PM", "CM",
                               "VM", "VR", "UM", "UR", "SS", "SM", "HE", "QU", "RE", "uc",
                               "uc", "uc", "uc", "uc", "uc", "DE", "VC", "PT", "SA", "CS",
                               "PS", "GO", "EN", "PR", "SC", "VV", "RT", "DF", "PF", "OF"};
        for (int i = 1; i <= 70; ++i) {
            mnemonics[i] = i <= 39 ? names[i] : "!}";
            enabled[i] = i <= 39 && !(i >= 19 && i <= 24);
        }
    }

    // A partial line is completed by the next text; write_status leaves its text partial.
    void add_text(const std::string& t, bool stays_partial) {
        // Example: write_status("CMD>") followed by writeln_status("BM") gives a single entry
        // "CMD>BM" and closes it.
        if (partial)
            lines.back() += t;
        else
            lines.push_back(t);
        partial = stays_partial;
    }
    void writeln_status(const std::string& t) override { add_text(t, false); }
    void write_status(const std::string& t) override { add_text(t, true); }
    void end_partial_line() override { partial = false; }
    // Code 40 gets its own text; every other code writes "error".
    void error_call(int n) override { writeln_status(n == 40 ? "Ignoring extra parameters." : "error"); }
    void trace(const std::string&) override {}
    void request_abort() override {}
    int pending_exit_code() override { return pending; }
    void set_pending_exit_code(int c) override { pending = c; }
    bool user_aborted() override { return aborted; }
    bool terminating() override { return is_terminating; }
    std::function<void()> on_poll;
    void poll_events() override {
        if (on_poll) on_poll();
    }
    // exit_code and is_terminating are set before the throw, so a caller that catches Exiting
    // still finds the code recorded.
    [[noreturn]] void terminate_program(int code) override {
        exit_code = code;
        is_terminating = true;
        throw Exiting(code);
    }
    void twiddle_stop() override {}
    void beep() override { ++bells; }
    // A leading "$" forces base 16 whatever radix asks for. Empty text, a bare "$", leftover
    // characters or a std::stol failure give nullopt. Example: "$1F" gives 31, while "1F" in base
    // 10 stops after one character and gives nullopt.
    std::optional<std::int32_t> parse_number(const std::string& text, int radix) override {
        if (text.empty()) return std::nullopt;
        std::string t = text;
        int r = radix;
        if (t[0] == '$') {
            r = 16;
            t = t.substr(1);
        }
        if (t.empty()) return std::nullopt;
        size_t used = 0;
        try {
            const long v = std::stol(t, &used, r);
            if (used != t.size()) return std::nullopt;
            return static_cast<std::int32_t>(v);
        } catch (...) {
            return std::nullopt;
        }
    }
    bool has_window() override { return window; }
    void show_result_panel(const std::string& t, bool) override { panel = t; }
    void abort_button_to_quit() override { quit_button = true; }
    void focus_abort_button() override {}
    void set_status_poll_interval(unsigned) override {}
    void enable_start_timer() override {}
    int param_reads = 0;
    // Counts every read, so a test can check how many substitutions happened.
    std::string param_value(int d) override {
        // A substitution that never ends fails the test instead of hanging it.
        if (++param_reads > 1000) throw std::runtime_error("parameter substitution does not end");
        return params[d];
    }
    bool param_given(int d) override { return given[d]; }
    std::string slot_mnemonic(int s) override { return mnemonics[s]; }
    bool slot_enabled(int s) override { return enabled[s]; }
    void set_current_command(int) override {}
    std::vector<std::string> commands; // every command that went through the command step
    bool in_command = false;           // inside the command step (the engine's busy flag)
    int cores_outside_command = 0;     // range cores that ran outside it
    // Every command is recorded in commands. The Busy guard keeps in_command true for the whole
    // call, and its destructor clears the flag even when a handler throws. With runner_step given,
    // only that step runs and nothing is added to ran; otherwise the command is added to ran and
    // its handler, if any, is called.
    void run_command(int slot, void (*runner_step)()) override {
        commands.push_back(mnemonics[slot]);
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } busy(in_command);
        if (runner_step) {
            runner_step();
            return;
        }
        ran.push_back(mnemonics[slot]);
        auto it = handlers.find(mnemonics[slot]);
        if (it != handlers.end()) it->second();
    }
    // Counts range cores that run while no command step is active.
    void core_call(const std::string& text) {
        calls.push_back(text);
        if (!in_command) ++cores_outside_command;
    }
    std::string link_loss_line = "Link lost on COM1 (/dev/ttyS0): no answer from the device.";
    void report_link_loss() override { writeln_status(link_loss_line); }
    // Hands out the queued results front first; an empty queue answers ok.
    cli::LinkCheck check_link_after_command() override {
        if (link_results.empty()) return cli::LinkCheck::ok;
        auto r = link_results.front();
        link_results.erase(link_results.begin());
        return r;
    }
    std::uint32_t module_start() override { return mod_start; }
    std::uint32_t module_size() override { return mod_size; }
    std::uint32_t algorithm_module_start() override { return alg_start; }
    bool object_file_chosen() override { return object_chosen; }
    // The call is recorded before the checks. Example with mod_start 0x1000 and mod_size 0x1000:
    // the last byte is 0x1FFF, so a start of 0x0FFF halts with 6 and an end of 0x2000 halts with
    // 7.
    void check_range_in_module(std::uint32_t s, std::uint32_t e) override {
        core_call("check " + hex(s) + " " + hex(e));
        if (s < mod_start) {
            writeln_status("Starting address is not in module.");
            cli::internal_prog_halt(6);
        }
        if (e > mod_start + mod_size - 1) {
            writeln_status("Ending address is not in module or is less than starting address.");
            cli::internal_prog_halt(7);
        }
    }
    std::vector<std::string> upload_names; // the rest of each upload's line: the file it writes
    // Also records the rest of the current script line, which is the file name the upload would
    // write.
    void upload_module(std::uint32_t s, std::uint32_t e) override {
        core_call("upload " + hex(s) + " " + hex(e));
        upload_names.push_back(cli::script_line_rest());
    }
    void program_module(std::uint32_t s, std::uint32_t e) override {
        core_call("program " + hex(s) + " " + hex(e));
    }
    void verify_module(std::uint32_t s, std::uint32_t e) override {
        core_call("verify " + hex(s) + " " + hex(e));
    }
    void blank_check_module(std::uint32_t o, std::uint32_t l) override {
        core_call("blank " + hex(o) + " " + hex(l));
    }
    void set_power_down_delay(std::uint32_t v) override { settings.push_back("down=" + std::to_string(v)); }
    void set_power_up_delay(std::uint32_t v) override { settings.push_back("up=" + std::to_string(v)); }
    void set_current_voltage(int v) override { settings.push_back("voltage=" + std::to_string(v)); }
    void set_power_off_on_exit(bool v) override {
        settings.push_back(std::string("poweroff=") + (v ? "1" : "0"));
    }
    void set_use_relays(bool v) override { settings.push_back(std::string("relays=") + (v ? "1" : "0")); }

    // Upper-case hexadecimal with no leading zeros: 0xF00 gives "F00".
    static std::string hex(std::uint32_t v) {
        char b[16];
        snprintf(b, sizeof b, "%X", v);
        return b;
    }
    bool has_line(const std::string& l) const {
        for (auto& x : lines)
            if (x == l) return true;
        return false;
    }
    bool has_line_containing(const std::string& l) const {
        for (auto& x : lines)
            if (x.find(l) != std::string::npos) return true;
        return false;
    }
    // Each line is prefixed with "  |" so that failure messages show the status output.
    std::string dump() const {
        std::string s;
        for (auto& x : lines)
            s += "  |" + x + "\n";
        return s;
    }
};

// A temporary folder for scripts, removed at the end.
struct TempDir {
    std::filesystem::path path;
    // mkdtemp replaces the Xs in the template and creates a folder of that name.
    TempDir() {
        char tmpl[] = "/tmp/cli_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // The text is written in binary mode so that LF, CR and CR LF endings reach the runner exactly
    // as the test gives them; the full path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        const auto p = path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

// Sets up the runner on the host and runs the script the way chalbrook does: choose, pre-process,
// open, then the start timer's handler. Returns the exit code (-1 when the run never ended).
inline int run_script(FakeHost& host, const std::string& script_path) {
    // The order is required: the tokenizer, the host and the runner are set up, and the directive
    // table is loaded, before a script is chosen. A std::exception thrown while choosing, opening
    // or starting returns the recorded exit code at once; otherwise run_script_guarded runs the
    // script.
    cli::init_script_tokenizer();
    cli::set_script_host(&host);
    cli::init_script_runner();
    cli::load_script_directives();
    try {
        cli::choose_and_open_script(script_path);
        cli::start_script();
    } catch (const std::exception&) {
        return host.exit_code;
    }
    cli::run_script_guarded();
    return host.exit_code;
}

} // namespace clitest
