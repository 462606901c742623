// chalbrook against the podsim program serving stand-alone programmers over UDP on loopback addresses:
// discovery, a whole programming script, the faults of the wire, a locked device, a device that dies.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_helpers.h"
#include "podsim_program.h"
#include "podsim/bootloader.h"
#include "tools/fwimage/fwimage.h"

namespace {

using e2e::full_script;
using e2e::Podsim;
using e2e::SapFolder;

TEST(ChalbrookSap, DiscoveryListsTheDevicesSortedByAddressText) {
    SapFolder dir;
    const std::string scenario =
        dir.write("sim.ini", "[programmer]\naddress = 127.0.0.3\n"
                             "[programmer]\naddress = 127.0.0.12\nname = Second\n"
                             "[programmer]\naddress = 127.0.0.25\nkind = 2\nname = Trace\n");
    Podsim sim(scenario);
    ASSERT_TRUE(sim.ready()) << sim.output;
    const auto r = dir.run_on(sim, {"SHOWPORTS=ports.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string ports = dir.read("ports.txt");
    const auto a = ports.find("127.0.0.12"), b = ports.find("127.0.0.3"), t = ports.find("127.0.0.25");
    ASSERT_NE(a, std::string::npos) << ports;
    ASSERT_NE(b, std::string::npos) << ports;
    ASSERT_NE(t, std::string::npos) << ports;
    EXPECT_LT(a, b) << ports;
}

TEST(ChalbrookSap, ProgramsVerifiesAndUploadsOverUdp) {
    SapFolder dir;
    const std::string scenario = dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\nflash_file = " +
                                                          (dir.path / "flash.bin").string() + "\n");
    Podsim sim(scenario);
    ASSERT_TRUE(sim.ready()) << sim.output;
    const auto r = dir.program(sim, "127.0.0.2");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    ASSERT_TRUE(dir.exists("readback.s19"));
    EXPECT_TRUE(dir.same_as_image("readback.s19"));
    sim.stop(SIGTERM);
    EXPECT_TRUE(dir.same_as_image("flash.bin -binary -offset 0xC0000"));
}

// The same over a pseudo-terminal: COM1 is the podsim program's pty through the store.
TEST(ChalbrookSap, ProgramsVerifiesAndUploadsOverAPseudoTerminal) {
    SapFolder dir;
    const std::string scenario = dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\n");
    Podsim sim(scenario, true);
    ASSERT_TRUE(sim.ready()) << sim.output;
    ASSERT_FALSE(sim.pty_path().empty()) << sim.output;
    const auto r = dir.run_on_pty(sim, full_script);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(dir.same_as_image("readback.s19"));
}

// A locked device, dropped and late acknowledges, answers with wrong block numbers, a second sender
// and a flood: the run takes the device over (saying so first) and completes.
TEST(ChalbrookSap, FaultsOfTheWireAndALockedDevice) {
    SapFolder dir;
    const std::string scenario =
        dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\nlocked = yes\n"
                             "[fault]\nkind = drop_ack\ncommand = 7\nskip = 20\ncount = 3\n"
                             "[fault]\nkind = late_ack\nvalue = 100\nskip = 40\n"
                             "[fault]\nkind = wrong_block\nskip = 60\n"
                             "[fault]\nkind = second_sender\nskip = 80\n"
                             "[fault]\nkind = flood\nvalue = 300\nskip = 100\n");
    Podsim sim(scenario);
    ASSERT_TRUE(sim.ready()) << sim.output;
    const auto r = dir.program(sim, "127.0.0.2");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto taken = r.output.find("Taking control of the device at 127.0.0.2 from another user.");
    ASSERT_NE(taken, std::string::npos) << r.output;
    EXPECT_LT(taken, r.output.find("VORTAN detected")) << r.output;
    EXPECT_TRUE(dir.same_as_image("readback.s19"));
}

// The device dies in the middle of a command: the link recovery ends the run with 45, within the
// time-outs of the exchange (five attempts of five sends of 250 ms each, per command of the recovery).
// Only time tells that: the run ends once they have run out, about 12 s of waits and a second or two of
// processor time, which take under half a minute on two cores that four times as many runs share.
TEST(ChalbrookSap, ADeviceKilledMidCommandEndsWith45) {
    SapFolder dir;
    const std::string scenario = dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\n"
                                                      "[fault]\nkind = kill\ncommand = any\nskip = 150\n");
    Podsim sim(scenario);
    ASSERT_TRUE(sim.ready()) << sim.output;
    const auto start = std::chrono::steady_clock::now();
    const auto r = dir.program(sim, "127.0.0.2", 90);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(sim.ended());
    EXPECT_EQ(r.exit_code, 45) << r.output;
    EXPECT_LT(took, std::chrono::seconds(60)) << r.output;
    // One line says which port and what was lost, before the run ends.
    const auto reason = r.output.find("Link lost on ");
    ASSERT_NE(reason, std::string::npos) << r.output;
    EXPECT_TRUE(r.has_text("127.0.0.2")) << r.output;
    EXPECT_LT(reason, r.output.find("ERROR 45 during script!")) << r.output;
}
// The way out over either medium: the supply switched off at exit (":POWEROFFONEXIT 0") reaches the
// programmer as its last command, and the connection settings are written to the desktop file. Over a
// serial line the program's end closed the port before the way out: the power-down never reached the
// programmer, and its failure cut the way out short, the settings unwritten.
TEST(ChalbrookSap, TheWayOutSwitchesTheSupplyOffOverUdpAndASerialLine) {
    const std::string script = ":USEPRORELAY 1\n:PROVIDEPOWER 1\n:POWEROFFONEXIT 0\n:POWERUPDELAY 0\n"
                               ":POWERDOWNDELAY 100\nCM DEMO_MB.12P\nPB C9000 55\n";
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "UDP");
        SapFolder dir;
        const std::string scenario =
            dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\ncommand_log = " +
                                     (dir.path / "commands.txt").string() + "\n");
        Podsim sim(scenario, serial);
        ASSERT_TRUE(sim.ready()) << sim.output;
        dir.write("s.cfg", script);
        const auto r = serial ? dir.run_on_pty(sim, script)
                              : dir.run_on(sim, {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string commands = dir.read("commands.txt");
        const std::string last = "07 22\n";
        EXPECT_TRUE(commands.size() > last.size() &&
                    commands.compare(commands.size() - last.size(), last.size(), last) == 0)
            << commands.substr(commands.size() > 200 ? commands.size() - 200 : 0);
        EXPECT_NE(dir.read("CHalbrook.dsk").find("VORTANPRO_POWEROFFONEXIT=1"), std::string::npos)
            << dir.read("CHalbrook.dsk");
    }
}

