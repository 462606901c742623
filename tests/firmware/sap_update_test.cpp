// The stand-alone programmer's whole-firmware update against the simulated device, reached the way the
// programs reach it: the device's identification runs the decision, which finds the image files in the
// program folder and runs the update over the link. The flash path, the kernel path by the kernel table,
// the manufacturing image, the FPGA design and each failure path with its status text.
#include "bootloader_fixture.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/image_check.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "podsim/sap_device.h"
#include "shell/strings.h"
#include "tests/support/sap_crc.h"
#include "tests/support/sap_server.h"
#include "tools/fwimage/fwimage.h"

#include <cstring>
#include <functional>
#include <optional>

using namespace fwtest;

namespace {

constexpr const char* kDone = "All steps completed successfully.";
constexpr const char* kFpgaFailed = "Failed Updating FPGA design, resetting device.  Please try again.";
using Bytes = std::vector<std::uint8_t>;
using K = podsim::SapUpdateFaultKind;

std::uint32_t crc_of(const Bytes& b) {
    return testsupport::sap_crc32(b);
}

// An image's bytes from 0x400: its firmware header, then code.
Bytes image_bytes(std::uint16_t version, std::size_t size, std::uint8_t region = podsim::kSapFirmwareRegion) {
    Bytes b = podsim::firmware_header(region, version);
    b.resize(size);
    for (std::size_t i = 7; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + version);
    return b;
}

// A kernel image's bytes: its header names no region, so the device starts it as a kernel.
Bytes kernel_bytes(std::uint16_t version, std::size_t size) {
    return image_bytes(version, size, podsim::kSapKernelRegion);
}

class SapUpdateTest : public BootloaderTest {
protected:
    firmware::StatusLineProgressView view;
    testsupport::SapServer udp;
    testsupport::SapPtyServer pty;
    int d = -1;
    bool give_up = false;

    void SetUp() override {
        BootloaderTest::SetUp();
        firmware::init_firmware_update();
        firmware::set_update_procedures(&firmware::link_update_procedures());
        firmware::set_progress_view(&view);
    }
    void TearDown() override {
        targetlink::close_port_driver();
        targetlink::sap_close();
        udp.stop();
        pty.stop();
        firmware::set_progress_view(nullptr);
        firmware::set_update_procedures(nullptr);
        firmware::shutdown_firmware_update();
        BootloaderTest::TearDown();
    }

    // A fresh simulator, link and decision, for the next case of a table.
    void restart() {
        targetlink::close_port_driver();
        targetlink::sap_close();
        udp.stop();
        pty.stop();
        restart_link();
        firmware::shutdown_firmware_update();
        firmware::init_firmware_update();
        firmware::set_update_procedures(&firmware::link_update_procedures());
        firmware::set_progress_view(&view);
        for (const auto& e : std::filesystem::directory_iterator(home))
            if (e.path().filename().string().rfind("vortan", 0) == 0 ||
                e.path().filename().string().rfind("prokernel", 0) == 0)
                std::filesystem::remove(e.path());
        status.lines.clear();
        dialogs.shown.clear();
        dialogs.message_answers.clear();
    }

    std::string path(const std::string& name) const { return (home / name).string(); }
    void write(const std::string& name, const std::vector<fwimage::Segment>& segments) {
        ASSERT_TRUE(fwimage::write_image(path(name), segments, fwimage::Encoding::scrambled));
    }
    // A main firmware's or a kernel's bytes, by the file's name.
    static Bytes bytes_for(const std::string& name, std::uint16_t version, std::size_t size) {
        const bool kernel = shell::UpCaseStr(name).rfind("PROKERNEL", 0) == 0;
        return kernel ? kernel_bytes(version, size) : image_bytes(version, size);
    }
    // A main firmware or kernel image: its bytes from 0x400 in records of the file's lines.
    void write(const std::string& name, std::uint16_t version, std::size_t size) {
        write(name, {{0x400, bytes_for(name, version, size)}});
    }
    // The kernel path's three images (9.00), or the flash path's one (6.40).
    void write_images(bool kernel_path) {
        if (kernel_path) {
            write("prokernelen2.001", 101, 700);
            write("prokernelen2.002", 102, 600);
            write("vortanproen2.900", 900, 900);
        } else {
            write("vortanproens.640", 640, 1000);
        }
    }

    static podsim::SapDeviceConfig device(const std::string& firmware_text) {
        podsim::SapDeviceConfig c;
        c.address = "127.0.0.61";
        c.firmware = firmware_text;
        return c;
    }

    // The device on a pseudo-terminal (COM1; served in the test's waits) or on ethernet; its
    // identification runs the decision. A failed update's retry question is answered No.
    void identify(const podsim::SapDeviceConfig& c, bool ethernet = false, bool with_factory_kernel = false) {
        d = podsim::sap_add_device(c);
        if (with_factory_kernel) factory_kernel();
        open_device(ethernet);
    }

    // The next run of the program on the same device, as the last one left it.
    void run_again() {
        targetlink::close_port_driver();
        targetlink::sap_close();
        pty.stop();
        targetlink::pod_state().first_identification = true;
        firmware::shutdown_firmware_update();
        firmware::init_firmware_update();
        firmware::set_update_procedures(&firmware::link_update_procedures());
        firmware::set_progress_view(&view);
        status.lines.clear();
        dialogs.shown.clear();
        dialogs.message_answers.clear();
        open_device(false);
    }

    void open_device(bool ethernet) {
        const char* driver_name = ethernet ? "Ethernet programmer" : "COM";
        if (ethernet) {
            ASSERT_TRUE(udp.start());
            targetlink::udp_state().broadcast_port = udp.port;
        } else {
            ASSERT_TRUE(pty.start());
            platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM1", pty.paths.at(0));
        }
        dialogs.message_answers.push_back(shell::mrNo);
        // A device lost on the way: the user plugs it in again and reconnects, or gives up on it.
        recovery.answer = [this] {
            if (give_up) return targetlink::RECOVERY_CANCEL;
            podsim::replug(podsim::sap_device_pod(d));
            return targetlink::RECOVERY_RETRY;
        };
        targetlink::hub_state().port_table_valid = false;
        targetlink::refresh_port_table();
        for (const targetlink::PodDriver* drv : targetlink::pod_drivers()) {
            if (std::strcmp(drv->name, driver_name) != 0) continue;
            for (int p = drv->first_port; p <= drv->last_port; ++p) {
                std::uint32_t inner = 0;
                if (targetlink::device_of_port(p, inner) == drv && inner == 1) {
                    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(static_cast<std::uint16_t>(p)));
                    targetlink::detect_interface();
                    return;
                }
            }
        }
        FAIL() << "no port for " << driver_name;
    }

