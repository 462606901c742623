// Fresh shell modules and an empty temporary program folder for every test.
#pragma once

#include "platform/clock.h"
#include "platform/program_folder.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/number_parser.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/text_vars.h"
#include "shell/timer.h"
#include "shell/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace shelltest {

// Records what the status model tells its views.
class RecordingSink : public shell::StatusSink {
public:
    // Every completed line in order, each bell and the total count of lines dropped from the
    // window; tests clear `completed` between cases.
    std::vector<std::string> completed;
    int bells = 0;
    std::size_t dropped = 0;
    void line_completed(const std::string& text) override { completed.push_back(text); }
    void lines_dropped(std::size_t count) override { dropped += count; }
    void bell() override { ++bells; }
};

// Binary mode returns the bytes unchanged, line ends included. A file that cannot be opened reads
// as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is truncated, so the text replaces any earlier content.
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ShellTest : public ::testing::Test {
protected:
    std::string dir; // the program folder
    platform::FakeClock clock{1'000'000, 1};
    shell::ScriptedDialogs dialogs;
    RecordingSink sink;

    void SetUp() override { start(shell::ProgramKind::halbrook); }

    // `ASSERT_NE` only returns from `start`, so a failed `mkdtemp` leaves the later setup calls
    // unrun. The program folder and clock are set before any `init_` call. The dialog
    // implementation and the recording sink are attached after every module is initialised.
    void start(shell::ProgramKind kind) {
        char tmpl[] = "/tmp/halbrook-shell-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir = made;
        platform::set_program_folder(dir);
        platform::set_clock(&clock);
        shell::init_trace();
        shell::init_timer();
        shell::init_program_state(kind);
        shell::init_status();
        shell::init_dialogs();
        shell::init_desktop();
        shell::init_number_parser();
        shell::init_text_variables();
        shell::set_dialog_impl(&dialogs);
        shell::add_status_sink(&sink);
    }

    // Shuts the modules down in the reverse order `start` set them up, then clears the folder and
    // clock. The `error_code` overload keeps `remove_all` from throwing during teardown.
    void TearDown() override {
        shell::shutdown_text_variables();
        shell::shutdown_number_parser();
        shell::shutdown_desktop();
        shell::shutdown_dialogs();
        shell::shutdown_status();
        shell::shutdown_program_state();
        shell::shutdown_timer();
        shell::shutdown_trace();
        platform::set_clock(nullptr);
        platform::set_program_folder("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Takes a copy of the window's lines at the moment of the call; later output does not change
    // the returned vector.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < shell::status_line_count(); ++i)
            out.push_back(shell::status_line(i));
        return out;
    }
};

} // namespace shelltest