// A port whose device never answers: a pseudo-terminal nobody serves (the port opens, nothing comes
// back) and an ethernet address with no programmer. Each run ends with the line that names the port and
// says nothing answered, before its own ending.
TEST(ChalbrookSap, APortThatNeverAnswersSaysSo) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    struct Case {
        const char* name;
        const char* port;
        int code;
        const char* ending;
    } cases[] = {
        {"serial programmer that never answers", "COM1", 45, "ERROR 45 during script!"},
        {"no programmer at the address", "127.0.0.9", 32, "Error - Port could not be opened ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SapFolder dir;
        std::filesystem::create_directories(dir.config / "halbrook");
        std::ofstream(dir.config / "halbrook" / "registry.ini")
            << "[Software\\Velkor Labs\\Serial Ports]\nCOM1=" << slave << "\n";
        dir.write("s.cfg", e2e::full_script);
        const auto r = dir.run({"s.cfg", std::string("PORT=") + c.port, "INTERFACE=VORTAN", "HIDEAPP"},
                               "HALBROOK_UDP_BROADCAST=127.255.255.255:9", 120);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        const auto reason = r.output.find("Link lost on ");
        ASSERT_NE(reason, std::string::npos) << r.output;
        const std::string line = r.output.substr(reason, r.output.find('\n', reason) - reason);
        EXPECT_NE(line.find(c.port), std::string::npos) << line;
        EXPECT_NE(line.find(": no answer from the device."), std::string::npos) << line;
        EXPECT_LT(reason, r.output.find(c.ending)) << r.output;
    }
    ::close(master);
}

// A programmer with older firmware than the image in the program folder: chalbrook updates it without a
// display, the device comes back with the new version and the script goes on; a write the device
// refuses fails the update, the retry question is answered No at once and nothing claims success. That
// write came after the main area's erase: the device has no main firmware left, and the run ends 45.
TEST(ChalbrookSap, FirmwareUpdateWithoutADisplay) {
    struct Case {
        const char* name;
        const char* fault;
        bool updated;
    };
    const Case cases[] = {
        {"updated", "", true},
        {"write refused", "[update_fault]\nkind = refuse_write\nskip = 2\ncount = 1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SapFolder dir;
        std::vector<std::uint8_t> image = podsim::firmware_header(4, 640);
        image.resize(3000, 0x5A);
        ASSERT_TRUE(fwimage::write_image((dir.path / "vortanproens.640").string(), {{0x400, image}},
                                         fwimage::Encoding::scrambled));
        const std::string scenario =
            dir.write("sim.ini", std::string("[programmer]\naddress = 127.0.0.2\nlocking = no\n") + c.fault);
        Podsim sim(scenario);
        ASSERT_TRUE(sim.ready()) << sim.output;
        const auto r = dir.program(sim, "127.0.0.2");
        EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
        EXPECT_TRUE(r.has_text("vortanproens.640, version 6.40")) << r.output;
        EXPECT_EQ(r.has_line("All steps completed successfully."), c.updated) << r.output;
        EXPECT_EQ(r.has_line("Firmware update successful."), c.updated) << r.output;
        if (!c.updated) {
            EXPECT_TRUE(r.has_line("Updating Main Firmware : ERROR!!!")) << r.output;
            EXPECT_TRUE(r.has_text("Firmware update failed. Retry?")) << r.output;
            EXPECT_TRUE(r.has_line("Answer: No")) << r.output;
        }
        if (!c.updated) {
            // The refused write came after the main area's erase: the device, reset and identified again,
            // has no main firmware, and the run ends with 45 instead of running the script on it.
            EXPECT_TRUE(r.has_line("The Velkor interface has no main firmware: it cannot program a target "
                                   "until its firmware is updated."))
                << r.output;
            EXPECT_FALSE(r.has_line("All programming steps completed.")) << r.output;
            EXPECT_EQ(r.exit_code, 45) << r.output;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
        EXPECT_TRUE(dir.same_as_image("readback.s19"));
    }
}

} // namespace