    // The primary kernel the device left the factory with, and its record.
    void factory_kernel() {
        const Bytes k = kernel_bytes(100, 300);
        podsim::sap_write_firmware(d, 0xF0010400, k);
        Bytes r = be32(std::uint32_t(k.size()));
        const Bytes c = be32(crc_of(k));
        r.insert(r.end(), c.begin(), c.end());
        podsim::sap_write_firmware(d, 0xF003FFF8, r);
    }

    // Commands the device ran that begin with these bytes (prefix first).
    std::size_t ran(const Bytes& start) const {
        std::size_t n = 0;
        for (const auto& c : podsim::sap_commands(d))
            n += c.size() >= start.size() && std::equal(start.begin(), start.end(), c.begin());
        return n;
    }
    Bytes flash(std::uint32_t address, std::size_t n) const {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = podsim::sap_firmware_byte(d, address + static_cast<std::uint32_t>(i));
        return b;
    }
    static Bytes be32(std::uint32_t v) {
        return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    }

    void expect_failed(const std::string& text) {
        EXPECT_TRUE(status.has(text)) << text;
        EXPECT_FALSE(status.has(kDone));
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_NE(dialogs.shown.front().text.find(" Firmware update failed. Retry?"), std::string::npos);
    }
    void expect_succeeded(const std::string& version) {
        EXPECT_TRUE(status.has(kDone));
        EXPECT_TRUE(status.has("Firmware update successful."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_SUCCESS);
        EXPECT_EQ(podsim::sap_device(d).firmware, version);
        // Reconnected: identification ran again and read the new version from the device.
        const std::size_t dot = version.find('.');
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, std::stoi(version.substr(0, dot)));
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, std::stoi(version.substr(dot + 1)));
        EXPECT_TRUE(dialogs.shown.empty());
    }
};

TEST_F(SapUpdateTest, FlashPathBringsTheDeviceToTheNewVersion) {
    write("vortanproens.640", 640, 1000);
    podsim::SapDeviceConfig c = device("6.30");
    c.locking = false;
    identify(c, true);

    expect_succeeded("6.40");
    const Bytes image = image_bytes(640, 1000);
    EXPECT_EQ(flash(0xF0090400, image.size()), image);
    Bytes trailer = be32(1000);
    const Bytes crc = be32(crc_of(image));
    trailer.insert(trailer.end(), crc.begin(), crc.end());
    EXPECT_EQ(flash(0xF010FFF8, 8), trailer);
    EXPECT_EQ(ran({2, 0x05}), 8u); // blocks 16..23
    EXPECT_EQ(ran({1, 0x30}), 0u);
    EXPECT_EQ(podsim::sap_reset_count(d), 1);
    // Equal design texts: the FPGA is left alone.
    EXPECT_EQ(podsim::sap_fpga_parameter(d), -1);
    EXPECT_FALSE(status.has("Successfully upgraded the FPGA design."));
}

// The image families choose the path: the main family (vortanproens) alone goes through the flash path,
// the second family (vortanproen2) through the kernel path, also when its number is the lower one and
// when both carry the same.
TEST_F(SapUpdateTest, EachImageFamilyTakesItsOwnPath) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::uint16_t>> images;
        bool kernels; // kernel images beside them, on a device whose firmware takes them
        bool kernel_path;
        const char* version;
    } cases[] = {
        {"main family alone", {{"vortanproens.940", 940}}, false, false, "9.40"},
        {"main family with kernel images", {{"vortanproens.940", 940}}, true, false, "9.40"},
        {"second family alone with kernels", {{"vortanproen2.900", 900}}, true, true, "9.00"},
        {"second family lower than the main one",
         {{"vortanproens.950", 950}, {"vortanproen2.900", 900}},
         false,
         true,
         "9.00"},
        {"both at one version", {{"vortanproens.900", 901}, {"vortanproen2.900", 900}}, false, true, "9.00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        for (const auto& [name, version] : k.images)
            write(name, version, 700);
        if (k.kernels) {
            write("prokernelen2.001", 101, 700);
            write("prokernelen2.002", 102, 600);
        }
        // 8.15 takes the kernels (with unlocking), 8.17 none.
        podsim::SapDeviceConfig c = device(k.kernels ? "8.15" : "8.17");
        c.locking = false;
        identify(c, false, true);

        expect_succeeded(k.version);
        // The kernel path's segment table: the reserved and next-start words of its one segment before
        // the length and CRC that the flash path's trailer writes at the same place.
        EXPECT_EQ(flash(0xF0110000 - 16, 8) == Bytes(8, 0), k.kernel_path);
        EXPECT_EQ(flash(0xF0110000 - 16, 8) == Bytes(8, 0xFF), !k.kernel_path);
        // Only the kernel path unlocks (the main firmware's region, and the kernels' when it takes them).
        EXPECT_EQ(ran({1, 0x30, 4}) > 0, k.kernel_path);
        EXPECT_EQ(ran({1, 0x30, 2}), k.kernel_path && k.kernels ? 1u : 0u);
        EXPECT_EQ(ran({1, 0x30}) == 0, !k.kernel_path);
        EXPECT_FALSE(status.has("Error: Required Kernel image does not exist"));
    }
}

// Every image a path writes is checked before the first erase: a damaged main firmware on the flash
// path, and on the kernel path a damaged kernel or main firmware (the kernels come first there) leave
// the device untouched.
TEST_F(SapUpdateTest, DamagedImagesChangeNothingOnTheDevice) {
    const std::vector<std::pair<std::string, std::uint16_t>> files = {{"vortanproens.900", 900},
                                                                      {"prokernelen2.002", 102},
                                                                      {"prokernelen2.001", 101},
                                                                      {"vortanproen2.900", 900}};
    for (const auto& [damaged, damaged_version] : files) {
        const bool kernel_path = damaged != "vortanproens.900";
        for (const fwimage::Damage damage : fwimage::every_damage()) {
            SCOPED_TRACE(damaged + " " + fwimage::damage_name(damage));
            restart();
            const auto image = [](const std::string& name, std::uint16_t version) {
                return std::vector<fwimage::Segment>{{0x400, bytes_for(name, version, 700)}};
            };
            // The flash path's image alone, or the kernel path's three.
            for (const auto& [name, version] : files)
                if (name == damaged || (kernel_path && name != "vortanproens.900"))
                    write(name, image(name, version));
            ASSERT_TRUE(fwimage::write_damaged_image(path(damaged), image(damaged, damaged_version),
                                                     fwimage::Encoding::scrambled, damage));
            podsim::SapDeviceConfig c = device("8.15"); // takes the kernels, with unlocking
            c.locking = kernel_path;
            identify(c, false, true);

            const std::string text =
                fwimage::damaged(image(damaged, damaged_version), fwimage::Encoding::plain, damage);
            expect_failed(firmware::refusal_line(path(damaged), firmware::check_image_text(text, {})));
            EXPECT_EQ(ran({1, 0x30}), 0u);
            EXPECT_EQ(ran({2, 0x05}), 0u);
            EXPECT_EQ(ran({2, 0x07}), 0u);
            EXPECT_EQ(podsim::sap_reset_count(d), 0);
            EXPECT_EQ(podsim::sap_device(d).firmware, "8.15");
        }
    }
}

