// chalbrook's arguments that read like options, as script names: a name that goes on past an option's own
// form with an extension or a folder is a script's, run when it is there and refused when it is not; a
// name that is an option's own form and also names a file is refused. prog.cfg never runs in the place of
// a script that was named.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "e2e_helpers.h"
#include "tests/support/script_blanks.h"

namespace {

namespace fs = std::filesystem;

enum class Outcome {
    runs_the_script, // the file is the script
    runs_prog_cfg,   // the option, and the script of a run that names none
    not_recognised,  // 43: no option and no file
    both_readings,   // 43: the option and a file
};

struct Case {
    const char* name;
    std::string arg;
    Outcome present; // the file is there
    Outcome missing;
    std::string option = {}; // the option the refusal names
};

struct NamesFolder : e2e::ProgramFolder {
    NamesFolder() {
        copy_from_bin("libvkusbv1.so");
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n");
        write("prog.cfg", "a remark of prog.cfg\n");
    }
    e2e::RunResult run_with(const std::string& arg) const {
        return run({arg, "PORT=USB1", "INTERFACE=USBCORVEX"},
                   "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()), 60);
    }
};

class ChalbrookOptionNames : public ::testing::TestWithParam<Case> {};

TEST_P(ChalbrookOptionNames, AScriptNameIsNeverTakenForAnOption) {
    const Case& c = GetParam();
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "the file is there" : "no such file");
        NamesFolder dir;
        const std::string remark = "a remark of the script " + c.arg;
        if (there) {
            fs::create_directories((dir.path / c.arg).parent_path());
            dir.write(c.arg, remark + "\n");
        }
        const auto r = dir.run_with(c.arg);
        switch (there ? c.present : c.missing) {
        case Outcome::runs_the_script:
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(r.has_line("REM>" + remark)) << r.output;
            EXPECT_FALSE(r.has_text("of prog.cfg")) << r.output;
            break;
        case Outcome::runs_prog_cfg:
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(r.has_line("REM>a remark of prog.cfg")) << r.output;
            break;
        case Outcome::not_recognised:
            EXPECT_EQ(r.exit_code, 43) << r.output;
            EXPECT_TRUE(r.has_line("Error - Invalid command line parameter (" + c.arg + ").")) << r.output;
            EXPECT_FALSE(r.has_text("REM>")) << r.output;
            break;
        case Outcome::both_readings:
            EXPECT_EQ(r.exit_code, 43) << r.output;
            EXPECT_TRUE(r.has_line("Error - Invalid command line parameter (" + c.arg +
                                   "): it reads as the option " + c.option + " and names the file " + c.arg +
                                   "; write ./" + c.arg + " to run that file as the script."))
                << r.output;
            EXPECT_FALSE(r.has_text("REM>")) << r.output;
            break;
        }
    }
}

const auto S = Outcome::runs_the_script;
const auto P = Outcome::runs_prog_cfg;
const auto N = Outcome::not_recognised;
const auto B = Outcome::both_readings;

INSTANTIATE_TEST_SUITE_P(
    Table, ChalbrookOptionNames,
    ::testing::Values(
        // Names that go on past an option taken by its first characters: scripts.
        Case{"lpt1board", "lpt1board.cfg", S, N}, Case{"pci1board", "pci1board.cfg", S, N},
        Case{"usb1board", "usb1board.cfg", S, N}, Case{"showports_check", "showports-check.cfg", S, N},
        Case{"port_usb1", "port=usb1.cfg", S, N},
        Case{"interface_usbcorvex", "interface=usbcorvex.cfg", S, N},
        Case{"activatecommand_5", "activatecommand=5.cfg", S, N}, Case{"lpt1_folder", "lpt1/board.cfg", S, N},
        // An option's own form: the option, or neither reading when a file has its name.
        Case{"lpt1", "LPT1", B, P, "LPT1"}, Case{"usb2", "usb2", B, P, "USB2"},
        Case{"hideapp", "hideapp", B, P, "HIDEAPP"}, Case{"nosort", "nosort", B, P, "NOSORT"},
        Case{"noscan", "NOSCAN", B, P, "NOSCAN"}, Case{"v", "V", B, P, "V"}, Case{"digit", "1", B, P, "1"},
        // A name like no option.
        Case{"myboard", "myboard.cfg", S, N}),
    [](const auto& info) { return std::string(info.param.name); });

// The log's and the port list's names are trimmed of a blank pasted after them, as a name in a script is:
// the output went to a file whose name ends in the blank, and the visible file kept its old content.
TEST(ChalbrookOutputNames, ABlankAfterTheNameOfAnOutputIsNoPartOfIt) {
    for (const testsupport::ScriptBlank& blank :
         testsupport::script_blanks_named({"U+00A0", "U+2003", "U+3000", "A0 alone"})) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        NamesFolder dir;
        dir.write("s.cfg", "a remark of the script\n");
        dir.write("log.txt", "old\n");
        const auto logged =
            dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "/LOGFILE", "log.txt" + x},
                    "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60);
        EXPECT_EQ(logged.exit_code, 0) << logged.output;
        EXPECT_NE(dir.read("log.txt").find("REM>a remark of the script"), std::string::npos)
            << dir.read("log.txt");
        const auto listed = dir.run({"SHOWPORTS=pl.txt" + x}, "", 60);
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_TRUE(dir.exists("pl.txt")) << listed.output;
        for (const auto& e : fs::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string().find(x), std::string::npos) << e.path();
    }
}

} // namespace
