// chalbrook's exit codes of the checksum commands VC, SC and VV, through the real binary and the
// simulated pod library.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_helpers.h"

namespace {

struct CrcFolder : e2e::ProgramFolder {
    CrcFolder(const std::string& scenario_extra) {
        copy_from_bin("libvkusbv1.so");
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("DEMO_TF.12P");
        copy_from_bin("demo.s19");
        // One record below the module.
        write("outside.s19", "S1040100AA50\n");
        // scenario_extra goes after the [pod] section, so a case can add its own sections, such as
        // an [algorithm] section with "fail = 50". The flash file lies inside this folder, so each
        // case starts from a flash of its own.
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n" + scenario_extra);
    }
    // Writes the script as s.cfg, replacing any earlier one, and passes the case's options after
    // the port and interface. HALBROOK_PODSIM, shell-quoted, points the run at this folder's
    // scenario.ini.
    e2e::RunResult run_script(const std::string& script, const std::vector<std::string>& extra = {}) const {
        write("s.cfg", script);
        std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()));
    }
};

// The module CRC that SC shows in a run's output ("" when it shows none).
std::string shown_crc(const e2e::RunResult& r) {
    std::smatch m;
    // Takes the four hex digits after "CRC-16=$". For example, "Device CRC-16 ... CRC-16=$1A2B"
    // gives "1A2B"; output with no such line gives "".
    return std::regex_search(r.output, m, std::regex("Device CRC-16 \\.\\.\\. CRC-16=\\$([0-9A-F]{4})"))
               ? m[1].str()
               : "";
}

TEST(ChalbrookCrc, ExitCodesOfVcScAndVv) {
    // Loads the algorithm, selects the object file, erases and programs, so a VC or VV after it
    // finds a programmed module.
    const std::string programmed = "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\n";
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> options;
        std::string scenario;
        int exit_code;
        const char* line; // a line of the output
    } cases[] = {
        {"VC without an object file",
         "CM DEMO_MB.12P\nVC\n",
         {},
         "",
         5,
         "Error - S record file is not selected."},
        {"VC with sorting off",
         "CM DEMO_MB.12P\nSS demo.s19\nVC\n",
         {"NOSORT"},
         "",
         52,
         "Sorting must be enabled to verify checksum."},
        {"VC with no byte in the module",
         "CM DEMO_MB.12P\nSS outside.s19\nVC\n",
         {},
         "",
         50,
         "Error - no valid data in range of module."},
        {"VC on an erased module", "CM DEMO_MB.12P\nSS demo.s19\nEM\nVC\n", {}, "", 51, nullptr},
        {"SC the algorithm cannot compute",
         "CM DEMO_MB.12P\nSC\n",
         {},
         "[algorithm]\nfail = 50\n",
         60,
         "Calculating Device CRC-16 ... "},
        {"VV with another value", programmed + "VV 0\n", {}, "", 61, nullptr},
        {"VV above 16 bits", "CM DEMO_MB.12P\nVV 10000\n", {}, "", 39, nullptr},
        {"VC and SC, running algorithm", programmed + "VC\nSC\n", {}, "", 0, nullptr},
        {"VC and SC, table functions", "CM DEMO_TF.12P\nSS demo.s19\nEM\nPM\nVC\nSC\n", {}, "", 0, nullptr},
    };
    // Holds SC's shown CRC from the two succeeding cases. Whether the script names DEMO_TF decides
    // which of the two gets it.
    std::string crc_mb, crc_tf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no case sees the flash that an earlier case wrote.
        CrcFolder dir(c.scenario);
        const auto r = dir.run_script(c.script, c.options);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        if (c.line) {
            EXPECT_TRUE(r.has_text(c.line)) << r.output;
        }
        // Codes 51, 61, 60 and 0 each bring a fixed output line, checked here on top of the case's
        // own line.
        if (c.exit_code == 51) {
            EXPECT_TRUE(r.has_text("CRC-16 Error in block. (File = $")) << r.output;
        }
        if (c.exit_code == 61) {
            EXPECT_TRUE(r.has_text("Error! CRC-16 does not match.")) << r.output;
        }
        if (c.exit_code == 60) {
            EXPECT_TRUE(r.has_text("Error calculating CRC-16!")) << r.output;
        }
        if (c.exit_code == 0) {
            EXPECT_TRUE(r.has_text("Checksum Verification Successful.")) << r.output;
            (c.script.find("DEMO_TF") != std::string::npos ? crc_tf : crc_mb) = shown_crc(r);
        }
    }
    // Both kinds show the same module CRC for the same flash, and VV with it succeeds.
    ASSERT_EQ(crc_mb.size(), 4u);
    // The size check above stops the test when SC showed nothing, before an empty value is
    // compared or passed to VV.
    EXPECT_EQ(crc_mb, crc_tf);
    CrcFolder dir("");
    // A fresh folder programmed with the same demo gives the same flash, so VV with the CRC that
    // SC showed must succeed.
    const auto r = dir.run_script(programmed + "VV " + crc_mb + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_text("Success! (Device CRC-16 = $" + crc_mb + ")")) << r.output;
}

} // namespace