// Images whose records the device's own check cannot verify (a CRC over one unbroken run from +0x400
// of the length the trailer gives): every record twice, a hole in the run, data below it, and far more
// data than the area holds. Each is refused before the first erase, on the flash path and for each
// image of the kernel path, and the device keeps its flash and its version.
TEST_F(SapUpdateTest, ImagesTheDeviceCannotCheckChangeNothingOnTheDevice) {
    const Bytes good = image_bytes(900, 3000);
    const auto part = [&](std::size_t from, std::size_t to) {
        return Bytes(good.begin() + std::ptrdiff_t(from), good.begin() + std::ptrdiff_t(to));
    };
    using Image = std::vector<fwimage::Segment>;
    Image repeated;
    for (int i = 0; i < 200; ++i) // 600,000 bytes for an area of 512 KiB
        repeated.push_back({0x400, good});
    const struct {
        const char* name;
        Image image;
    } images[] = {
        {"every record twice", {{0x400, good}, {0x400, good}}},
        {"a hole of 0x400 bytes", {{0x400, part(0, 1024)}, {0x400 + 2048, part(2048, 3000)}}},
        {"4 bytes at $0000", {{0, {1, 2, 3, 4}}, {0x400, good}}},
        {"repeated far past the area", repeated},
    };
    // The flash path's image, then each of the kernel path's three.
    const char* const targets[] = {"vortanproens.900", "prokernelen2.002", "prokernelen2.001",
                                   "vortanproen2.900"};
    for (const std::string target : targets) {
        const bool kernel_path = target != "vortanproens.900";
        for (const auto& bad : images) {
            SCOPED_TRACE(target + ": " + bad.name);
            restart();
            if (kernel_path) {
                write("prokernelen2.001", 101, 700);
                write("prokernelen2.002", 102, 600);
                write("vortanproen2.900", 900, 3000);
            }
            write(target, bad.image);
            podsim::SapDeviceConfig c = device(kernel_path ? "8.15" : "6.30"); // 8.15 takes the kernels
            c.locking = kernel_path;
            identify(c, false, true);

            EXPECT_TRUE(status.has("Refused firmware image " + path(target) + ": "));
            expect_failed("Firmware update failed.");
            EXPECT_EQ(ran({1, 0x30}), 0u);
            EXPECT_EQ(ran({2, 0x05}), 0u);
            EXPECT_EQ(ran({2, 0x07}), 0u);
            EXPECT_EQ(podsim::sap_reset_count(d), 0);
            EXPECT_EQ(podsim::sap_device(d).firmware, kernel_path ? "8.15" : "6.30");
            // The factory's primary kernel and its record as they were, the main area never written.
            EXPECT_EQ(flash(0xF0010400, 300), kernel_bytes(100, 300));
            EXPECT_EQ(flash(0xF003FFF8, 4), be32(300));
            EXPECT_TRUE(flash(0xF0040000, 0xD0000) == Bytes(0xD0000, 0xFF));
        }
    }
}

TEST_F(SapUpdateTest, KernelPathByTheKernelTable) {
    struct Case {
        std::uint32_t h;
        const char* text;
        bool locking;
        int kernels; // 0 none, 1 without unlocking, 2 with
        int fpga_parameter;
    } cases[] = {
        {0, "8.15", true, 2, 1}, {0, "8.16", true, 2, 1},  {0, "8.14", false, 1, 1},
        {0, "8.17", true, 0, 1}, {1, "7.52", true, 2, 1},  {1, "7.10", false, 1, 1},
        {2, "1.16", true, 2, 1}, {11, "1.17", true, 0, 2}, {12, "1.02", false, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.h) + " " + k.text);
        restart();
        write("prokernelen2.001", 101, 700);
        write("prokernelen2.002", 102, 600);
        write("vortanproens.900", 900, 900);
        write("vortanproen2.900", 900, 900);
        podsim::SapDeviceConfig c = device(k.text);
        c.kind = k.h;
        c.locking = k.locking;
        c.fpga = "1.02";
        c.fpga_available = "1.03";
        // A device from the field: it runs the primary kernel it left the factory with.
        identify(c, false, true);

        expect_succeeded("9.00");
        EXPECT_EQ(ran({1, 0x30, 3}), k.kernels == 2 ? 1u : 0u);
        EXPECT_EQ(ran({1, 0x30, 2}), k.kernels ? 1u : 0u);
        const Bytes primary = kernel_bytes(101, 700);
        EXPECT_EQ(flash(0xF0010400, primary.size()) == primary, k.kernels != 0);
        EXPECT_EQ(podsim::sap_reset_count(d), k.kernels ? 4 : 2); // kernels, firmware, FPGA
        const Bytes main = image_bytes(900, 900);
        EXPECT_EQ(flash(0xF0090400, main.size()), main);
        EXPECT_EQ(podsim::sap_fpga_parameter(d), k.fpga_parameter);
        EXPECT_EQ(podsim::sap_device(d).fpga, "1.03");
        EXPECT_TRUE(status.has("Successfully upgraded the FPGA design."));
    }
}

