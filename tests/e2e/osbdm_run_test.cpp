// chalbrook against the fake OSBDM/OSJTAG library: the whole programming script on an HCS12 board whose
// memory is reached through the board's own calls.
#include <gtest/gtest.h>

#include "e2e_helpers.h"

namespace {

// A folder holding the fake OSBDM library, both HCS12 algorithm files and the demo image, ready
// before any run.
struct OsbdmFolder : e2e::ProgramFolder {
    explicit OsbdmFolder(const std::string& scenario_extra = "") {
        copy_from_bin("libzuzuvovu1.so");
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("DEMO_TF.12P");
        copy_from_bin("demo.s19");
        // The scenario keeps its flash and record files inside the folder; scenario_extra lands
        // after them, still in the [pod] section.
        write("scenario.ini", "[pod]\nkind = osbdm\nflash_file = " + (path / "flash.bin").string() +
                                  "\nrecord_file = " + (path / "record.txt").string() + "\n" +
                                  scenario_extra);
    }
    // Each call rewrites s.cfg, so only the latest script is on disk; extra arguments follow the
    // port and interface.
    e2e::RunResult run_script(const std::string& script, std::vector<std::string> extra = {}) const {
        write("s.cfg", script);
        std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()), 120, false);
    }
};

TEST(ChalbrookOsbdm, ScriptProgramsAndVerifiesThroughTheBoard) {
    // Each algorithm file gets a fresh folder, so one run's flash image cannot pass the other's
    // checks.
    for (const char* alg : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        SCOPED_TRACE(alg);
        OsbdmFolder dir;
        const auto r = dir.run_script(std::string("CM ") + alg + "\nSS demo.s19\nEM\nPM\nVM\n");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
        EXPECT_TRUE(r.has_text("Module has been erased.")) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        // flash.bin is read as a raw image placed at 0xC0000 and compared only over the addresses
        // demo.s19 covers; 0 means they match.
        EXPECT_EQ(e2e::run_tool(dir.path,
                                "srec_cmp demo.s19 flash.bin -binary -offset 0xC0000 -crop -within demo.s19"),
                  0);
        // The fake library's record must show no violations over the whole run.
        EXPECT_NE(dir.read("record.txt").find("violations 0\n"), std::string::npos) << dir.read("record.txt");
    }
}

TEST(ChalbrookOsbdm, BoardOfAnotherArchitectureIsRefusedWithoutABox) {
    OsbdmFolder dir("osbdm_version = 10 03 28 02 01 00 00 00\n");
    const auto r = dir.run_script("CM DEMO_MB.12P\nEM\n", {"/DEBUGTIMEOUTS"});
    EXPECT_EQ(r.exit_code, 32) << r.output;
    EXPECT_TRUE(r.has_text("Error - The OSBDM/OSJTAG is the wrong debug architecture(S08-Embedded)."))
        << r.output;
    EXPECT_TRUE(r.has_line("Answer: OK")) << r.output; // the policy answered the box
    // Once the architecture is refused, the EM line is never reached.
    EXPECT_FALSE(r.has_text("Module has been erased.")) << r.output;
}

} // namespace
