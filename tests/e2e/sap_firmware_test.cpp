// chalbrook updates a stand-alone programmer's firmware served by the podsim program, over UDP and over a
// pseudo-terminal: a main-family image through the flash path (the next run finds nothing newer), a
// second-family image with its kernels through the kernel path, damaged images that change nothing on
// the device, and a device in its bootloader whose firmware is corrupted.
#include <gtest/gtest.h>

#include "e2e_helpers.h"
#include "podsim/bootloader.h"
#include "podsim/sap_device.h"
#include "podsim_program.h"
#include "tools/fwimage/fwimage.h"

namespace {

using e2e::Podsim;
using e2e::SapFolder;

enum class Medium { udp, pty };

const std::string kScript = "CM DEMO_MB.12P\n";

// A main firmware from 0x400 with the header that gives the device its version; kernels likewise, their
// header naming no region.
std::vector<fwimage::Segment> firmware_image(std::uint16_t version,
                                             std::uint8_t region = podsim::kSapFirmwareRegion,
                                             std::size_t size = 3000) {
    std::vector<std::uint8_t> bytes = podsim::firmware_header(region, version);
    bytes.resize(size);
    for (std::size_t i = 7; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 11 + version);
    return {{0x400, bytes}};
}
std::vector<fwimage::Segment> kernel_image(std::uint16_t version, std::size_t size = 3000) {
    return firmware_image(version, podsim::kSapKernelRegion, size);
}

bool write_image(const SapFolder& dir, const std::string& name,
                 const std::vector<fwimage::Segment>& segments) {
    return fwimage::write_image((dir.path / name).string(), segments, fwimage::Encoding::scrambled);
}

class SapFirmware : public ::testing::TestWithParam<Medium> {
protected:
    SapFolder dir;
    std::unique_ptr<Podsim> sim;