// A device on its intermediate kernel has no main firmware, whatever version that kernel reports (here
// the one the main firmware is offered at). With the images beside the program the check finishes its
// update; without them neither program takes a session on it: halbrook does not connect the target and
// chalbrook ends with 45. A device on its primary kernel at that version is left alone.
TEST_F(SapUpdateTest, ADeviceOnItsIntermediateKernelGetsNoSessionUntilItsUpdateIsFinished) {
    const std::string refusal = "The Velkor interface has no main firmware: it cannot program a target until "
                                "its firmware is updated.";
    struct Case {
        const char* name;
        const char* kernel; // the device's answer to the kernel query
        bool images, chalbrook, refused;
    } cases[] = {
        {"intermediate, images", "INTERMEDIATE", true, false, false},
        {"intermediate, no images", "INTERMEDIATE", false, false, true},
        {"primary, images", "PRIMARY", true, false, false},
        {"primary, no images", "PRIMARY", false, false, false},
        {"intermediate, no images, chalbrook", "INTERMEDIATE", false, true, true},
    };
    ChalbrookRuns runs;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        if (k.images) write_images(true);
        podsim::SapDeviceConfig c = device("9.00");
        c.region = k.kernel;
        if (k.chalbrook) {
            runs.begin();
            EXPECT_THROW(identify(c, false, true), shell::ExitingApplication);
            EXPECT_EQ(ChalbrookRuns::halted_with(), 45);
        } else {
            identify(c, false, true);
        }
        EXPECT_EQ(status.has(refusal), k.refused);
        EXPECT_EQ(targetlink::pod_firmware_refused(), k.refused);
        if (k.refused) {
            EXPECT_FALSE(targetlink::connect_target());
        }
        if (k.images && std::string(k.kernel) == "INTERMEDIATE") {
            expect_succeeded("9.00");
            EXPECT_EQ(podsim::sap_device(d).region, "PRIMARY");
        } else {
            EXPECT_FALSE(status.has("Firmware update"));
            EXPECT_EQ(ran({2, 0x07}), 0u);
        }
    }
}

// A run that fails inside the kernels leaves a locking device on its intermediate kernel (reporting that
// kernel's version, whatever it is) or with its main firmware erased ("0.00"): the next run with correct
// images takes the unlocking branch and ends at the new version.
TEST_F(SapUpdateTest, AnUpdateCutShortInTheKernelsIsFinishedByTheNextRun) {
    const Bytes primary = kernel_bytes(101, 700);
    const std::vector<fwimage::Segment> twice = {{0x400, primary}, {0x400, primary}};
    // The main kernel's 600 bytes go in five writes (records of 256 bytes, written 228 + 28) and its
    // record in one; the primary kernel's first write comes next.
    const std::vector<podsim::SapUpdateFault> primary_written_wrong = {{K::CorruptWrite, 6, 1}};
    struct Case {
        const char* name;
        std::vector<podsim::SapUpdateFault> faults;
        bool damaged_primary;      // a .001 with every record twice
        std::uint16_t main_kernel; // the version in the .002's header
        std::uint32_t h;           // the first field of the device's version information
        const char* firmware;      // the device's version before the first run
        const char* left_at;       // the version the device reports after the first run
    } cases[] = {
        {"primary kernel written wrong", primary_written_wrong, false, 102, 0, "8.15", "1.02"},
        {"primary kernel's block not unlocked", {{K::RefuseUnlock, 1, 1}}, false, 102, 0, "8.15", "1.02"},
        {"damaged primary kernel image", {}, true, 102, 0, "8.15", nullptr},
        {"main kernel written wrong", {{K::CorruptWrite, 0, 1}}, false, 102, 0, "8.15", "0.00"},
        // Left on an intermediate kernel whose version the kernel table names, or lies above a row's.
        {"main kernel 1.14", primary_written_wrong, false, 114, 0, "8.15", "1.14"},
        {"main kernel 1.15", primary_written_wrong, false, 115, 0, "8.15", "1.15"},
        {"main kernel 1.50", primary_written_wrong, false, 150, 0, "8.15", "1.50"},
        {"main kernel 8.16", primary_written_wrong, false, 816, 0, "8.15", "8.16"},
        {"main kernel 8.16, third row", primary_written_wrong, false, 816, 2, "1.15", "8.16"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        write("prokernelen2.002", k.main_kernel, 600);
        write("vortanproen2.900", 900, 900);
        if (k.damaged_primary)
            write("prokernelen2.001", twice);
        else
            write("prokernelen2.001", 101, 700);
        podsim::SapDeviceConfig c = device(k.firmware); // with unlocking, on a device that locks its blocks
        c.kind = k.h;
        c.update_faults = k.faults;
        identify(c, false, true);
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_NE(podsim::sap_device(d).firmware, "9.00");
        if (k.left_at) {
            EXPECT_EQ(podsim::sap_device(d).firmware, k.left_at);
        }

        write("prokernelen2.001", 101, 700);
        run_again();
        expect_succeeded("9.00");
        EXPECT_EQ(flash(0xF0010400, primary.size()), primary);
        EXPECT_FALSE(status.has("Failed Erasing Main Kernel Firmware."));
    }
}

// The device runs the version its image's header names, and without a header no main firmware at all:
// an image whose header is missing or names another version than its file name offers is refused before
// the first erase, on the flash path and on the kernel path (whose kernels come first), and the device
// keeps its firmware. The next run finds the same and again leaves the device alone.
TEST_F(SapUpdateTest, AnImageWhoseHeaderDoesNotNameItsVersionChangesNothingOnTheDevice) {
    struct Case {
        const char* name;
        bool kernel_path;
        std::optional<std::uint16_t> header; // none: data of 0x5A from 0x400
        const char* reason;
    } cases[] = {
        {"flash path, header 6.20", false, 620,
         "it carries version 6.20 in its firmware header, not 6.40 as its file name offers"},
        {"flash path, no header", false, std::nullopt,
         "it carries no firmware header at $00000400, so the device would run no firmware"},
        {"kernel path, header 8.00", true, 800,
         "it carries version 8.00 in its firmware header, not 9.00 as its file name offers"},
        {"kernel path, no header", true, std::nullopt,
         "it carries no firmware header at $00000400, so the device would run no firmware"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        const std::string file = k.kernel_path ? "vortanproen2.900" : "vortanproens.640";
        Bytes bytes = k.header ? image_bytes(*k.header, 1000) : Bytes(1000, 0x5A);
        write(file, {{0x400, bytes}});
        if (k.kernel_path) {
            write("prokernelen2.001", 101, 700);
            write("prokernelen2.002", 102, 600);
        }
        const char* const firmware = k.kernel_path ? "8.15" : "6.30"; // 8.15 takes the kernels
        podsim::SapDeviceConfig c = device(firmware);
        c.locking = k.kernel_path;
        identify(c, false, true);

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (run == 2) run_again();
            EXPECT_TRUE(status.has(std::string("VORTAN detected - Flash Version ") + firmware));
            expect_failed("Refused firmware image " + path(file) + ": " + k.reason + ".");
            EXPECT_EQ(ran({1, 0x30}), 0u);
            EXPECT_EQ(ran({2, 0x05}), 0u);
            EXPECT_EQ(ran({2, 0x07}), 0u);
            EXPECT_EQ(podsim::sap_reset_count(d), 0);
            EXPECT_EQ(podsim::sap_device(d).firmware, firmware);
            EXPECT_TRUE(flash(0xF0040000, 0xD0000) == Bytes(0xD0000, 0xFF));
        }
    }
}

// The device starts its main area as the main firmware only when the header there names the
// application's region (4), and as a kernel otherwise. Each image names the place it is written to: the
// main firmware of the flash path and of the kernel path the application's region, the two kernels none
// (0). Every other region byte is refused before anything is unlocked, erased, written or reset, on the
// run and on the next one with the same images, and the device keeps its firmware; the image with its
// own region is taken, and the device then runs the firmware it was given.
TEST_F(SapUpdateTest, EachImageIsTakenOnlyWithTheRegionItIsWrittenTo) {
    const struct {
        const char* file;
        bool kernel_path;
        int region; // the one its header must name
    } kinds[] = {{"vortanproens.640", false, 4},
                 {"vortanproen2.900", true, 4},
                 {"prokernelen2.002", true, 0},
                 {"prokernelen2.001", true, 0}};
    const std::uint16_t versions[] = {640, 900, 102, 101};
    const std::size_t sizes[] = {1000, 900, 600, 700};
    ChalbrookRuns runs;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const auto& kind = kinds[i];
        for (const int region : {0, 1, 2, 3, 4, 5, 6, 0xFF}) {
            SCOPED_TRACE(std::string(kind.file) + " region " + std::to_string(region));
            restart();
            runs.begin();
            write_images(kind.kernel_path);
            write(kind.file,
                  {{0x400, image_bytes(versions[i], sizes[i], static_cast<std::uint8_t>(region))}});
            const char* const firmware = kind.kernel_path ? "8.15" : "6.30"; // 8.15 takes the kernels
            podsim::SapDeviceConfig c = device(firmware);
            c.locking = kind.kernel_path;
            identify(c, false, true);
            // Either way the device can program: the run goes on to its script.
            EXPECT_EQ(ChalbrookRuns::halted_with(), -1);
            if (region == kind.region) {
                expect_succeeded(kind.kernel_path ? "9.00" : "6.40");
                EXPECT_EQ(podsim::sap_device(d).region, "PRIMARY");
                run_again();
                EXPECT_FALSE(status.has("Firmware update"));
                continue;
            }
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run);
                if (run == 2) run_again();
                EXPECT_TRUE(status.has("Firmware update failed."));
                EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
                EXPECT_FALSE(status.has(kDone));
                EXPECT_TRUE(status.has("Refused firmware image " + path(kind.file) + ": it carries region " +
                                       std::to_string(region) + " "));
                EXPECT_TRUE(status.has(" in its firmware header, not region " + std::to_string(kind.region) +
                                       " (" + (kind.region == 0 ? "none" : "Application") +
                                       ") where it is written."));
                EXPECT_FALSE(status.has("Firmware update successful."));
                EXPECT_EQ(ran({1, 0x30}), 0u);
                EXPECT_EQ(ran({2, 0x05}), 0u);
                EXPECT_EQ(ran({2, 0x07}), 0u);
                EXPECT_EQ(podsim::sap_reset_count(d), 0);
                EXPECT_EQ(podsim::sap_device(d).firmware, firmware);
                EXPECT_EQ(podsim::sap_device(d).region, "PRIMARY");
                EXPECT_EQ(flash(0xF0010400, 300), kernel_bytes(100, 300));
                EXPECT_EQ(flash(0xF0090400, 16), Bytes(16, 0xFF));
            }
        }
    }
}

