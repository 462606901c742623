// The whole halbrook program offscreen, for the tests of its windows: a program folder of its own, the
// simulated pod, scripted message boxes and the connection manager answered by the test (unless a test
// takes the real window), and a run that drives the program once its message loop runs.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/halbrook/halbrook_app.h"
#include "platform/clock.h"
#include "shell/dialogs.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status.h"
#include "tests/qt/halbrook_home.h"
#include "tests/qt/qt_test_app.h"

namespace qttest {

namespace fs = std::filesystem;
namespace sq = shell::qt;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> status_lines() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < shell::status_line_count(); ++i)
        out.push_back(shell::status_line(i));
    return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class HalbrookQt : public ::testing::Test {
protected:
    fs::path home;
    platform::FakeClock clock{1'000'000, 1};
    shell::ScriptedDialogs dialogs; // the first command (CM) asks for an algorithm file: cancelled
    std::vector<std::string> error_boxes;
    std::vector<std::string> failures; // checks made inside the event loop
    std::vector<std::string> seen;     // status lines while the program ran
    halbrook::EntryOptions options;
    qttest::AnsweringConnectionView connection_view;
    std::vector<std::string> arguments; // the command line after the program's name

    void SetUp() override {
        qttest::start_watchdog(120);
        app();
        home = qttest::make_halbrook_home("/tmp/halbrook-qt-XXXXXX", clock);
        options.start_timer_ms = 0;
        options.dialogs = &dialogs;
        options.error_box = [this](const QString& m) { error_boxes.push_back(m.toStdString()); };
        options.after_modules = qttest::bind_simulated_pod;
        options.connection_view = &connection_view;
    }

    void TearDown() override {
        qttest::stop_watchdog();
        qttest::drop_halbrook_home();
        if (!::getenv("HALBROOK_QT_KEEP")) fs::remove_all(home);
    }

    void check(bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    }

    // Runs the program; `drive` runs once the message loop runs and must end the program.
    int run(std::function<void()> drive) {
        clear_quit_request();
        options.on_loop_started = [this, drive] { when_started(drive); };
        // The start timer's tick handles pending events before its command: the steps wait until the
        // command itself has run, so they never run inside the tick before it.
        first_command_done = false;
        auto bind = options.after_modules;
        options.after_modules = [bind] {
            if (bind) bind();
            start_command = shell::main_window.timer1_handler;
            shell::set_timer1_handler([] {
                struct Done {
                    ~Done() { first_command_done = true; }
                } done;
                if (start_command) start_command();
            });
        };
        std::vector<std::string> argv = {(home / "halbrook").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int code = halbrook::program_main(argv, options);
        options.after_modules = bind;
        return code;
    }
    // A run that ended before its message loop ran (at start) leaves the application told to quit, which
    // would close the next run's first modal window at once; the application's own loop clears that.
    static void clear_quit_request() {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    static inline bool first_command_done = false;
    static inline void (*start_command)() = nullptr;

    // The start timer's tick (the first command) has run: then the steps run.
    void when_started(const std::function<void()>& drive) {
        if (!sq::windows.main) return; // the run ended before its steps ran (a later run's loop runs this)
        if (!first_command_done || shell::main_window.timer1_enabled || shell::program_state.command_busy) {
            QTimer::singleShot(0, [this, drive] { when_started(drive); });
            return;
        }
        {
            drive();
            seen = status_lines();
            // Should the steps not end the program, the test still ends.
            if (!shell::program_state.program_terminating) {
                failures.push_back("the program did not end");
                QApplication::exit(0);
            }
        }
    }

    std::string desktop() const { return read_file(home / "Halbrook.dsk"); }

    static void alt_x() {
        QApplication::setActiveWindow(sq::windows.main);
        QTest::keyClick(sq::windows.main, Qt::Key_X, Qt::AltModifier);
    }
};

// Runs the pick list's command the letters choose, as typed into its rows and ended with Return.
inline void pick(const char* letters) {
    sq::PickRows* rows = sq::windows.pick_list->rows();
    rows->setFocus();
    QTest::keyClicks(rows, letters);
    QTest::keyClick(rows, Qt::Key_Return);
}

// Acts on the modal window of that name once it is up (each runs its own loop).
inline void when_modal_named(const QString& name, std::function<void(QWidget*)> act) {
    when_modal(std::move(act), name);
}

// Acts on the real connection manager once it is up showing `notice`.
inline void when_manager_shows(const std::string& notice, std::function<void(QWidget*)> act) {
    when_modal_named("connectiondialog2", [notice, act](QWidget* w) {
        if (targetlink::connection_manager().error_label == notice)
            act(w);
        else
            when_manager_shows(notice, act);
    });
}

} // namespace qttest
