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

// Starts chalbrook in the folder with its output on a pipe.
Child start(const e2e::ProgramFolder& dir, const std::vector<std::string>& args) {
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

// Reads until the text has been seen or the pipe ends; a child that stays silent for a minute is killed.
bool read_until(Child& c, const std::string& text) {
    char buf[4096];
    while (c.output.find(text) == std::string::npos) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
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
int finish(Child& c) {
    read_until(c, "\x01never\x01");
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
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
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

TEST(ChalbrookAbort, SignalDuringStartUpEndsTheRunWithCodeOne) {
    // The pod's first reply comes a second late: the signal arrives while the link is being opened,
    // where no key is polled, and is acted on before the first script line.
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.write("scenario.ini", "[pod]\n[fault]\nkind = late_reply\nvalue = 1000000\ncount = 1\n");
    dir.write("s.cfg", "BM\n");
    Child c = start(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
    ASSERT_GT(c.pid, 0);
    if (read_until(c, "Command Line :")) kill(c.pid, SIGTERM);
    EXPECT_EQ(finish(c), 1) << c.output;
    EXPECT_NE(c.output.find("ERROR 1 during script!"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("CMD>BM"), std::string::npos) << c.output;
}

} // namespace