// After its update the device is identified again and must run the firmware it was given. One that
// starts a kernel from its main area instead (here its flash changed under the update just before the
// restart: the header's region byte, with the record made to hold for it) reports the image's version
// but has no main firmware: the update fails with the line that says so, chalbrook ends with 45 after
// the line that the device has no main firmware, never with "successful". The next run finishes the
// update.
TEST_F(SapUpdateTest, AnUpdatedDeviceThatDoesNotRunItsMainFirmwareEnds45) {
    struct ActingView : firmware::StatusLineProgressView {
        std::function<void(const std::string&)> act;
        void status_changed(const firmware::ProgressWindowModel& m) override {
            StatusLineProgressView::status_changed(m);
            if (act) act(m.status_label);
        }
    };
    const struct {
        bool kernel_path;
        const char* before_restart; // the line before the update's last restart
        const char* version;
    } cases[] = {{false, "Success. Length = 1000 bytes, CRC = $", "6.40"},
                 {true, "Transferred 900 bytes", "9.00"}};
    ChalbrookRuns runs;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kernel_path ? "kernel path" : "flash path");
        restart();
        runs.begin();
        write_images(k.kernel_path);
        podsim::SapDeviceConfig c = device(k.kernel_path ? "8.15" : "6.30");
        c.locking = k.kernel_path;
        ActingView acting;
        acting.act = [&](const std::string& line) {
            if (line.rfind(k.before_restart, 0) != 0) return;
            podsim::sap_write_firmware(d, 0xF0090404, {0});
            const Bytes record = flash(0xF010FFF8, 4);
            const std::uint32_t length = std::uint32_t(record[0]) << 24 | std::uint32_t(record[1]) << 16 |
                                         std::uint32_t(record[2]) << 8 | record[3];
            podsim::sap_write_firmware(d, 0xF010FFFC, be32(crc_of(flash(0xF0090400, length))));
        };
        firmware::set_progress_view(&acting);
        EXPECT_THROW(identify(c, false, true), shell::ExitingApplication);
        firmware::set_progress_view(&view);
        EXPECT_EQ(ChalbrookRuns::halted_with(), 45);
        EXPECT_EQ(podsim::sap_device(d).region, "INTERMEDIATE");
        EXPECT_EQ(podsim::sap_device(d).firmware, k.version);
        EXPECT_TRUE(status.has("Error: the device did not start the new firmware."));
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_FALSE(status.has("Firmware update successful."));
        EXPECT_FALSE(status.has(kDone));
        EXPECT_TRUE(
            status.has("The Velkor interface has no main firmware: it cannot program a target until its "
                       "firmware is updated."));
        ASSERT_FALSE(status.lines.empty());
        EXPECT_EQ(status.lines.back(),
                  "The Velkor interface cannot be used after its failed firmware update.");

        runs.begin();
        run_again();
        expect_succeeded(k.version);
        EXPECT_EQ(podsim::sap_device(d).region, "PRIMARY");
        EXPECT_EQ(ChalbrookRuns::halted_with(), -1);
    }
}

