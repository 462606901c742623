// Ctrl-C and a termination request act as the abort button: the run ends with code 1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_helpers.h"
#include "tests/support/alg_file.h"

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

// Once the run has ended (its last line written) its exit code stands: a Ctrl-C or a termination request
// that comes while the program shuts down neither changes the code nor kills the process. Each run gets
// the signal again and again until it is gone.
TEST(ChalbrookAbort, SignalsAfterTheRunHasEndedLeaveItsCode) {
    struct Case {
        const char* name;
        const char* script;
        const char* last_line;
        int code;
        int sig;
    };
    const Case cases[] = {
        {"Ctrl-C after a run that ends well", "CM DEMO_MB.12P\nBM\n", "All programming steps completed.\n", 0,
         SIGINT},
        {"SIGTERM after a run that ends well", "CM DEMO_MB.12P\nBM\n", "All programming steps completed.\n",
         0, SIGTERM},
        {"SIGHUP after a run that ends well", "CM DEMO_MB.12P\nBM\n", "All programming steps completed.\n", 0,
         SIGHUP},
        // PM without an object file ends with 5.
        {"Ctrl-C after a failed run", "CM DEMO_MB.12P\nPM\n", "ERROR 5 during script!\n", 5, SIGINT},
        {"SIGTERM after a failed run", "CM DEMO_MB.12P\nPM\n", "ERROR 5 during script!\n", 5, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::ProgramFolder dir;
        dir.copy_from_bin("libvkusbv1.so");
        dir.copy_from_bin("DEMO_MB.12P");
        dir.write("scenario.ini", "[pod]\n");
        dir.write("s.cfg", c.script);
        Child child = e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
        ASSERT_GT(child.pid, 0);
        if (read_until(child, c.last_line)) e2e::signal_until_ended(child, c.sig);
        EXPECT_EQ(finish(child), c.code) << child.output;
        EXPECT_EQ(child.output.find("ERROR 1 during script!"), std::string::npos) << child.output;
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

// In a window kept open after an error ("!"), a signal during PS ends the run once: the command stops
// there, and no second "ERROR 1 during script!" follows from the command going on. One that comes while
// the number is read back (the page select takes a second, no key is polled) is taken at PS's end, when
// the window's own timer is due too. A termination request then closes the window with the run's code.
TEST(ChalbrookAbort, ASignalEndsAKeptOpenWindowsRunOnce) {
    e2e::VirtualDisplay x;
    ASSERT_GE(x.number, 0) << "Xvfb did not start";
    struct Case {
        const char* name;
        std::vector<e2e::TimedSignal> signals;
    };
    const Case cases[] = {
        {"SIGTERM while the number is read back", {{1500, SIGTERM}}},
        {"Ctrl-C twice while it is written", {{300, SIGINT}, {50, SIGINT}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::ProgramFolder dir;
        dir.copy_from_bin("libvkusbv1.so");
        dir.copy_from_bin("DEMO_MB.12P");
        // Every command of the algorithm takes a second.
        dir.write("scenario.ini", "[pod]\n[algorithm]\nlatency_us = 1000000\n");
        dir.write("SN.SER", "04000C9000FF4100FF4200FF4300FF4400");
        dir.write("s.cfg", "CM DEMO_MB.12P\nCS SN.SER\nPS\n");
        Child child = e2e::start_chalbrook(
            dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "!", "/LOGFILE", "log.txt"}, x.number);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(wait_for_text(dir, "log.txt", "CMD>PS")) << dir.read("log.txt");
        for (const e2e::TimedSignal& s : c.signals) {
            usleep(static_cast<useconds_t>(s.delay_ms) * 1000);
            kill(child.pid, s.signal);
        }
        ASSERT_TRUE(wait_for_text(dir, "log.txt", "ERROR 1 during script!")) << dir.read("log.txt");
        // Longer than the write and the grace a cancel gives it.
        usleep(2500000);
        kill(child.pid, SIGTERM);
        EXPECT_EQ(finish(child, 20000), 1) << dir.read("log.txt");
        const std::string log = dir.read("log.txt");
        const std::size_t first = log.find("ERROR 1 during script!");
        EXPECT_EQ(log.find("ERROR 1 during script!", first + 1), std::string::npos) << log;
    }
}

struct ProgrammingAbortCase {
    const char* name;
    const char* algorithm; // DEMO_MB.12P (mailbox) or DEMO_TF.12P (table functions)
    const char* command;   // the script line
    int sig;               // 0: no signal, the algorithm's time-out of 2 s runs out
    // How long the algorithm takes for each programming command; 0: it never ends one.
    std::uint32_t latency_us = 0;
    int second = 0; // a second signal 50 ms after the first
};

constexpr std::uint32_t kWithinGrace = 1'000'000; // ends within the grace a cancel gives
// May end after it, as the signal comes (the table functions only: a mailbox algorithm this slow
// does not answer the sync that CM waits a second for).
constexpr std::uint32_t kPastGrace = 2'500'000;

void PrintTo(const ProgrammingAbortCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgrammingCommandAbort : public ::testing::TestWithParam<ProgrammingAbortCase> {};

// PS, PB and PW on an algorithm that is slow to end a programming command, or never ends it, end as every
// other command: a signal ends the run (after the grace a cancel gives the algorithm, on both algorithm
// kinds) with 1, not at the algorithm's time-out of a minute with 72, and a time-out ends it with 72;
// either way the command's line, the message and "ERROR nn during script!" are written, also when a
// second signal follows, and nothing after the command runs. Once PS has begun the number's write it
// may be in flash, whole or in part: the serial file is counted up in every case (a number skipped is
// harmless, one given to two boards is not). A number the algorithm writes within the grace is read back
// before the run ends.
TEST_P(ProgrammingCommandAbort, EndsAsEveryOtherCommand) {
    const ProgrammingAbortCase& c = GetParam();
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin(c.algorithm);
    const std::string timeout =
        c.sig ? "RUNNING_TIMEOUT_IN_SEC=00000060/\r\n" : "RUNNING_TIMEOUT_IN_SEC=00000002/\r\n";
    dir.write(c.algorithm, testsupport::patch_alg_file(dir.read(c.algorithm), [&](std::string& text) {
                  testsupport::insert_before_keyword(text, "USER=", timeout);
              }));
    dir.write("scenario.ini", "[pod]\nflash_file = " + (dir.path / "flash.bin").string() + "\n[algorithm]\n" +
                                  (c.latency_us ? "latency_us = " + std::to_string(c.latency_us) + "\n"
                                                : std::string("hang = 10 11\n")));
    const std::string serial = "04000C9000FF4100FF4200FF4300FF4400";
    dir.write("SN.SER", serial);
    dir.write("s.cfg",
              std::string("CM ") + c.algorithm + "\nCS SN.SER\nBM\n" + c.command + "\nBR C0000 C0001\n");
    Child child = e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
    ASSERT_GT(child.pid, 0);
    // PS ends its command line as it starts; PB and PW start right after the blank check's line. Each
    // waits for the algorithm soon after.
    const bool ps = std::string(c.command) == "PS";
    if (!read_until(child, ps ? "CMD>PS\n" : "Erased.\n")) {
        ADD_FAILURE() << "the run never reached the command:\n" << child.output;
        finish(child);
        return;
    }
    usleep(ps ? 300000 : 1500000);
    const auto t0 = std::chrono::steady_clock::now();
    if (c.sig) kill(child.pid, c.sig);
    if (c.second) {
        usleep(50000);
        kill(child.pid, c.second);
    }
    const int code = finish(child);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(code, c.sig ? 1 : 72) << child.output;
    // The signal's end or the algorithm's 2-s time-out, not the algorithm's minute.
    EXPECT_LT(took, e2e::kStopEndsWithinS) << child.output;
    EXPECT_NE(child.output.find(std::string("CMD>") + c.command), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(c.sig ? "ERROR 1 during script!\n" : "ERROR 72 during script!\n"),
              std::string::npos)
        << child.output;
    if (!c.sig) {
        EXPECT_NE(child.output.find("Error! Last command failed.\n"), std::string::npos) << child.output;
    } else if (ps || c.sig == SIGINT) {
        // The algorithm was given its grace (a termination request ends PB and PW at once).
        EXPECT_NE(child.output.find(" Canceling ... "), std::string::npos) << child.output;
    }
    // Ctrl-C is the abort button: the command says it was cancelled, and no programming error.
    if (c.sig == SIGINT) {
        EXPECT_NE(child.output.find("Canceled by user.\n"), std::string::npos) << child.output;
    }
    EXPECT_EQ(child.output.find("Error during last"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("CMD>BR"), std::string::npos) << child.output;
    if (!ps) {
        EXPECT_EQ(dir.read("SN.SER"), serial);
        return;
    }
    const std::string flash = dir.read("flash.bin");
    ASSERT_GE(flash.size(), 0x9004u);
    const std::string number = flash.substr(0x9000, 4);
    const bool success = child.output.find(" Canceling ...  Success.\n") != std::string::npos;
    EXPECT_EQ(dir.read("SN.SER"), "04000C9000FF4100FF4200FF4300FF4500") << child.output;
    EXPECT_TRUE(success ||
                child.output.find("Serial number ABCD may have been programmed: ") != std::string::npos)
        << child.output;
    if (success || c.latency_us == kWithinGrace) {
        EXPECT_TRUE(success) << child.output;
        EXPECT_EQ(number, "ABCD") << child.output;
    } else {
        // Stopped while it wrote (the simulated algorithm writes the number as it ends).
        EXPECT_EQ(number, std::string(4, '\xFF')) << child.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HangingAlgorithm, ProgrammingCommandAbort,
    ::testing::Values(
        ProgrammingAbortCase{"PS_SIGINT", "DEMO_MB.12P", "PS", SIGINT},
        ProgrammingAbortCase{"PS_SIGTERM", "DEMO_MB.12P", "PS", SIGTERM},
        ProgrammingAbortCase{"PS_SIGHUP", "DEMO_MB.12P", "PS", SIGHUP},
        ProgrammingAbortCase{"PS_time_out", "DEMO_MB.12P", "PS", 0},
        ProgrammingAbortCase{"PS_SIGINT_written", "DEMO_MB.12P", "PS", SIGINT, kWithinGrace},
        ProgrammingAbortCase{"PS_SIGTERM_written", "DEMO_MB.12P", "PS", SIGTERM, kWithinGrace},
        ProgrammingAbortCase{"PS_SIGINT_twice_written", "DEMO_MB.12P", "PS", SIGINT, kWithinGrace, SIGINT},
        ProgrammingAbortCase{"PS_SIGINT_SIGTERM_written", "DEMO_MB.12P", "PS", SIGINT, kWithinGrace, SIGTERM},
        ProgrammingAbortCase{"PS_SIGTERM_twice_written", "DEMO_MB.12P", "PS", SIGTERM, kWithinGrace, SIGTERM},
        ProgrammingAbortCase{"PS_SIGHUP_SIGINT_written", "DEMO_MB.12P", "PS", SIGHUP, kWithinGrace, SIGINT},
        ProgrammingAbortCase{"PS_TF_SIGINT", "DEMO_TF.12P", "PS", SIGINT},
        ProgrammingAbortCase{"PS_TF_SIGTERM", "DEMO_TF.12P", "PS", SIGTERM},
        ProgrammingAbortCase{"PS_TF_SIGHUP", "DEMO_TF.12P", "PS", SIGHUP},
        ProgrammingAbortCase{"PS_TF_time_out", "DEMO_TF.12P", "PS", 0},
        ProgrammingAbortCase{"PS_TF_SIGINT_written", "DEMO_TF.12P", "PS", SIGINT, kWithinGrace},
        ProgrammingAbortCase{"PS_TF_SIGTERM_twice_written", "DEMO_TF.12P", "PS", SIGTERM, kWithinGrace,
                             SIGTERM},
        ProgrammingAbortCase{"PS_TF_SIGINT_slow", "DEMO_TF.12P", "PS", SIGINT, kPastGrace},
        ProgrammingAbortCase{"PS_TF_SIGTERM_slow", "DEMO_TF.12P", "PS", SIGTERM, kPastGrace},
        ProgrammingAbortCase{"PS_TF_SIGHUP_slow", "DEMO_TF.12P", "PS", SIGHUP, kPastGrace},
        ProgrammingAbortCase{"PB_SIGINT", "DEMO_MB.12P", "PB C9000 11 22", SIGINT},
        ProgrammingAbortCase{"PB_SIGTERM", "DEMO_MB.12P", "PB C9000 11 22", SIGTERM},
        ProgrammingAbortCase{"PB_SIGHUP", "DEMO_MB.12P", "PB C9000 11 22", SIGHUP},
        ProgrammingAbortCase{"PB_time_out", "DEMO_MB.12P", "PB C9000 11 22", 0},
        ProgrammingAbortCase{"PW_SIGINT", "DEMO_TF.12P", "PW C9000 1122 3344", SIGINT},
        ProgrammingAbortCase{"PW_SIGTERM", "DEMO_TF.12P", "PW C9000 1122 3344", SIGTERM},
        ProgrammingAbortCase{"PW_SIGHUP", "DEMO_TF.12P", "PW C9000 1122 3344", SIGHUP},
        ProgrammingAbortCase{"PW_time_out", "DEMO_TF.12P", "PW C9000 1122 3344", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
