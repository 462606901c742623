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
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20)) << child.output;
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

} // namespace