// A version read whose reply is cut or comes without data is read again; one never read whole loses the
// link. Never is the device taken for 0.00 and given an older image: its version stays, on the flash
// path and on the kernel path. A cut read inside the kernel path is read again too, so the kernel table
// sees the whole version.
TEST_F(SapUpdateTest, AFailedVersionReadNeverDowngradesTheDevice) {
    using F = podsim::SapFaultKind;
    struct Case {
        const char* name;
        F fault;
        std::uint32_t skip, count; // of the version reads (command 29)
        bool kernel_path;
        const char* firmware;
        const char* ends_at; // null: the link is lost
    } cases[] = {
        {"cut reply, flash path", F::CutReply, 1, 1, false, "6.50", "6.50"},
        {"header alone, flash path", F::ShortDatagram, 1, 1, false, "6.50", "6.50"},
        {"never whole, flash path", F::CutReply, 0, 0, false, "6.50", nullptr},
        {"cut reply, kernel path", F::CutReply, 1, 1, true, "9.50", "9.50"},
        {"header alone, kernel path", F::ShortDatagram, 1, 1, true, "9.50", "9.50"},
        {"never whole, kernel path", F::ShortDatagram, 0, 0, true, "9.50", nullptr},
        // The kernel path's own read of a device that takes the kernels with unlocking.
        {"cut inside the kernel path", F::CutReply, 2, 1, true, "8.15", "9.00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        write_images(k.kernel_path);
        podsim::SapDeviceConfig c = device(k.firmware);
        c.locking = k.kernel_path;
        c.faults.push_back({k.fault, 0x1D, k.skip, k.count, 0});
        identify(c, true, true);

        if (!k.ends_at) {
            EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
            EXPECT_TRUE(status.has("Could not contact Velkor BDM interface. Check Power and Connections."));
            EXPECT_FALSE(status.has("detected - Flash Version"));
        } else if (std::string(k.ends_at) == k.firmware) {
            EXPECT_TRUE(status.has(std::string("VORTAN detected - Flash Version ") + k.firmware));
        } else {
            expect_succeeded(k.ends_at);
            continue;
        }
        EXPECT_FALSE(status.has("Firmware update"));
        EXPECT_EQ(ran({2, 0x05}), 0u);
        EXPECT_EQ(ran({2, 0x07}), 0u);
        EXPECT_EQ(podsim::sap_device(d).firmware, k.firmware);
    }
}

// Versions of more than one digit and with a one-digit minor number read as the numbers they are
// ("9.9" is 9.09): only a newer image is taken.
TEST_F(SapUpdateTest, VersionsAreReadAsNumbers) {
    struct Case {
        const char* firmware;
        const char* image;
        std::uint16_t version;
        const char* ends_at;
    } cases[] = {
        {"10.00", "vortanproens.900", 900, "10.00"},
        {"9.9", "vortanproens.908", 908, "9.9"},
        {"9.9", "vortanproens.910", 910, "9.10"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.firmware) + " " + k.image);
        restart();
        write(k.image, k.version, 700);
        podsim::SapDeviceConfig c = device(k.firmware);
        c.locking = false;
        identify(c);
        if (std::string(k.ends_at) != k.firmware) {
            expect_succeeded(k.ends_at);
            continue;
        }
        EXPECT_FALSE(status.has("Firmware update"));
        EXPECT_EQ(ran({2, 0x07}), 0u);
        EXPECT_EQ(podsim::sap_device(d).firmware, k.firmware);
    }
}

// Kernel files are found without regard to case, as the image files are.
TEST_F(SapUpdateTest, KernelFilesAreFoundWithoutRegardToCase) {
    write("PROKERNELEN2.001", 101, 700);
    write("ProKernelEn2.002", 102, 600);
    write("vortanproen2.900", 900, 900);
    identify(device("8.15"), false, true); // takes the kernels, with unlocking

    expect_succeeded("9.00");
    EXPECT_EQ(flash(0xF0010400, 700), kernel_bytes(101, 700));
    EXPECT_TRUE(status.has("Firmware update from " + path("PROKERNELEN2.001") + "."));
    EXPECT_TRUE(status.has("Firmware update from " + path("ProKernelEn2.002") + "."));
    EXPECT_FALSE(status.has("Error: Required Kernel image does not exist"));
    EXPECT_FALSE(status.has("not a readable file"));
}

TEST_F(SapUpdateTest, KernelsWithoutUnlockingFailOnALockedDevice) {
    write("prokernelen2.001", 101, 700);
    write("prokernelen2.002", 102, 600);
    write("vortanproens.900", 900, 900);
    write("vortanproen2.900", 900, 900);
    identify(device("8.14"));
    expect_failed("Failed Erasing Main Kernel Firmware.");
    EXPECT_EQ(podsim::sap_device(d).firmware, "8.14");
    EXPECT_EQ(ran({2, 0x07}), 0u);
}

