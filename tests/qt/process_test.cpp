// The halbrook program itself, as a process of its own (offscreen), in a program folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/instance_guard.h"

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class HalbrookProcess : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/halbrook-proc-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "halbrook", dir / "halbrook");
        for (const char* f : {"HLBVIDMD.DEF", "HLB800.DSK", "HLB1024.DSK", "HLB1280.DSK"})
            fs::copy_file(fs::path(HALBROOK_BIN_DIR) / f, dir / f);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program (no pod library beside it) and answers its exit code; a run that does not end
    // is stopped after a minute.
    int run() const {
        const std::string cmd = "cd " + quote(dir.string()) + " && env -u HALBROOK_HOME -u DISPLAY " +
                                "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + quote((dir / "run").string()) +
                                " XDG_CONFIG_HOME=" + quote(dir.string()) + " timeout 60 ./halbrook >" +
                                quote((dir / "out.txt").string()) + " 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Starts the program in the background (no pod library beside it) with its capture log in log.txt.
    pid_t start() const {
        const std::string cmd =
            "exec env -u HALBROOK_HOME -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" +
            quote((dir / "run").string()) + " XDG_CONFIG_HOME=" + quote(dir.string()) +
            " ./halbrook /LOGFILE log.txt >out.txt 2>&1";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Waits (a minute at most) until the start opened its log, which it does before the connection
    // manager shows; false when the program ended first.
    bool wait_for_log(pid_t pid, int& status) const {
        for (int i = 0; i < 600; ++i) {
            if (fs::exists(dir / "log.txt")) return true;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            ::poll(nullptr, 0, 100);
        }
        return false;
    }
    // Waits for the end (`tenths` of a second at most); a program still running is killed.
    static bool wait_for_end(pid_t pid, int& status, int tenths) {
        for (int i = 0; i < tenths; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return true;
            ::poll(nullptr, 0, 100);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
    }
};

// Without a pod the start shows the connection manager (its hint says what to check) and waits there
// for the user; the program does not vanish. The in-process tests answer the manager and see the hint
// and the settings written.
TEST_F(HalbrookProcess, WithoutAPodTheStartSaysSoAndWaits) {
    const pid_t pid = start();
    ASSERT_GE(pid, 0);
    int status = 0;
    const bool said = wait_for_log(pid, status);
    // The box stays up until answered: give it a moment to prove the program is still waiting.
    const bool ended = said && wait_for_end(pid, status, 2);
    EXPECT_TRUE(said) << read("log.txt") << read("out.txt");
    EXPECT_FALSE(ended) << "the start ended without waiting for the error box: " << read("out.txt");
}

// A logout (SIGTERM or SIGHUP) while the start-up's connection manager waits for the user closes it and
// ends the program in order, without a question: exit code 0 and the settings of every exit written.
TEST_F(HalbrookProcess, TerminationSignalsEndTheStartInOrder) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove(dir / "log.txt");
        fs::remove(dir / "Halbrook.dsk");
        const pid_t pid = start();
        ASSERT_GE(pid, 0);
        int status = 0;
        ASSERT_TRUE(wait_for_log(pid, status)) << read("out.txt");
        ::kill(pid, sig);
        ASSERT_TRUE(wait_for_end(pid, status, 300)) << "still running after the signal: " << read("out.txt");
        EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << read("out.txt");
        const std::string desk = read("Halbrook.dsk");
        EXPECT_NE(desk.find("[STARTUP]"), std::string::npos) << desk;
        EXPECT_NE(desk.find("DEFAULT_SOURCE_PATH"), std::string::npos) << desk;
    }
}

// A second start of the same program file makes no window, writes nothing and asks the first one
// (here: this test, holding the marker) to come to the front.
TEST_F(HalbrookProcess, SecondStartOfTheSameFileActivatesTheFirst) {
    shell::init_instance_guard();
    ASSERT_FALSE(shell::OtherInstanceRunning((dir / "halbrook").string()));
    EXPECT_EQ(run(), 0) << read("out.txt");
    EXPECT_FALSE(fs::exists(dir / "Halbrook.dsk")) << "the second instance started its windows";
    pollfd p{shell::instance_guard.listen_fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_TRUE(shell::poll_activate_request());
    shell::shutdown_instance_guard();
}

} // namespace
