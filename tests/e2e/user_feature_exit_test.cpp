// chalbrook's exit codes of the user commands and the feature and run commands, through the real
// binary against the simulated pod library.
#include <gtest/gtest.h>

#include <cstdint>

#include "e2e_helpers.h"
#include "tests/support/alg_file.h"

namespace {

// Both demo algorithms; DEMO_MB.12P with a user command U1 of one parameter (10..FF) in place of its
// own, and a one-second time-out.
struct Folder : e2e::ProgramFolder {
    explicit Folder(const std::string& scenario_extra) {
        copy_from_bin("libvkusbv1.so");
        copy_from_bin("DEMO_TF.12P");
        copy_from_bin("DEMO_MB.12P");
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n" + scenario_extra);
        std::string user = "USER=U1 One parameter";
        user.resize(27, ' ');
        user += "1Count     /00000010/000000FF/One typed parameter\r\n";
        write("DEMO_MB.12P", testsupport::patch_alg_file(read("DEMO_MB.12P"), [&](std::string& text) {
                  testsupport::replace_keyword_line(text, "USER=", user);
                  testsupport::replace_alg_text(text, "RUNNING_TIMEOUT_IN_SEC=00000010/",
                                                "RUNNING_TIMEOUT_IN_SEC=00000001/");
              }));
    }
    e2e::RunResult run_script(const std::string& script) const {
        write("s.cfg", script);
        return run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                   "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()), 120);
    }
};

// The pod goes away at the BDM GO after `skip` others (CM with DEMO_TF.12P sends two).
std::string unplug_at_go(int skip) {
    return "[fault]\nkind = unplug\nmatch = 08\nskip = " + std::to_string(skip) + "\ncount = 0\n";
}

TEST(ChalbrookUserAndFeature, ExitCodes) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string script;
        int code;
        std::string text;
    };
    const std::string cm = "CM DEMO_MB.12P\n";
    // The running algorithm offers PF; RT and DF come with table functions.
    const std::string tf = "CM DEMO_TF.12P\n";
    const std::vector<Case> cases = {
        {"user command done", "", cm + "U1 FF\n", 0, "Done."},
        {"parameter above its bound", "", cm + "U1 100\n", 30,
         "User parameter 1 is not in the range 00000010 to 000000FF."},
        {"parameter missing", "", cm + "U1\n", 39, "Error converting hexadecimal command number"},
        {"part reports an error", "[algorithm]\nfail = 19\n", cm + "U1 20\n", 31,
         "Error reported from part."},
        {"user command hangs", "[algorithm]\nhang = 19\n", cm + "U1 20\n", 72,
         "Error! User Command Timed Out"},
        {"feature name missing", "", tf + "DF\n", 80, "Error - Feature Name not specified."},
        {"feature unknown", "", cm + "PF NOSUCH C8000\n", 81, "Error - Feature Not Found."},
        {"feature past the module", "", cm + "PF DATESTR FFFFC\n", 19,
         "Start address does not point into module."},
        {"feature programmed", "", cm + "PF DATESTR C8000\n" + tf + "DF DATESTR\n", 0, " ... Verified."},
        {"feature shown", "", tf + "DF DATESTR\n", 0, "     OFFSET    DATA"},
        {"run the application", "", tf + "RT\nPM\n", 5, "Reloading programming algorithm ... done."},
        // RT runs its steps with the output off: an ending inside them still says what ended the run.
        {"pod gone as the application starts", unplug_at_go(2), tf + "RT\n", 45, "Link lost on USB1"},
        {"pod gone while the algorithm reloads", unplug_at_go(3), tf + "RT\n", 45, "Link lost on USB1"},
        {"show source does nothing", "", cm + "SA\n", 0, "All programming steps completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir(c.scenario);
        const auto r = dir.run_script(c.script);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_text(c.text)) << r.output;
        if (c.code != 0) {
            EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        }
    }
}

} // namespace
