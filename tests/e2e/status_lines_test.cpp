// chalbrook's status lines as the user gets them: whole lines on standard output and in the capture log.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_helpers.h"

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

} // namespace
