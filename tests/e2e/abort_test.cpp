// Ctrl-C and a termination request act as the abort button: the run ends with code 1.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_helpers.h"

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;
};

// Starts chalbrook in the folder with its output on a pipe; without a display unless one is given.
Child start(const e2e::ProgramFolder& dir, const std::vector<std::string>& args, int display = -1) {
    int fds[2];
    Child c;
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        if (display >= 0) setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.config.c_str(), 1);
        setenv("HALBROOK_PODSIM", (dir.path / "scenario.ini").c_str(), 1);
        std::vector<char*> argv;
        std::string prog = (dir.path / "chalbrook").string();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads until the text has been seen or the pipe ends; a child that stays silent that long is killed.
bool read_until(Child& c, const std::string& text, int silent_ms = 60000) {
    char buf[4096];
    while (c.output.find(text) == std::string::npos) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, silent_ms) <= 0) {
            kill(c.pid, SIGKILL);
            return false;
        }
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return false;
        c.output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the rest of the output and waits for the end; a child still there half a minute after its output
// ended is killed (and the run reported as not ended, -1).
int finish(Child& c, int silent_ms = 60000) {
    read_until(c, "\x01never\x01", silent_ms);
    close(c.out);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100000);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    return -1;
}

TEST(ChalbrookAbort, SignalsEndTheRunWithCodeOne) {
    // A hang-up (the terminal closed) is a termination request.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        e2e::ProgramFolder dir;
        dir.copy_from_bin("libvkusbv1.so");
        dir.copy_from_bin("DEMO_MB.12P");
        dir.write("scenario.ini", "[pod]\n");
        // DE polls the keys every millisecond; the long delay is never waited out.
        dir.write("s.cfg", "CM DEMO_MB.12P\nDE 600000\nBM\n");
        Child c = start(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
        ASSERT_GT(c.pid, 0);
        if (!read_until(c, "CMD>DE 600000\n")) {
            ADD_FAILURE() << "the run never reached DE:\n" << c.output;
            finish(c);
            continue;
        }
        kill(c.pid, sig);
        EXPECT_EQ(finish(c), 1) << c.output;
        EXPECT_NE(c.output.find("ERROR 1 during script!"), std::string::npos) << c.output;
        EXPECT_EQ(c.output.find("CMD>BM"), std::string::npos) << c.output;
    }
}

// A run of the script "BM" whose pod sends its first reply a second late: the start-up stays in the
// opening of the link for that second.
Child start_with_late_pod(const e2e::ProgramFolder& dir) {
    dir.copy_from_bin("libvkusbv1.so");
    dir.write("scenario.ini", "[pod]\n[fault]\nkind = late_reply\nvalue = 1000000\ncount = 1\n");
    dir.write("s.cfg", "BM\n");
    return start(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
}

TEST(ChalbrookAbort, SignalDuringStartUpEndsTheRunWithCodeOne) {
    // The pod's first reply comes a second late: the signal arrives while the link is being opened,
    // where no key is polled, and is acted on before the first script line.
    e2e::ProgramFolder dir;
    Child c = start_with_late_pod(dir);
    ASSERT_GT(c.pid, 0);
    if (read_until(c, "Command Line :")) kill(c.pid, SIGTERM);
    EXPECT_EQ(finish(c), 1) << c.output;
    EXPECT_NE(c.output.find("ERROR 1 during script!"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("CMD>BM"), std::string::npos) << c.output;
}

TEST(ChalbrookAbort, ClosedOutputDoesNotKillTheRun) {
    // The reader of the output goes away while the link is being opened (the pod answers a second
    // late): every later line meets a closed pipe, and the run still ends with its own code.
    e2e::ProgramFolder dir;
    Child c = start_with_late_pod(dir);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(read_until(c, "Command Line :")) << c.output;
    close(c.out);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600 && !(ended = waitpid(c.pid, &status, WNOHANG) == c.pid); ++i)
        usleep(100000);
    if (!ended) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        FAIL() << "the run did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 33); // BM is inactive without an algorithm
}

// Reads a file of the program folder until it holds the text; false after the time limit.
bool wait_for_text(const e2e::ProgramFolder& dir, const std::string& name, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (dir.read(name).find(text) != std::string::npos) return true;
        usleep(100000);
    }
    return false;
}

TEST(ChalbrookAbort, TerminationRequestClosesAKeptOpenWindowWithTheRunsCode) {
    e2e::VirtualDisplay x;
    ASSERT_GE(x.number, 0) << "Xvfb did not start";
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin("DEMO_MB.12P");
    dir.write("scenario.ini", "[pod]\n");
    // PM without an object file fails with 5; "!" keeps the window open with "Quit" after it.
    dir.write("s.cfg", "CM DEMO_MB.12P\nPM\n");
    Child c = start(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "!", "/LOGFILE", "log.txt"}, x.number);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(wait_for_text(dir, "log.txt", "ERROR 5 during script!")) << dir.read("log.txt");
    // The window is still there: the run is over, it waits for "Quit".
    usleep(300000);
    int status = 0;
    EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0) << "the window did not stay open";
    kill(c.pid, SIGTERM);
    EXPECT_EQ(finish(c, 20000), 5) << c.output << dir.read("log.txt");
    EXPECT_EQ(dir.read("log.txt").find("ERROR 1 during script!"), std::string::npos) << dir.read("log.txt");
}

} // namespace