    void serve(const std::string& programmer) {
        sim =
            std::make_unique<Podsim>(dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\n" + programmer),
                                     GetParam() == Medium::pty);
        ASSERT_TRUE(sim->ready()) << sim->output;
        if (GetParam() == Medium::pty) {
            ASSERT_FALSE(sim->pty_path().empty()) << sim->output;
        }
    }
    e2e::RunResult run() {
        if (GetParam() == Medium::pty) return dir.run_on_pty(*sim, kScript);
        dir.write("s.cfg", kScript);
        return dir.run_on(*sim, {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"});
    }
    void image(const std::string& name, const std::vector<fwimage::Segment>& segments) {
        ASSERT_TRUE(write_image(dir, name, segments));
    }
    std::string file(const std::string& name) const { return (dir.path / name).string(); }
};

// The main family's image through the flash path (a device that does not lock its blocks); the device
// then runs it, and the next run finds nothing newer to update.
TEST_P(SapFirmware, FlashPathUpdateAndTheNextRunFindsNothingNewer) {
    serve("locking = no\n");
    image("vortanproens.640", firmware_image(640));
    auto r = run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update from " + file("vortanproens.640") + ", version 6.40."))
        << r.output;
    EXPECT_TRUE(r.has_line("Programming Checksum/Length ... ")) << r.output;
    EXPECT_FALSE(r.has_text("Looking for kernel file")) << r.output;
    EXPECT_TRUE(r.has_line("All steps completed successfully.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;

    r = run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.40")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
}

// The second family's image with the kernel images beside it, on a device whose firmware takes new
// kernels: the kernels, then the main firmware through its segment table.
TEST_P(SapFirmware, KernelPathUpdate) {
    serve("firmware = 8.15\n");
    image("vortanproen2.900", firmware_image(900));
    image("prokernelen2.001", kernel_image(101));
    image("prokernelen2.002", kernel_image(102));
    auto r = run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update from " + file("vortanproen2.900") + ", version 9.00."))
        << r.output;
    EXPECT_TRUE(r.has_line("Looking for kernel file: " + file("prokernelen2.002"))) << r.output;
    EXPECT_TRUE(r.has_line("Looking for kernel file: " + file("prokernelen2.001"))) << r.output;
    EXPECT_TRUE(r.has_line("Transmitting firmware to target ... ")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;

    r = run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 9.00")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update")) << r.output;
}

// An empty, random, cut or checksum-damaged image is refused before anything is erased: every run finds
// the device at its old version and working, and the script goes on.
TEST_P(SapFirmware, DamagedImagesChangeNothingOnTheDevice) {
    serve("locking = no\n");
    for (const fwimage::Damage damage : fwimage::every_damage()) {
        SCOPED_TRACE(fwimage::damage_name(damage));
        ASSERT_TRUE(fwimage::write_damaged_image(file("vortanproens.640"), firmware_image(640),
                                                 fwimage::Encoding::scrambled, damage));
        const auto r = run();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
        EXPECT_TRUE(r.has_text("Refused firmware image " + file("vortanproens.640") + ": ")) << r.output;
        EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
        EXPECT_FALSE(r.has_text("Erasing")) << r.output;
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    }
}

// An image whose header names another version than its file name offers is refused before the first
// erase: the device keeps its firmware, the script runs on it, and the next run does the same.
TEST_P(SapFirmware, AnImageOfAnotherVersionChangesNothingOnTheDevice) {
    serve("locking = no\n");
    image("vortanproens.640", firmware_image(620));
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto r = run();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
        EXPECT_TRUE(
            r.has_line("Refused firmware image " + file("vortanproens.640") +
                       ": it carries version 6.20 in its firmware header, not 6.40 as its file name offers."))
            << r.output;
        EXPECT_FALSE(r.has_text("Erasing")) << r.output;
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    }
}

// A write that the device takes wrong leaves it without main firmware (it reports 0.00 after its
// restart): the run ends with 45 instead of going on to the target; the next run updates the device.
TEST_P(SapFirmware, AFailedUpdateThatLeavesNoMainFirmwareEndsWith45) {
    serve("locking = no\n[update_fault]\nkind = corrupt_write\nskip = 3\ncount = 1\n");
    image("vortanproens.640", firmware_image(640));
    auto r = run();
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
    EXPECT_TRUE(r.has_line("Error: the device did not start the new firmware.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_TRUE(r.has_line("The Velkor interface cannot be used after its failed firmware update."))
        << r.output;
    EXPECT_FALSE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;

    r = run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
}

// A device in its bootloader (hardware kind 13) whose firmware is corrupted gets the message and no
// update; one whose firmware is valid gets neither the message nor a refusal. Its bootloader reports the
// version of its application region (6.30 on the podsim program's region pod).
TEST_P(SapFirmware, CorruptedFirmwareInTheBootloaderIsReported) {
    for (const bool valid : {false, true}) {
        SCOPED_TRACE(valid);
        serve(std::string("kind = 13\nfirmware_valid = ") + (valid ? "yes" : "no") + "\n");
        const auto r = run();
        EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
        EXPECT_EQ(
            r.has_line("Error - firmware is invalid or corrupted. Please contact Velkor for assistance."),
            !valid)
            << r.output;
        if (!valid) {
            EXPECT_NE(r.exit_code, 0) << r.output;
        }
        sim.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SapFirmware, ::testing::Values(Medium::udp, Medium::pty),
                         [](const auto& info) { return info.param == Medium::udp ? "Udp" : "Pty"; });

// One fault in the primary kernel's update leaves a locking device (8.15) on its intermediate kernel,
// which reports its own version: 1.02, or 9.00, the version the main firmware is offered at. It has no
// main firmware: the run ends with 45, not with a script run on a programmer that cannot program. The
// next run finishes the update whatever version that kernel reports, and the run after finds the main
// firmware 9.00 and updates nothing.
struct KernelFaultCase {
    const char* name;
    std::uint16_t intermediate; // the version in the .002 kernel's header
    const char* fault;          // the device's [update_fault]
    const char* line;           // the update's line for it
};

void PrintTo(const KernelFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SapKernelFault : public ::testing::TestWithParam<KernelFaultCase> {};

TEST_P(SapKernelFault, ADeviceLeftOnItsIntermediateKernelEnds45AndTheNextRunFinishesIt) {
    const KernelFaultCase& c = GetParam();
    SapFolder dir;
    Podsim sim(dir.write("sim.ini", std::string("[programmer]\naddress = 127.0.0.2\nfirmware = 8.15\n") +
                                        "[update_fault]\n" + c.fault + "count = 1\n"));
    ASSERT_TRUE(sim.ready()) << sim.output;
    ASSERT_TRUE(write_image(dir, "vortanproen2.900", firmware_image(900)));
    // One write each (the main kernel's, then its record, come before the primary kernel's).
    ASSERT_TRUE(write_image(dir, "prokernelen2.002", kernel_image(c.intermediate, 200)));
    ASSERT_TRUE(write_image(dir, "prokernelen2.001", kernel_image(101, 200)));
    dir.write("s.cfg", kScript);
    const std::vector<std::string> args = {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"};
    // The name identification gives the device goes by its version's major number.
    const std::string left_at =
        std::string(" detected - Flash Version ") + (c.intermediate == 900 ? "9.00" : "1.02") + "\n";

    auto r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 8.15")) << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_TRUE(r.has_line("The Velkor interface cannot be used after its failed firmware update."))
        << r.output;
    EXPECT_FALSE(r.has_text("CMD>")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;

    r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_text(left_at)) << r.output;
    EXPECT_TRUE(
        r.has_line("Firmware update from " + (dir.path / "vortanproen2.900").string() + ", version 9.00."))
        << r.output;
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;

    r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 9.00")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update")) << r.output;
    EXPECT_FALSE(r.has_text("no main firmware")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

constexpr const char* kCorrupt = "kind = corrupt_write\nskip = 2\n";  // the primary kernel's write
constexpr const char* kNoErase = "kind = refuse_erase\nskip = 8\n";   // after the main kernel's 8
constexpr const char* kNoUnlock = "kind = refuse_unlock\nskip = 1\n"; // after the main kernel's one
constexpr const char* kCrcLine = "Failed on verifying the CRC of the primary image";
constexpr const char* kEraseLine = "Failed Erasing Primary Plus Kernel.";
constexpr const char* kUnlockLine = "Unable to unlock Primary Plus Kernel firmware block.";

INSTANTIATE_TEST_SUITE_P(Faults, SapKernelFault,
                         ::testing::Values(KernelFaultCase{"corrupt_write_102", 102, kCorrupt, kCrcLine},
                                           KernelFaultCase{"refuse_erase_102", 102, kNoErase, kEraseLine},
                                           KernelFaultCase{"refuse_unlock_102", 102, kNoUnlock, kUnlockLine},
                                           KernelFaultCase{"corrupt_write_900", 900, kCorrupt, kCrcLine},
                                           KernelFaultCase{"refuse_erase_900", 900, kNoErase, kEraseLine},
                                           KernelFaultCase{"refuse_unlock_900", 900, kNoUnlock, kUnlockLine}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal in the middle of the update's erase, where each block takes the device 300 ms: the erase and
// write sequence is not cut, which would leave the device without firmware. The update runs to its end,
// the cancel is noted, and the run ends with 1 after the update's result: "Firmware update
// successful.", "Canceled by user.", "ERROR 1 during script!", and no script line. A second Ctrl-C, a
// termination request and a hang-up act as the first Ctrl-C. The next run finds the new version.
struct CancelCase {
    const char* name;
    int sig;
    int count;
    bool kernel_path;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class SapFirmwareCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(SapFirmwareCancel, ASignalInTheWriteSequenceLetsTheUpdateEndFirst) {
    const CancelCase& c = GetParam();
    SapFolder dir;
    Podsim sim(dir.write("sim.ini", std::string("[programmer]\naddress = 127.0.0.2\nblock_erase_ms = 300\n") +
                                        (c.kernel_path ? "firmware = 8.15\n" : "locking = no\n")));
    ASSERT_TRUE(sim.ready()) << sim.output;
    const auto image = [&](const std::string& name, const std::vector<fwimage::Segment>& segments) {
        ASSERT_TRUE(write_image(dir, name, segments));
    };
    if (c.kernel_path) {
        image("vortanproen2.900", firmware_image(900));
        image("prokernelen2.001", kernel_image(101));
        image("prokernelen2.002", kernel_image(102));
    } else {
        image("vortanproens.640", firmware_image(640));
    }
    dir.write("s.cfg", kScript);
    const std::vector<std::string> args = {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"};
    ::setenv("HALBROOK_UDP_BROADCAST", ("127.255.255.255:" + std::to_string(sim.port)).c_str(), 1);
    e2e::Child child = e2e::start_chalbrook(dir, args);
    ASSERT_GT(child.pid, 0);
    const std::string erase = c.kernel_path ? "Erasing main kernel firmware block...  \n"
                                            : "Erasing MCU Firmware \"update\" block ... \n";
    if (!e2e::read_until(child, erase)) {
        ADD_FAILURE() << "the update never reached its erase:\n" << child.output;
        e2e::finish(child);
        return;
    }
    // Apart, so that the second signal is not merged with the first one.
    for (int i = 0; i < c.count; ++i) {
        if (i) usleep(200000);
        kill(child.pid, c.sig);
    }
    EXPECT_EQ(e2e::finish(child), 1) << child.output;
    const std::string& out = child.output;
    EXPECT_NE(out.find("\nCancel noted: the update runs to its end first", out.find(erase)),
              std::string::npos)
        << out;
    const std::string ending = "All steps completed successfully.\nFirmware update successful.\nCanceled by "
                               "user.\nERROR 1 during script!\n";
    EXPECT_TRUE(out.size() >= ending.size() &&
                out.compare(out.size() - ending.size(), ending.size(), ending) == 0)
        << out;
    EXPECT_EQ(out.find("CMD>"), std::string::npos) << out;

    const auto r = dir.run_on(sim, args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(
        r.has_line(std::string("VORTAN detected - Flash Version ") + (c.kernel_path ? "9.00" : "6.40")))
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, SapFirmwareCancel,
                         ::testing::Values(CancelCase{"SIGINT", SIGINT, 1, false},
                                           CancelCase{"SIGINT_twice", SIGINT, 2, false},
                                           CancelCase{"SIGTERM", SIGTERM, 1, false},
                                           CancelCase{"SIGHUP", SIGHUP, 1, false},
                                           CancelCase{"SIGTERM_kernel_path", SIGTERM, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure once the update has erased a block of the device's main area leaves it without main
// firmware: the device is reset and identified again, which finds none (0.00), and the run ends with 45
// after the line that says so instead of running its script. The next run updates the device.
struct MainAreaCase {
    const char* name;
    bool kernel_path;
    const char* fault; // the device's [update_fault]
    const char* line;  // the update's line for it
};

void PrintTo(const MainAreaCase& c, std::ostream* os) {
    *os << c.name;
}

class SapMainAreaErased : public ::testing::TestWithParam<MainAreaCase> {};

TEST_P(SapMainAreaErased, AFailureAfterTheMainAreaWasErasedEnds45) {
    const MainAreaCase& c = GetParam();
    SapFolder dir;
    Podsim sim(dir.write("sim.ini", std::string("[programmer]\naddress = 127.0.0.2\n") +
                                        (c.kernel_path ? "firmware = 8.15\n" : "locking = no\n") +
                                        "[update_fault]\n" + c.fault + "count = 1\n"));
    ASSERT_TRUE(sim.ready()) << sim.output;
    if (c.kernel_path) {
        ASSERT_TRUE(write_image(dir, "vortanproen2.900", firmware_image(900)));
        ASSERT_TRUE(write_image(dir, "prokernelen2.002", kernel_image(102, 200)));
        ASSERT_TRUE(write_image(dir, "prokernelen2.001", kernel_image(101, 200)));
    } else {
        ASSERT_TRUE(write_image(dir, "vortanproens.640", firmware_image(640)));
    }
    dir.write("s.cfg", kScript);
    const std::vector<std::string> args = {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"};

    auto r = dir.run_on(sim, args);
    const auto failed = r.output.find(std::string("\n") + c.line + "\n");
    ASSERT_NE(failed, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nReseting device (may take up to 45 seconds).\n", failed), std::string::npos)
        << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_TRUE(r.has_line("The Velkor interface has no main firmware: it cannot program a target until its "
                           "firmware is updated."))
        << r.output;
    EXPECT_FALSE(r.has_text("CMD>")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;

    r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SapMainAreaErased,
    ::testing::Values(MainAreaCase{"kernel_erase", true, "kind = refuse_erase\nskip = 1\n",
                                   "Failed Erasing Main Kernel Firmware."},
                      MainAreaCase{"kernel_write", true, "kind = refuse_write\nskip = 0\n",
                                   "Error occured during programming firmware."},
                      MainAreaCase{"flash_write", false, "kind = refuse_write\nskip = 3\n",
                                   "Updating Main Firmware : ERROR!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The FPGA design is compared at every check of the device, also when its firmware is current: a design
// update that failed after the firmware went in is tried again by the next run, and the run after finds
// nothing to do.
TEST(SapFpgaDesign, AFailedDesignUpdateIsTriedAgainOnTheNextRun) {
    SapFolder dir;
    Podsim sim(dir.write("sim.ini", "[programmer]\naddress = 127.0.0.2\nfirmware = 8.15\nfpga = 1.02\n"
                                    "fpga_available = 1.03\n[update_fault]\nkind = fpga_fails\ncount = 1\n"));
    ASSERT_TRUE(sim.ready()) << sim.output;
    ASSERT_TRUE(write_image(dir, "vortanproen2.900", firmware_image(900)));
    ASSERT_TRUE(write_image(dir, "prokernelen2.001", kernel_image(101)));
    ASSERT_TRUE(write_image(dir, "prokernelen2.002", kernel_image(102)));
    dir.write("s.cfg", kScript);
    const std::vector<std::string> args = {"s.cfg", "PORT=127.0.0.2", "INTERFACE=VORTAN", "HIDEAPP"};
    const std::string updating = "Updating FPGA version from 1.02 to 1.03, please wait up to 60 seconds...";

    auto r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_line(updating)) << r.output;
    EXPECT_TRUE(r.has_line("Failed Updating FPGA design, resetting device.  Please try again.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;

    r = dir.run_on(sim, args);
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 9.00")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update from")) << r.output;
    EXPECT_TRUE(r.has_line(updating)) << r.output;
    EXPECT_TRUE(r.has_line("Successfully upgraded the FPGA design.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update successful.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;

    r = dir.run_on(sim, args);
    EXPECT_FALSE(r.has_text("FPGA")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

} // namespace
