// chalbrook's status lines as the user gets them: whole lines on standard output and in the capture log,
// and on a terminal the open line drawn as it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "e2e_helpers.h"
#include "platform/serial_port.h"

namespace {

// The demo algorithm and image beside the program, and the simulated pod with the scenario's extra lines.
struct DemoFolder : e2e::ProgramFolder {
    explicit DemoFolder(const std::string& scenario_extra = "") {
        for (const char* f : {"libvkusbv1.so", "DEMO_MB.12P", "demo.s19"})
            copy_from_bin(f);
        write("scenario.ini", "[pod]\n" + scenario_extra);
    }
    std::vector<std::string> args(const std::string& script) const {
        write("s.cfg", script);
        return {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"};
    }
    std::string env() const { return "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()); }
    std::vector<std::string> log_lines(const std::string& name) const {
        std::vector<std::string> lines;
        std::istringstream in(read(name));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

// True when `block` stands in `lines` as consecutive whole lines.
bool has_block(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// What a terminal shows of a byte stream: a carriage return goes back to the row's start, the text after
// it overwrites; trailing blanks are not seen.
std::vector<std::string> terminal_screen(const std::string& stream) {
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (char c : stream) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (column < row.size())
                row[column] = c;
            else
                row.push_back(c);
            ++column;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    for (auto& r : rows)
        r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

const std::string kRecheck = "Error communicating to target processor - try a RESET.";

TEST(ChalbrookStatusLines, EveryLineIsWholeOnStandardOutputAndInTheLog) {
    const std::string sm_echo = "CMD>SM FC000 FC02F";
    const std::string ff16 = [] {
        std::string s;
        for (int i = 0; i < 16; ++i)
            s += "FF ";
        return s;
    }();
    struct Case {
        const char* name;
        std::string scenario;
        std::string script;
        std::vector<std::string> block; // consecutive lines, in the output and in the log
    };
    const std::vector<Case> cases = {
        {"SM writes every line from its address",
         "",
         "CM DEMO_MB.12P\nSM FC000 FC02F\n",
         {sm_echo, "000FC000 " + ff16, "000FC010 " + ff16, "000FC020 " + ff16}},
        // The algorithm answers the sync after each command wrongly: the re-check line comes after the
        // command's result, on a line of its own.
        {"the link re-check after a command's result",
         "[algorithm]\nsync_proof = 0x12345678\n",
         "CM DEMO_MB.12P\nSS demo.s19\n",
         {"Loading programming algorithm ... Done.", kRecheck}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoFolder dir(c.scenario);
        auto args = dir.args(c.script);
        args.insert(args.end(), {"/LOGFILE", "cap.log"});
        const auto r = dir.run(args, dir.env());
        EXPECT_TRUE(has_block(r.lines, c.block)) << r.output;
        const auto log = dir.log_lines("cap.log");
        EXPECT_TRUE(has_block(log, c.block)) << joined(log);
        // The message never shares a line with another text.
        for (const auto& l : r.lines) {
            if (l.find(kRecheck) != std::string::npos) {
                EXPECT_EQ(l, kRecheck);
            }
        }
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << "a pipe gets whole lines only";
    }
}

// Runs chalbrook with its standard output and error on a pseudo-terminal; returns all it wrote there.
std::string run_on_terminal(const DemoFolder& dir, const std::vector<std::string>& args) {
    platform::PseudoTerminal pty;
    std::string why;
    if (!pty.open(why)) return "pseudo-terminal: " + why;
    std::string cmd = "cd " + e2e::quote(dir.path.string()) + " && " + dir.private_env() + " " + dir.env() +
                      " timeout -s KILL 120 ./chalbrook";
    for (const auto& a : args)
        cmd += " " + e2e::quote(a);
    cmd += " >" + e2e::quote(pty.slave_path()) + " 2>&1";
    std::atomic<bool> done{false};
    std::string stream;
    // The terminal holds only so much: it is read while the program runs.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const bool last_round = done.load();
            pollfd p{pty.master_fd(), POLLIN, 0};
            while (poll(&p, 1, 50) > 0) {
                const ssize_t n = read(pty.master_fd(), buf, sizeof buf);
                if (n <= 0) break;
                stream.append(buf, static_cast<std::size_t>(n));
            }
            if (last_round) return;
        }
    });
    const int status = std::system(cmd.c_str());
    done = true;
    reader.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        stream += "\n[exit status " + std::to_string(status) + "]\n";
    return stream;
}

TEST(ChalbrookStatusLines, TerminalShowsTheOpenLineAsItChanges) {
    const std::string script = "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\n";
    DemoFolder piped, terminal;
    const auto r = piped.run(piped.args(script), piped.env());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string stream = run_on_terminal(terminal, terminal.args(script));

    // The script's echo shows before its command has run, the programming progress in several states
    // before its result ends the line.
    EXPECT_NE(stream.find("\rCMD>PM"), std::string::npos) << stream;
    std::size_t drawings = 0;
    for (std::size_t at = 0; (at = stream.find("\rProgramming Address $0", at)) != std::string::npos; ++at)
        ++drawings;
    EXPECT_GE(drawings, 2u) << stream;

    // What the terminal shows in the end is what the pipe got.
    std::vector<std::string> expected = r.lines;
    for (auto& l : expected)
        l.erase(l.find_last_not_of(' ') + 1);
    EXPECT_EQ(terminal_screen(stream), expected) << stream;
}

} // namespace
