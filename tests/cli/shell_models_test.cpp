// The window-free models chalbrook runs on: single-instance guard, start-up order, main window's start
// timer and abort button, status window creation and destruction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_host.h"
#include "platform/ini_file.h"
#include "platform/program_folder.h"
#include "shell/ini_access.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/startup.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "tests/support/unreadable.h"

namespace {

struct RuntimeDir {
    clitest::TempDir dir;
    RuntimeDir() { setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1); }
    ~RuntimeDir() {
        shell::CloseInstanceMarker();
        unsetenv("XDG_RUNTIME_DIR");
    }
};

// Asks in a child process (a lock held by this process is not seen by itself through flock).
bool other_process_sees_instance(const std::string& program) {
    const pid_t pid = fork();
    if (pid == 0) {
        shell::init_instance_guard();
        _exit(shell::OtherInstanceRunning(program) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(InstanceGuard, SecondStartOfTheSameFileIsRefused) {
    RuntimeDir rd;
    shell::init_instance_guard();
    EXPECT_FALSE(shell::OtherInstanceRunning("/opt/a/chalbrook"));
    EXPECT_TRUE(other_process_sees_instance("/opt/a/chalbrook"));
    // Another copy of the program in another folder runs side by side.
    EXPECT_FALSE(other_process_sees_instance("/opt/b/chalbrook"));
    // The marker names hold the folder and a hash of the full path; case matters on Linux.
    EXPECT_NE(shell::instance_marker_path("/opt/a/chalbrook", ".lock"),
              shell::instance_marker_path("/opt/A/chalbrook", ".lock"));
    EXPECT_EQ(shell::instance_marker_path("/opt/a/chalbrook", ".lock").rfind(rd.dir.path.string(), 0), 0u);
    shell::CloseInstanceMarker();
    EXPECT_FALSE(other_process_sees_instance("/opt/a/chalbrook"));
}

// Whatever stands in the marker's place (a folder, a link to /dev/zero, a FIFO, another user's file),
// the guard is not taken and the start is refused, saying why; it used to run as the first instance
// beside one already running. The thing in the marker's place stays what it was.
TEST(InstanceGuard, AMarkerThatCannotBeTakenRefusesTheStart) {
    struct Case {
        const char* name;
        void (*make)(const std::string& lock);
        std::string why;
        bool other_user; // the marker belongs to root and the start runs as nobody
    };
    std::vector<Case> cases = {
        {"folder", [](const std::string& l) { ASSERT_EQ(::mkdir(l.c_str(), 0700), 0); }, "Is a directory",
         false},
        {"link to /dev/zero", [](const std::string& l) { ASSERT_EQ(::symlink("/dev/zero", l.c_str()), 0); },
         "a symbolic link stands in its place", false},
        {"fifo", [](const std::string& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); },
         "it is not a regular file", false},
    };
    // Only root can leave a file of its own where another user's marker goes.
    if (testsupport::running_as_root())
        cases.push_back({"another user's file",
                         [](const std::string& l) {
                             std::ofstream(l) << "x";
                             ASSERT_EQ(::chmod(l.c_str(), 0666), 0); // open to anyone, and still not theirs
                         },
                         "it belongs to another user", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeDir rd;
        // The marker's name as the user who starts the program sees it (the name holds the user id).
        std::string lock = shell::instance_marker_path("/opt/a/chalbrook", ".lock");
        if (c.other_user) {
            const std::string mine = "halbrook-" + std::to_string(::getuid()) + "-";
            lock.replace(lock.rfind(mine), mine.size(),
                         "halbrook-" + std::to_string(testsupport::kNobody) + "-");
            ASSERT_EQ(::chown(rd.dir.path.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        }
        c.make(lock);
        struct stat before {};
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        auto refused = [&] {
            shell::init_instance_guard();
            const bool held = shell::OtherInstanceRunning("/opt/a/chalbrook");
            const bool kept = shell::instance_guard.lock_fd >= 0;
            const std::string text = shell::instance_refusal_text("chalbrook");
            shell::CloseInstanceMarker();
            return held && !kept &&
                   text == "chalbrook cannot take its single-instance marker " + lock + ": " + c.why + ".";
        };
        if (c.other_user) {
            EXPECT_TRUE(testsupport::run_unprivileged(refused));
        } else {
            EXPECT_TRUE(refused()) << shell::instance_refusal_text("chalbrook");
        }
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(InstanceGuard, ActivateReachesTheFirstInstance) {
    RuntimeDir rd;
    shell::init_instance_guard();
    ASSERT_FALSE(shell::OtherInstanceRunning("/opt/a/chalbrook"));
    EXPECT_FALSE(shell::poll_activate_request());
    EXPECT_TRUE(shell::send_activate_to_first_instance("/opt/a/chalbrook"));
    EXPECT_TRUE(shell::poll_activate_request());
    EXPECT_FALSE(shell::poll_activate_request());
    EXPECT_FALSE(shell::send_activate_to_first_instance("/opt/b/chalbrook"));
    shell::CloseInstanceMarker();
    EXPECT_FALSE(shell::send_activate_to_first_instance("/opt/a/chalbrook"));
}

// The sender of "activate" in a child that must end within seconds: whether it said it sent it (2: it
// did not end in time).
int activate_sent_within_seconds(const std::string& program) {
    const pid_t pid = fork();
    if (pid == 0) {
        ::alarm(5);
        _exit(shell::send_activate_to_first_instance(program) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// A second start sends "activate" only to a first instance of the same user, and never waits for one:
// where the marker's folder is shared (the temporary folder when $XDG_RUNTIME_DIR is missing), another
// user's socket at its name got the request, and one that took no more connections held the second start
// for ever. Run as root, with nobody's socket.
TEST(InstanceGuard, ActivateGoesOnlyToTheUsersOwnFirstInstanceAndNeverWaits) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a socket of another user";
    RuntimeDir rd;
    ASSERT_EQ(::chmod(rd.dir.path.c_str(), 01777), 0);
    const std::string program = "/opt/a/chalbrook";
    const std::string socket_path = shell::instance_marker_path(program, ".sock");
    int ready[2], go[2], got[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(got), 0);
    // Nobody's listener: it takes one connection into its queue, then accepts when told and passes on
    // what it was sent, until none came for two seconds.
    const pid_t other = fork();
    if (other == 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
        const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgid(testsupport::kNobody) != 0 || ::setuid(testsupport::kNobody) != 0 ||
            ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 0) != 0)
            _exit(1);
        char c = 0;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        std::string text;
        for (pollfd p{l, POLLIN, 0}; ::poll(&p, 1, 2000) > 0;) {
            const int s = ::accept(l, nullptr, nullptr);
            char buf[16];
            for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;)
                text.append(buf, static_cast<std::size_t>(n));
            ::close(s);
        }
        _exit(write(got[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(got[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Its queue filled: the request is not sent, and the start goes on.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        queued.push_back(s);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    }
    EXPECT_EQ(activate_sent_within_seconds(program), 0);
    for (int s : queued)
        ::close(s);
    // Taking connections: nothing is sent to it.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(activate_sent_within_seconds(program), 0);
    std::string text;
    char buf[64];
    for (ssize_t n; (n = read(got[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(text.find("activate"), std::string::npos) << text;
    int status = 0;
    waitpid(other, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], got[0]})
        close(fd);
}

std::vector<std::string> order;
TEST(Startup, ModulesShutDownInReverseOrder) {
    order.clear();
    shell::run_module_inits({{"a", [] { order.push_back("init a"); }, [] { order.push_back("down a"); }},
                             {"b", [] { order.push_back("init b"); }, nullptr},
                             {"c", [] { order.push_back("init c"); }, [] { order.push_back("down c"); }}});
    EXPECT_EQ(shell::modules_initialised(), 3u);
    shell::run_module_shutdowns();
    EXPECT_EQ(order, (std::vector<std::string>{"init a", "init b", "init c", "down c", "down a"}));
    EXPECT_EQ(shell::modules_initialised(), 0u);
}

TEST(Startup, HideAppScan) {
    struct {
        std::vector<std::string> args;
        bool hide;
    } cases[] = {{{"s.cfg"}, false},
                 {{"hideapp"}, true},
                 {{"HIDEAPP", "?"}, false},
                 {{"HIDEAPPX"}, false},
                 {{"?", "HideApp"}, false}};
    for (auto& c : cases)
        EXPECT_EQ(shell::scan_hide_application(c.args), c.hide);
}

class ModelTest : public ::testing::Test {
protected:
    clitest::TempDir home;
    void SetUp() override {
        platform::set_program_folder(home.path.string());
        shell::init_program_state(shell::ProgramKind::chalbrook);
        shell::init_status();
        shell::init_main_window_model();
        shell::init_status_window_model();
    }
    void TearDown() override {
        shell::shutdown_status();
        platform::set_program_folder("");
    }
};

int ticks = 0;
TEST_F(ModelTest, StartTimerFiresOnceAndNotWhileTerminating) {
    ticks = 0;
    shell::main_window_create(true);
    shell::set_timer1_handler([] { ++ticks; });
    shell::timer1_tick(); // not enabled yet: nothing runs before the program arms it
    EXPECT_EQ(ticks, 0);
    shell::enable_timer1();
    EXPECT_TRUE(shell::main_window.timer1_enabled);
    shell::timer1_tick();
    EXPECT_FALSE(shell::main_window.timer1_enabled);
    shell::program_state.program_terminating = true;
    shell::enable_timer1();
    shell::timer1_tick();
    EXPECT_EQ(ticks, 1);
}

TEST_F(ModelTest, AbortButtonFirstClickAbortsSecondQuits) {
    shell::main_window_create(false);
    shell::program_state.pending_exit_code = 0;
    shell::abort_button_click();
    EXPECT_TRUE(shell::program_state.key_available);
    EXPECT_EQ(shell::program_state.last_key, 27);
    EXPECT_EQ(shell::program_state.pending_exit_code, 1);
    EXPECT_EQ(shell::main_window.button_caption, "Quit");
    EXPECT_TRUE(shell::main_window.user_abort);
    EXPECT_THROW(shell::abort_button_click(), shell::ExitingApplication)
        << "second click must end the program";
    EXPECT_EQ(shell::program_state.exit_code, 1);
}

TEST_F(ModelTest, ClosingDuringARunCountsAsAbort) {
    struct {
        bool keep_open_state;
        int pending;
        int exit;
    } cases[] = {{false, 0, 1}, {true, 0, 0}, {true, 18, 18}};
    for (auto& c : cases) {
        shell::init_program_state(shell::ProgramKind::chalbrook);
        shell::init_main_window_model();
        shell::program_state.pending_exit_code = c.pending;
        if (c.keep_open_state) shell::abort_button_to_quit();
        EXPECT_THROW(shell::main_window_close_request(), shell::CommandException);
        EXPECT_EQ(shell::program_state.exit_code, c.exit);
    }
}

std::vector<std::string> steps;
TEST_F(ModelTest, StatusWindowCreationAndDestruction) {
    RuntimeDir rd;
    shell::init_instance_guard();
    ASSERT_FALSE(shell::OtherInstanceRunning("/opt/a/chalbrook"));
    steps.clear();
    shell::PUT_INI_STRING(shell::program_state.desktop_file_name, "SETTINGS", "DEFAULT_SOURCE_PATH",
                          "/src/x");
    shell::set_status_window_hooks(
        {[] { steps.push_back("directives"); }, [] { steps.push_back("free tables"); },
         [] {
             steps.push_back(std::string("shutdown, output ") + (shell::output_suppressed() ? "off" : "on"));
         }});
    shell::status_window_create();
    EXPECT_TRUE(other_process_sees_instance("/opt/a/chalbrook"));
    EXPECT_EQ(shell::program_state.working_directory, "/src/x");
    EXPECT_EQ(shell::status_window.status_bar_text, "Running programming script ...");
    EXPECT_EQ(shell::status_window.poll_interval_ms, 0);
    shell::program_state.working_directory = "/src/y";
    const std::string log = (home.path / "cap.log").string();
    ASSERT_TRUE(shell::open_capture_log(log));
    shell::status_window_destroy();
    EXPECT_EQ(steps, (std::vector<std::string>{"directives", "free tables", "shutdown, output off"}));
    EXPECT_FALSE(other_process_sees_instance("/opt/a/chalbrook")); // the marker was closed
    EXPECT_FALSE(shell::capture_log_open());
    EXPECT_EQ(
        shell::GET_INI_STRING(shell::program_state.desktop_file_name, "SETTINGS", "DEFAULT_SOURCE_PATH", ""),
        "/src/y");
    shell::status_window_destroy(); // a second destruction does nothing
    EXPECT_EQ(steps.size(), 3u);
    shell::set_output_suppressed(false);
}

TEST_F(ModelTest, KeysTypedInChalbrooksWindow) {
    struct {
        const char* name;
        bool status_window, ending, busy;
        char key;
        bool cancel, stored, beeps;
    } cases[] = {
        {"ESC during a command cancels it", true, false, true, 27, true, true, false},
        {"ESC between commands is only the last key", true, false, false, 27, false, true, false},
        {"a letter during a command is the last key", true, false, true, 'y', false, true, false},
        {"no status window: beep", false, false, true, 27, false, false, true},
        {"program ending: beep", true, true, true, 27, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_program_state(shell::ProgramKind::chalbrook);
        shell::init_status_window_model();
        if (c.status_window) shell::status_window_create();
        shell::program_state.application_terminate_requested = c.ending;
        shell::program_state.command_busy = c.busy;
        int bells = 0;
        struct Bells : shell::StatusSink {
            int* n;
            explicit Bells(int* b) : n(b) {}
            void line_completed(const std::string&) override {}
            void bell() override { ++*n; }
        } sink(&bells);
        shell::add_status_sink(&sink);
        char key = c.key;
        shell::chalbrook_forward_key(key);
        shell::remove_status_sink(&sink);
        EXPECT_EQ(shell::program_state.key_available, c.cancel);
        EXPECT_EQ(shell::program_state.abort_requested, c.cancel);
        EXPECT_EQ(shell::program_state.last_key, c.stored ? c.key : 0);
        EXPECT_EQ(key, c.beeps ? c.key : 0); // a key that went to the box is consumed
        EXPECT_EQ(bells, c.beeps ? 1 : 0);
    }
}

TEST_F(ModelTest, StatusBarReadyText) {
    shell::set_status_bar_text("  ready ");
    EXPECT_EQ(shell::status_window.status_bar_text, "Ready");
    shell::set_status_bar_text("");
    EXPECT_EQ(shell::status_window.status_bar_text, "Ready");
    shell::set_status_bar_text("Executing command (ESC to Abort)...");
    EXPECT_EQ(shell::status_window.status_bar_text, "Executing command (ESC to Abort)...");
}

} // namespace
