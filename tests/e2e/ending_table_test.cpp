// chalbrook's side of the endings both programs share (tests/support/ending_cases.h): a SIGTERM, SIGHUP,
// Ctrl-C or a pulled pod in the middle of PS, EM, PM and UR leaves the serial file, the flash and the lines
// that halbrook's close box, ESC and lost link leave (tests/qt/ending_table_test.cpp), and ends the run with
// 1 or 45.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "e2e_helpers.h"
#include "tests/support/alg_file.h"
#include "tests/support/ending_cases.h"

namespace {

using endings::Case;
using endings::Command;
using endings::Ending;

constexpr std::uint32_t kFlashStart = 0xC0000;

std::string script(const Case& c) {
    switch (c.command) {
    case Command::ps:
        return "CM KEEP.12P\nCS SN.SER\nPS\n";
    case Command::em:
        return "CM KEEP.12P\nEM\n";
    case Command::pm:
        return "CM KEEP.12P\nSS demo.s19\nPM\n";
    case Command::ur:
        return "CM KEEP.12P\nUR C0000 FFFFF up.s19\n";
    case Command::cm: // the stop comes before EM
        return "CM KEEP.12P\nEM\n";
    }
    return {};
}

// Reads a file of the folder until it holds the text; false after a minute.
bool wait_for_text(const e2e::ProgramFolder& dir, const std::string& name, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (dir.read(name).find(text) != std::string::npos) return true;
        usleep(100000);
    }
    return false;
}

class ChalbrookEnding : public ::testing::TestWithParam<Case> {};

TEST_P(ChalbrookEnding, LeavesWhatHalbrookLeaves) {
    const Case& c = GetParam();
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin("demo.s19");
    dir.copy_from_bin(c.algorithm);
    dir.write("KEEP.12P", testsupport::patch_alg_file(dir.read(c.algorithm), [&](std::string& text) {
                  testsupport::insert_before_keyword(text, "USER=", c.keywords);
              }));
    dir.write("scenario.ini", "[pod]\nflash_file = " + (dir.path / "flash.bin").string() + "\n" + c.scenario);
    dir.write("SN.SER", endings::kSerial);
    dir.write("s.cfg", script(c));
    e2e::Child child =
        e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "/LOGFILE", "log.txt"});
    ASSERT_GT(child.pid, 0);
    std::chrono::steady_clock::time_point signalled{};
    if (c.ending != Ending::link_lost) {
        // The log gets the open line as it is written; the routine starts right after it.
        const bool reached = wait_for_text(dir, "log.txt", c.wait_for);
        EXPECT_TRUE(reached) << dir.read("log.txt");
        if (reached) {
            usleep(static_cast<useconds_t>(c.signal_delay_ms) * 1000);
            kill(child.pid, c.ending == Ending::close    ? SIGTERM
                            : c.ending == Ending::hangup ? SIGHUP
                                                         : SIGINT);
            signalled = std::chrono::steady_clock::now();
        }
    }
    const int code = e2e::finish(child);
    // The stop ended the run, not the algorithm's minute of time-out.
    if (signalled != std::chrono::steady_clock::time_point{}) {
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(e2e::kStopEndsWithinS))
            << child.output;
    }
    EXPECT_EQ(code, c.ending == Ending::link_lost ? 45 : 1) << child.output;
    const std::vector<std::string> lines = endings::lines_as_shown(child.output);
    for (const std::string& l : endings::missing_lines(lines, c, "SN.SER"))
        ADD_FAILURE() << "not shown: " << l << "\n" << child.output;
    const std::string ending_line =
        c.ending == Ending::link_lost ? "ERROR 45 during script!" : "ERROR 1 during script!";
    EXPECT_TRUE(!lines.empty() && lines.back() == ending_line) << child.output;
    // The log holds the same lines.
    const std::vector<std::string> logged = endings::lines_as_shown(dir.read("log.txt"));
    for (const std::string& l : endings::missing_lines(logged, c, "SN.SER"))
        ADD_FAILURE() << "not logged: " << l << "\n" << dir.read("log.txt");
    if (c.command == Command::ps) {
        EXPECT_EQ(dir.read("SN.SER"), c.serial_after) << child.output;
    }
    const std::string flash = dir.read("flash.bin");
    for (const endings::FlashBytes& f : c.flash) {
        ASSERT_GE(flash.size(), f.address - kFlashStart + f.bytes.size());
        const std::string held = flash.substr(f.address - kFlashStart, f.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(held.begin(), held.end()), f.bytes)
            << "at $" << std::hex << f.address << "\n"
            << child.output;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, ChalbrookEnding, ::testing::ValuesIn(endings::cases()),
                         [](const auto& info) { return info.param.name; });

