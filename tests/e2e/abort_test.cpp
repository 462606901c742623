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

using e2e::Child;
using e2e::finish;
using e2e::read_until;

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
        Child c = e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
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
    return e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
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
    Child c = e2e::start_chalbrook(
        dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "!", "/LOGFILE", "log.txt"}, x.number);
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
