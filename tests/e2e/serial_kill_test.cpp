// chalbrook killed (SIGKILL: a power cut, the OOM killer, a crash) at every step of PS, on a stand-alone
// programmer that the podsim program serves as a process of its own, so that the board's flash outlives
// chalbrook: the device kills chalbrook as each command from PS's first to the run's last reaches it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "e2e_helpers.h"
#include "podsim_program.h"

namespace {

using e2e::Podsim;
using e2e::SapFolder;

// The script's serial file: two bytes at $0FFF00, now 10 00.
constexpr const char* kFirst = "02000FFF00FF1000FF0000";
constexpr const char* kNext = "02000FFF00FF1000FF0100";
// The number's bytes in the flash file (the module from $0C0000).
constexpr std::size_t kNumberAt = 0xFFF00 - 0xC0000;

struct KillCase {
    const char* name;
    const char* algorithm;
    int when; // 0: as the command reaches the device, before it runs; 1: once it ran there
    // The sweep in parts run apart (a table-function PS takes a hundred commands, and a run half a second).
    int part = 0, parts = 1;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class SapSerialKill : public ::testing::TestWithParam<KillCase> {
protected:
    SapFolder dir;

    void SetUp() override {
        dir.copy_from_bin("DEMO_TF.12P");
        // Its process id is the shell's, which the program then replaces.
        dir.launcher = "sh -c 'echo $$ > chalbrook.pid && exec \"$0\" \"$@\"' ";
    }
    // A board fresh from the factory, the serial file at its first number, and the device's commands
    // logged afresh.
    std::string fresh(const std::string& fault) {
        for (const char* f : {"flash.bin", "commands.log", "chalbrook.pid"})
            std::filesystem::remove(dir.path / f);
        dir.write("x.ser", kFirst);
        return dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\nflash_file = flash.bin\n"
                                    "command_log = commands.log\nhost_pid_file = chalbrook.pid\n" +
                                        fault);
    }
    e2e::RunResult run(const Podsim& sim, bool ps) {
        dir.write("s.cfg", std::string("CM ") + GetParam().algorithm + "\nCS x.ser\n" + (ps ? "PS\n" : ""));
        return dir.run_on(sim, {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"}, 60);
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::istringstream in(dir.read("commands.log"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // The commands of a run of the script without PS and of one with it: PS's are the ones between the
    // lines both runs share at their start and at their end (the run's ending).
    std::pair<std::size_t, std::size_t> steps_of_ps() {
        std::vector<std::string> logs[2];
        for (const bool ps : {false, true}) {
            Podsim sim(fresh(""));
            EXPECT_TRUE(sim.ready()) << sim.output;
            const auto r = run(sim, ps);
            EXPECT_EQ(r.exit_code, 0) << r.output;
            sim.stop(SIGTERM);
            logs[ps] = commands();
        }
        const auto& without = logs[0];
        const auto& with = logs[1];
        std::size_t ending = 0;
        while (ending < without.size() &&
               without[without.size() - 1 - ending] == with[with.size() - 1 - ending])
            ++ending;
        return {without.size() - ending, with.size()};
    }
    std::vector<std::uint8_t> number_in_flash() const {
        const std::string flash = dir.read("flash.bin");
        if (flash.size() < kNumberAt + 2) return {};
        return {std::uint8_t(flash[kNumberAt]), std::uint8_t(flash[kNumberAt + 1])};
    }
    bool copies_beside() const {
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename().string().rfind(".halbrook-", 0) == 0) return true;
        return false;
    }
};

// A board whose flash may hold the number never leaves the serial file offering it to the next board,
// and no file is left beside it; the sweep meets the number whole in flash. The engine's own test kills
// PS at every step both ways on both algorithm kinds; here the mailbox kind both ways, the table
// functions once the command ran.
TEST_P(SapSerialKill, NoStepLeavesTheNumberInFlashAndInTheFile) {
    const KillCase& c = GetParam();
    const auto [first, end] = steps_of_ps();
    ASSERT_LT(first, end);
    const std::size_t per_part = (end - first + c.parts - 1) / c.parts;
    const std::size_t from = first + per_part * c.part, to = std::min(end, from + per_part);
    const std::vector<std::uint8_t> erased = {0xFF, 0xFF}, number = {0x10, 0x00};
    int with_number = 0;
    for (std::size_t k = from; k < to; ++k) {
        SCOPED_TRACE("killed at the device's command " + std::to_string(k));
        Podsim sim(fresh("[fault]\nkind = kill_host\ncommand = any\nskip = " + std::to_string(k) +
                         "\nvalue = " + std::to_string(GetParam().when) + "\n"));
        ASSERT_TRUE(sim.ready()) << sim.output;
        const auto r = run(sim, true);
        sim.stop(SIGTERM);
        // timeout's code for a program that SIGKILL ended.
        ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.output;
        EXPECT_FALSE(r.has_line("All programming steps completed.")) << r.output;
        const std::vector<std::uint8_t> flash = number_in_flash();
        ASSERT_EQ(flash.size(), 2u);
        const std::string ser = dir.read("x.ser");
        EXPECT_TRUE(ser == kFirst || ser == kNext) << ser;
        if (flash != erased) {
            EXPECT_EQ(ser, kNext) << "the number in flash, and the file offers it to the next board\n"
                                  << r.output;
        }
        if (flash == number) ++with_number;
        EXPECT_FALSE(copies_beside());
    }
    // The last part ends with the run's ending, after the number's write.
    if (c.part == c.parts - 1) {
        EXPECT_GT(with_number, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SapSerialKill,
                         ::testing::Values(KillCase{"mailbox_before", "DEMO_MB.12P", 0},
                                           KillCase{"mailbox_once_ran", "DEMO_MB.12P", 1},
                                           KillCase{"table_functions_once_ran_1", "DEMO_TF.12P", 1, 0, 3},
                                           KillCase{"table_functions_once_ran_2", "DEMO_TF.12P", 1, 1, 3},
                                           KillCase{"table_functions_once_ran_3", "DEMO_TF.12P", 1, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
