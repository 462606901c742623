// chalbrook through the fake USB kit library: a whole programming script on a kit pod.
#include <gtest/gtest.h>

#include "e2e_helpers.h"

namespace {

TEST(ChalbrookKit, ScriptProgramsAndVerifiesThroughTheUsbKit) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("libvkusbv1.so"); // lists no pod: the scenario's pod is the kit's
    dir.copy_from_bin("DEMO_MB.12P");
    dir.copy_from_bin("demo.s19");
    dir.write("scenario.ini", "[pod]\nkind = kit\nkit_ident = Velkor,USB-CX-12,KT0042\nbase_hz = 120000000\n"
                              "flash_file = " +
                                  (dir.path / "flash.bin").string() +
                                  "\nrecord_file = " + (dir.path / "record.txt").string() + "\n");
    dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 120);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(r.has_text("Module has been erased.")) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_EQ(
        e2e::run_tool(dir.path, "srec_cmp demo.s19 flash.bin -binary -offset 0xC0000 -crop -within demo.s19"),
        0);
    // The pod saw kit frames only, and nothing it would not accept.
    const std::string record = dir.read("record.txt");
    EXPECT_NE(record.find("violations 0"), std::string::npos) << record;
}

} // namespace