// The waits below the engine, chalbrook's side (halbrook's: tests/qt/ending_table_test.cpp, both on the
// fake clock: tests/engine_prog/stops_test.cpp, tests/link/test_stops.cpp): the target's reset and power
// waits, the pod's late reply, a stand-alone programmer silent over UDP, and the power-down on the way
// out. Each signal ends the run with 1, "Canceled by user." and its ERROR line within the cancel's
// grace, never as a lost link; what the old waits took: 11 to 60 s.
struct WaitCase {
    const char* name;
    const char* pod;    // the [pod] section's lines ("": no pod)
    const char* faults; // the sections after it
    const char* script;
    std::vector<std::string> args; // after the script's name
    const char* after;             // the text the signals come after
    std::vector<e2e::TimedSignal> signals;
    const char* sent_last = nullptr; // the pod's last command (kit pods record theirs)
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class ChalbrookWaitStop : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ChalbrookWaitStop, EndsTheRunWithinTheGrace) {
    const WaitCase& c = GetParam();
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("DEMO_MB.12P");
    const std::string record =
        "record_file = " + (dir.path / "record.txt").string() + "\nrecord_commands = yes\n";
    dir.write("scenario.ini", *c.pod ? "[pod]\n" + std::string(c.pod) + record + c.faults : std::string());
    dir.write("s.cfg", c.script);
    std::vector<std::string> args = {"s.cfg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Child child = e2e::start_chalbrook(dir, args);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(e2e::signal_after(child, c.after, c.signals)) << child.output;
    const auto signalled = std::chrono::steady_clock::now();
    const int code = e2e::finish(child);
    // The grace and a loaded machine's slack; the waits run a minute or more uncut (the silent
    // programmer's exchanges end sooner, as a lost link, which the lines below refuse), and the fake-clock
    // tables hold the grace itself.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(e2e::kStopEndsWithinS))
        << child.output;
    EXPECT_EQ(code, 1) << child.output;
    const std::vector<std::string> lines = endings::lines_as_shown(child.output);
    ASSERT_GE(lines.size(), 2u) << child.output;
    EXPECT_EQ(lines[lines.size() - 2], "Canceled by user.") << child.output;
    EXPECT_EQ(lines.back(), "ERROR 1 during script!") << child.output;
    EXPECT_EQ(child.output.find("Link lost"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("CMD>PB"), std::string::npos) << child.output;
    if (c.sent_last) {
        const std::string record = dir.read("record.txt");
        EXPECT_NE(record.rfind(std::string("command ") + c.sent_last), std::string::npos) << record;
    }
}

const char* const kPod = "kind = ftdi\n";
const char* const kFxPod = "kind = kit\nkit_ident = Velkor,USB-CX-12 FX,KT0042\nbase_hz = 120000000\n"
                           "supplies_power = yes\n";
const char* const kLateQuery = "[fault]\nkind = late_reply\nmatch = 07 A2\ncount = 1\nvalue = 100000000\n";
const std::vector<std::string> kUsb1 = {"PORT=USB1", "INTERFACE=USBCORVEX"};
std::vector<std::string> reset_delay() {
    return {"PORT=USB1", "INTERFACE=USBCORVEX", "RESET_DELAY", "60000"};
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, ChalbrookWaitStop,
    ::testing::Values(
        WaitCase{"reset_wait_SIGINT",
                 kPod,
                 "",
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 reset_delay(),
                 "Command Line :",
                 {{1500, SIGINT}}},
        WaitCase{"reset_wait_SIGINT_twice",
                 kPod,
                 "",
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 reset_delay(),
                 "Command Line :",
                 {{1500, SIGINT}, {200, SIGINT}}},
        WaitCase{"reset_wait_SIGTERM",
                 kPod,
                 "",
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 reset_delay(),
                 "Command Line :",
                 {{1500, SIGTERM}}},
        WaitCase{"reset_wait_SIGHUP",
                 kPod,
                 "",
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 reset_delay(),
                 "Command Line :",
                 {{1500, SIGHUP}}},
        WaitCase{"late_query_SIGINT",
                 kPod,
                 kLateQuery,
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 kUsb1,
                 "Command Line :",
                 {{500, SIGINT}}},
        WaitCase{"late_query_SIGTERM",
                 kPod,
                 kLateQuery,
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 kUsb1,
                 "Command Line :",
                 {{500, SIGTERM}}},
        WaitCase{"power_up_wait_SIGTERM",
                 kFxPod,
                 "[target]\npower = pod\n",
                 ":PROVIDEPOWER 1\n:POWERUPDELAY 60000\nCM DEMO_MB.12P\n",
                 kUsb1,
                 "Flash Version",
                 {{1000, SIGTERM}},
                 "07 23"},
        // DE's own cancel; the power-down on the way out then does not wait its minute.
        WaitCase{
            "power_down_at_exit_SIGTERM",
            kFxPod,
            "[target]\npower = pod\n",
            ":PROVIDEPOWER 1\n:POWEROFFONEXIT 0\n:POWERUPDELAY 0\n:POWERDOWNDELAY 60000\nCM DEMO_MB.12P\n"
            "DE 20000\nPB C9000 55\n",
            kUsb1,
            "CMD>DE",
            {{300, SIGTERM}},
            "07 22"},
        // Nothing answers at this address.
        WaitCase{"silent_programmer_SIGINT",
                 "",
                 "",
                 "CM DEMO_MB.12P\nPB C9000 55\n",
                 {"PORT=127.0.0.77", "INTERFACE=VORTAN"},
                 "Command Line :",
                 {{1000, SIGINT}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The waits on the way out answer a signal: after a run that ended well or with an error, the supply's
// wait after the power-down (":POWEROFFONEXIT 0", its longest: a minute) ends at a SIGTERM, within the
// grace, and the run's own code stands. (It stayed the whole wait, then ended with the run's code; the
// fake-clock side, with a pod whose reply does not come: tests/link/test_stops.cpp.)
struct WayOutCase {
    const char* name;
    const char* script;
    const char* after; // the line the signal comes after
    int code;
};

class ChalbrookWayOut : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(ChalbrookWayOut, EndsAtASignalWithTheRunsCode) {
    const WayOutCase& c = GetParam();
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("DEMO_MB.12P");
    dir.write("scenario.ini", std::string("[pod]\n") + kFxPod + "[target]\npower = pod\n");
    dir.write("s.cfg", c.script);
    e2e::Child child = e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(e2e::signal_after(child, c.after, {{500, SIGTERM}})) << child.output;
    const auto signalled = std::chrono::steady_clock::now();
    const int code = e2e::finish(child);
    // Only time tells: the grace and a loaded machine's slack, well inside the minute the wait runs uncut.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(e2e::kStopEndsWithinS))
        << child.output;
    EXPECT_EQ(code, c.code) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChalbrookWayOut,
    ::testing::Values(
        WayOutCase{"after_success",
                   ":PROVIDEPOWER 1\n:POWEROFFONEXIT 0\n:POWERUPDELAY 0\n:POWERDOWNDELAY 60000\n"
                   "CM DEMO_MB.12P\nPB C9000 55\n",
                   "All programming steps completed.", 0},
        WayOutCase{"after_an_error",
                   ":PROVIDEPOWER 1\n:POWEROFFONEXIT 0\n:POWERUPDELAY 0\n:POWERDOWNDELAY 60000\n"
                   "CM DEMO_MB.12P\nPB 7000 55\n",
                   "ERROR 19 during script!", 19}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