TEST_F(SapUpdateTest, FailuresEndWithTheirText) {
    struct Case {
        const char* name;
        bool kernel_path;
        std::function<void(podsim::SapDeviceConfig&)> inject;
        const char* text;
        bool erased; // the update reached the device's flash (the kernels come before the image check)
    };
    const std::vector<Case> cases = {
        {"manufacturing image corrupted", true, [](auto& c) { c.image_crc = 1; },
         "Corrupted manufacturing image, please contact Velkor", true},
        {"write refused", false,
         [](auto& c) {
             c.update_faults.push_back({K::RefuseWrite, 2, 1});
         },
         "Updating Main Firmware : ERROR!!!", true},
        {"write corrupted: the device keeps no firmware", false,
         [](auto& c) {
             c.update_faults.push_back({K::CorruptWrite, 3, 1});
         },
         "Error: the device did not start the new firmware.", true},
        {"kernel written wrong: its CRC", true,
         [](auto& c) {
             c.update_faults.push_back({K::CorruptWrite, 0, 1});
         },
         "Failed on verifying the CRC of firmware", true},
        {"erase refused", false,
         [](auto& c) {
             c.update_faults.push_back({K::RefuseErase, 3, 1});
         },
         "Could not erase upgrade blocks.", true},
        {"unlock refused", true,
         [](auto& c) {
             c.update_faults.push_back({K::RefuseUnlock, 0, 1});
         },
         "Unable to unlock Intermediate Kernel firmware block.", false},
        {"FPGA update fails", false,
         [](auto& c) {
             c.fpga_available = "2.00";
             c.update_faults.push_back({K::FpgaFails, 0, 1});
         },
         kFpgaFailed, true},
        {"FPGA claims success but stays", false,
         [](auto& c) {
             c.fpga_available = "2.00";
             c.update_faults.push_back({K::FpgaUnchanged, 0, 1});
         },
         kFpgaFailed, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        write("prokernelen2.001", 101, 700);
        write("prokernelen2.002", 102, 600);
        // The kernel path with unlocking (8.15), the flash path on a device without locking.
        if (k.kernel_path) write("vortanproen2.900", 900, 900);
        write("vortanproens.900", 900, 900);
        podsim::SapDeviceConfig c = device(k.kernel_path ? "8.15" : "6.30");
        c.locking = k.kernel_path;
        c.fpga = "1.02";
        k.inject(c);
        identify(c);

        expect_failed(k.text);
        EXPECT_EQ(ran({2, 0x05}) > 0, k.erased);
        if (std::string(k.text) == kFpgaFailed) {
            EXPECT_EQ(podsim::sap_device(d).fpga, "1.02");
            EXPECT_TRUE(podsim::plugged(podsim::sap_device_pod(d)));
        }
        EXPECT_EQ(podsim::sap_device(d).firmware != "9.00", !(std::string(k.text) == kFpgaFailed));
    }
}

// The main firmware of the kernel path in two segments: a record beyond the main area's window starts
// the second one below it, and the segment table names both; a record that fits neither window refuses
// the image before anything is erased or written.
TEST_F(SapUpdateTest, MainFirmwareInTwoSegments) {
    const Bytes tail(0x100, 0x3C); // one record of the loaded image
    struct Case {
        const char* name;
        std::uint32_t second_at; // image address of the record that starts the second segment
        std::uint32_t last_at;   // and of one more record after it
        bool fits;
    } cases[] = {
        {"both windows", 0x90000, 0x90100, true},
        // Its start lies inside the second window, its end 0x40 bytes past it (over segment 1's start).
        {"past the second window", 0x7FE80, 0xCFDC0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        const std::vector<fwimage::Segment> image = {
            {0x400, image_bytes(900, 300)}, {k.second_at, tail}, {k.last_at, tail}};
        write("vortanproens.900", image);
        write("vortanproen2.900", image);
        podsim::SapDeviceConfig c = device("8.17"); // no kernels: straight to the main firmware
        identify(c);
        if (!k.fits) {
            expect_failed("Firmware is too big for current updating mechanism.");
            EXPECT_EQ(ran({2, 0x05}), 0u);
            EXPECT_EQ(ran({2, 0x07}), 0u);
            EXPECT_EQ(flash(0xF0040000, tail.size()), Bytes(tail.size(), 0xFF));
            EXPECT_EQ(podsim::sap_device(d).firmware, "8.17");
            continue;
        }
        expect_succeeded("9.00");
        EXPECT_EQ(flash(0xF0040000, tail.size()), tail);
        EXPECT_EQ(flash(0xF0040100, tail.size()), tail);
        Bytes both = tail;
        both.insert(both.end(), tail.begin(), tail.end());
        const Bytes main = image_bytes(900, 300);
        // Segment 2 (reserved, next, length, CRC), then segment 1, each word most significant first.
        Bytes table = be32(0);
        for (const Bytes& w : {be32(0), be32(std::uint32_t(both.size())), be32(crc_of(both)), be32(0),
                               be32(0xF0040000), be32(std::uint32_t(main.size())), be32(crc_of(main))})
            table.insert(table.end(), w.begin(), w.end());
        EXPECT_EQ(flash(0xF0110000 - 32, 32), table);
    }
}

TEST_F(SapUpdateTest, ARecordBeyondTheFlashPathFailsBeforeAnythingIsErased) {
    write("vortanproens.640", {{0x400, image_bytes(640, 64)}, {0x80000, {1, 2, 3, 4}}});
    podsim::SapDeviceConfig c = device("6.30");
    c.locking = false;
    identify(c);
    expect_failed("Firmware is too big for current updating mechanism.");
    EXPECT_EQ(ran({2, 0x05}), 0u);
    EXPECT_EQ(ran({2, 0x07}), 0u);
    EXPECT_EQ(podsim::sap_device(d).firmware, "6.30");
}

} // namespace

namespace {

// The status lines of an update with the virtual time each came at.
struct TimedView : firmware::StatusLineProgressView {
    std::vector<std::pair<std::string, std::uint64_t>> lines;
    void status_changed(const firmware::ProgressWindowModel& m) override {
        StatusLineProgressView::status_changed(m);
        lines.emplace_back(m.status_label, platform::now_us());
    }
    // The lines from the first one that is `text` on; none when it never came.
    std::vector<std::pair<std::string, std::uint64_t>> from(const std::string& text) const {
        for (auto it = lines.begin(); it != lines.end(); ++it)
            if (it->first == text) return {it, lines.end()};
        return {};
    }
};

// A device that is gone in the middle of its update (its power lost, or never back from its restart): the
// update ends with its text and the failure result, and chalbrook ends with 45 and the lost link at once:
// after the failed step the device is identified once and, as it does not answer, neither reset nor
// looked for again, which would wait for it a second time. The user is not asked to reconnect it inside
// the update. Each case runs in a test of its own, as a lost device ends its run.
struct LostCase {
    const char* name;
    bool kernel_path;
    podsim::SapUpdateFault fault;
    const char* line;                    // the failed step's
    const char* fpga_available = "1.02"; // the design the device offers (it holds 1.02)
    const char* left = "0.00";           // the main firmware it is left with
};

void PrintTo(const LostCase& c, std::ostream* os) {
    *os << c.name;
}

class SapLostDeviceTest : public SapUpdateTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(SapLostDeviceTest, ALostDeviceIsReportedAtOnce) {
    const LostCase& k = GetParam();
    write("prokernelen2.001", 101, 700);
    write("prokernelen2.002", 102, 600);
    if (k.kernel_path) write("vortanproen2.900", 900, 900);
    write("vortanproens.900", 900, 2000);
    podsim::SapDeviceConfig c = device(k.kernel_path ? "8.15" : "6.30");
    c.locking = k.kernel_path;
    c.fpga_available = k.fpga_available;
    c.update_faults.push_back(k.fault);
    TimedView timed;
    firmware::set_progress_view(&timed);
    ChalbrookRuns runs;
    runs.begin();
    give_up = true;
    EXPECT_THROW(identify(c), shell::ExitingApplication);
    firmware::set_progress_view(&view);
    EXPECT_EQ(ChalbrookRuns::halted_with(), 45);
    EXPECT_EQ(recovery.calls, 0);

    EXPECT_TRUE(status.has(k.line));
    EXPECT_FALSE(status.has(kDone));
    EXPECT_FALSE(status.has("Firmware update successful."));
    EXPECT_TRUE(status.has("Firmware update failed."));
    EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
    ASSERT_GE(status.lines.size(), 2u);
    EXPECT_EQ(status.lines[status.lines.size() - 2].rfind("Link lost on ", 0), 0u) << status.lines.back();
    EXPECT_EQ(status.lines.back(), "The Velkor interface cannot be used after its failed firmware update.");
    // No reset and no reconnection after the failed step: the failure result and the end follow within
    // one identification's time-outs, well inside the device's reset wait, on the test's clock (a second
    // identification waited for the device another 11 s of it).
    const auto after = timed.from(k.line);
    ASSERT_FALSE(after.empty());
    for (const auto& [line, at] : after)
        EXPECT_NE(line, "Reseting device (may take up to 45 seconds).");
    EXPECT_LT(platform::now_us() - after.front().second, 5'500'000u);
    // Its main area was erased before it went: it has no main firmware left (the design's update comes
    // after the new main firmware runs).
    EXPECT_EQ(podsim::sap_device(d).firmware, k.left);
}

INSTANTIATE_TEST_SUITE_P(Faults, SapLostDeviceTest,
                         ::testing::Values(LostCase{"power_lost_mid_image",
                                                    false,
                                                    {K::PowerLost, 3, 1},
                                                    "Updating Main Firmware : ERROR!!!"},
                                           LostCase{"power_lost_in_the_main_kernel",
                                                    true,
                                                    {K::PowerLost, 0, 1},
                                                    "Error occured during programming firmware."},
                                           LostCase{"reset_never_returns_flash_path",
                                                    false,
                                                    {K::ResetNeverReturns, 0, 1},
                                                    "Failure after resetting device."},
                                           LostCase{"reset_never_returns_kernel_path",
                                                    true,
                                                    {K::ResetNeverReturns, 0, 1},
                                                    "Failure after resetting device."},
                                           LostCase{"power_lost_in_the_fpga_design",
                                                    false,
                                                    {K::FpgaPowerLost, 0, 1},
                                                    "Failed Updating FPGA design, resetting device.  Please "
                                                    "try again.",
                                                    "1.05",
                                                    "9.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel in chalbrook at points of the update. Before the first erase the update stops and says
// only that it was cancelled and that the device keeps its firmware (never that a file is missing);
// from the first erase on it runs to its end, notes the cancel and shows its result, so that the
// device is never left part-written. Either way the run then ends as cancelled (halt code 1), after
// the update's lines.
TEST_F(SapUpdateTest, ACancelStopsTheUpdateOnlyBeforeItsFirstChange) {
    struct Case {
        std::string at;
        bool kernel_path;
        int presses;
        bool stops; // before the first erase
    } cases[] = {
        {"Loading new Firmware data ...", false, 1, true},
        {"Loading new Firmware data ...", true, 2, true},
        {"Erasing MCU Firmware \"update\" block ... ", false, 2, false},
        {"Updating Main Firmware ...", false, 1, false},
        {"Erasing main kernel firmware block...  ", true, 2, false},
        {"Looking for kernel file: " + path("prokernelen2.001"), true, 1, false},
        {"Transmitting firmware to target ... ", true, 1, false},
    };
    ChalbrookRuns runs;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at + " x" + std::to_string(k.presses));
        restart();
        runs.begin();
        write_images(k.kernel_path);
        podsim::SapDeviceConfig c = device(k.kernel_path ? "8.15" : "6.30");
        c.locking = k.kernel_path;
        ChalbrookRuns::cancel_at(k.at, k.presses, view, [&] { identify(c, false, true); });

        ChalbrookRuns::expect_cancelled_end(status, k.stops);
        const std::vector<std::string>& lines = status.lines;
        EXPECT_FALSE(status.has("Required Kernel image does not exist"));
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_FALSE(status.has("Retry?"));
        if (k.stops) {
            const std::string was = k.kernel_path ? "8.15" : "6.30";
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[lines.size() - 3],
                      "Nothing was erased or written: the interface keeps its firmware " + was + ".");
            EXPECT_FALSE(status.has("Firmware update failed."));
            EXPECT_EQ(ran({1, 0x30}), 0u);
            EXPECT_EQ(ran({2, 0x05}), 0u);
            EXPECT_EQ(ran({2, 0x07}), 0u);
            EXPECT_EQ(podsim::sap_reset_count(d), 0);
            EXPECT_EQ(podsim::sap_device(d).firmware, was);
        } else {
            EXPECT_TRUE(status.has(kDone));
            EXPECT_EQ(podsim::sap_device(d).firmware, k.kernel_path ? "9.00" : "6.40");
        }
    }
}

// In halbrook a request to end the program (SIGTERM, SIGHUP, on a programmer on ethernet) is the cancel:
// before the first erase the update stops without asking to retry and the device keeps its firmware;
// later it ends first.
TEST_F(SapUpdateTest, InHalbrookTheEndOfTheProgramWaitsForTheWriteSequence) {
    struct Case {
        const char* at;
        bool stops;
    } cases[] = {{"Loading new Firmware data ...", true}, {"Updating Main Firmware ...", false}};
    const shell::ProgramState before = shell::program_state;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at);
        restart();
        shell::program_state = before;
        CancellingView cancelling;
        cancelling.at = k.at;
        cancelling.presses = 1;
        cancelling.press = &shell::request_program_end;
        firmware::set_progress_view(&cancelling);
        write("vortanproens.640", 640, 1000);
        podsim::SapDeviceConfig c = device("6.30");
        c.locking = false;
        // The update does not end the program: its next key poll does.
        EXPECT_NO_THROW(identify(c, true, true));
        EXPECT_TRUE(shell::program_state.application_terminate_requested);
        firmware::set_progress_view(&view);

        EXPECT_EQ(cancelling.presses, 0) << "never reached";
        EXPECT_TRUE(dialogs.shown.empty());
        // The status lines end with the request; the window shows the result.
        EXPECT_FALSE(status.has("Cant find Update file."));
        EXPECT_EQ(firmware::progress_window().interface_label,
                  k.stops ? "Firmware update canceled." : "Firmware update successful.");
        EXPECT_EQ(ran({2, 0x05}), k.stops ? 0u : 8u);
        EXPECT_EQ(podsim::sap_device(d).firmware, k.stops ? "6.30" : "6.40");
    }
    shell::program_state = before;
}

} // namespace
