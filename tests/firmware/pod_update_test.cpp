// The whole-firmware update of the parallel pod and the USB pod against the simulated pods with an
// original and an updated firmware, reached the way the programs reach it: the first identification
// runs the decision, which runs the update over the link. Whole runs to the new version, the image
// checks, and each failure path with its text, the boot selection and the pod left on its old firmware.
#include "bootloader_fixture.h"
#include "firmware/bootloader.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/fw_keys.h"
#include "firmware/pod_update.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"
#include "link/pod.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "tests/link/lpt_adapter.h"
#include "tests/support/kit_link.h"
#include "tests/support/sap_server.h"
#include "tools/fwimage/fwimage.h"

#include <optional>

using namespace fwtest;

namespace {

constexpr const char* kDone = "All steps completed successfully.";

enum class PodFamily { parallel, usb };

struct Family {
    PodFamily family;
    const char* image;          // a newer image for a pod at 5.07
    std::uint32_t image_block;  // the update block as the image addresses it
    std::uint16_t memory_block; // ... and as pod memory shows it
};
const Family kParallel{PodFamily::parallel, "CorvexEns.508", 0x8000, 0x8000};
const Family kUsb{PodFamily::usb, "usbbdmens.508", 0xF8000, 0x4000};
// The kit's FX pod (the USB pod with a logic device), through the USB kit channel.
const Family kKitFx{PodFamily::usb, "usbcxfx20bdmens.508", 0xF8000, 0x4000};

class PodUpdateTest : public BootloaderTest {
protected:
    linktest::SimPortIo io;
    firmware::StatusLineProgressView view;
    std::optional<testsupport::KitBound> kit;
    int pod = -1;

    void SetUp() override {
        BootloaderTest::SetUp();
        platform::set_port_io(&io);
        io.ports = {0x378, 0x278};
        install();
    }
    void TearDown() override {
        remove_decision();
        targetlink::close_port_driver();
        kit.reset();
        platform::set_port_io(nullptr);
        BootloaderTest::TearDown();
    }
    void install() { install_decision(view); }
    // A fresh simulator, link and decision, for the next case of a table.
    void restart() {
        firmware::shutdown_firmware_update();
        targetlink::close_port_driver();
        restart_link();
        install();
        status.lines.clear();
        dialogs.shown.clear();
        dialogs.message_answers.clear();
    }

    // The pod at 5.07 (original firmware 4.31) with its update block sealed.
    void add(const Family& f) {
        podsim::PodConfig c =
            f.family == PodFamily::parallel ? linktest::lpt_pod(0x378, 5, 7) : podsim::PodConfig{};
        c.major = 5;
        c.minor = 7;
        pod = podsim::add_pod(c);
        podsim::write_pod_memory(pod, 0xC058, {'4', '.', '3', '1'});
        podsim::make_two_firmware_pod(pod);
    }

    // Firmware for the block: its version characters at 0x58, code, a gap and a record at the end.
    std::vector<fwimage::Segment> image(const Family& f, const char* version = "5.08") {
        std::vector<std::uint8_t> code(0x200);
        for (std::size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 7 + 3);
        std::copy(version, version + 4, code.begin() + 0x58);
        return {{f.image_block, code}, {f.image_block + 0x3000, {1, 2, 3}}};
    }

    std::string path(const std::string& name) const { return (home / name).string(); }
    void write(const Family& f, const std::vector<fwimage::Segment>& segments) {
        ASSERT_TRUE(fwimage::write_image(path(f.image), segments, fwimage::Encoding::scrambled));
    }

    void identify(const Family& f, std::uint8_t usb_variant = 0) {
        dialogs.message_answers.push_back(shell::mrNo); // the retry question, should it come
        if (f.family == PodFamily::parallel) {
            targetlink::hub_state().port_table_valid = false;
            ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(1));
            targetlink::detect_interface();
        } else {
            open_port();
            targetlink::hub_state().pod_variant = usb_variant;
            targetlink::detect_interface();
        }
    }
    // The kit's FX pod at 5.07 (original firmware 4.31) with its update block sealed; a fresh simulator
    // has a fresh kit, registered with anew.
    void add_kit_fx() {
        kit.reset();
        kit.emplace();
        ASSERT_TRUE(kit->bound);
        podsim::PodConfig c = testsupport::kit_pod("Velkor,USB-CX-12 FX,KT0001");
        c.major = 5;
        c.minor = 7;
        pod = podsim::add_pod(c);
        podsim::write_pod_memory(pod, 0xC058, {'4', '.', '3', '1'});
        podsim::make_two_firmware_pod(pod);
    }
    void identify_kit_fx() {
        dialogs.message_answers.push_back(shell::mrNo); // the retry question, should it come
        open_port();
        targetlink::detect_interface();
    }
    std::vector<std::uint8_t> block(const Family& f) {
        return podsim::pod_memory(pod, f.memory_block, firmware::kUpdateBlockSize);
    }
};

TEST(UpdateBlockChecksum, CoversTheKeyByteNotTheChecksumAndAgreesWithThePod) {
    std::vector<std::uint8_t> b(firmware::kUpdateBlockSize, 0xFF);
    b[0] = 0x12;
    b[0x3FFE] = firmware::kUpdateBlockKey;
    const std::uint8_t sum = firmware::update_block_checksum(b.data());
    EXPECT_EQ(sum, podsim::update_block_crc8(b.data()));
    b[0x3FFF] = 0x00; // the checksum byte itself is not covered
    EXPECT_EQ(firmware::update_block_checksum(b.data()), sum);
    b[0x3FFE] ^= 1; // the key byte is
    EXPECT_NE(firmware::update_block_checksum(b.data()), sum);
    EXPECT_EQ(firmware::kUpdateBlockKey, podsim::kPodUpdateKey);
    // CRC-8/SMBUS of "123456789" is 0xF4; fed from the end (the zeros above change nothing from a
    // start of 0), the block holds it reversed at its bottom.
    std::vector<std::uint8_t> check(firmware::kUpdateBlockSize, 0);
    const char* digits = "987654321";
    std::copy(digits, digits + 9, check.begin());
    std::vector<std::uint8_t> zeros(firmware::kUpdateBlockSize, 0);
    EXPECT_EQ(firmware::update_block_checksum(zeros.data()), 0);
    EXPECT_EQ(firmware::update_block_checksum(check.data()), 0xF4);
}

TEST_F(PodUpdateTest, WholeUpdateBringsThePodToTheNewVersionAndReconnects) {
    for (const Family& f : {kUsb, kParallel}) {
        SCOPED_TRACE(f.image);
        restart();
        add(f);
        const auto segments = image(f);
        write(f, segments);
        identify(f);

        EXPECT_TRUE(status.has(kDone)) << ::testing::PrintToString(status.lines);
        EXPECT_TRUE(status.has("Firmware update successful."));
        EXPECT_TRUE(status.has("Success. Version is 431."));
        EXPECT_TRUE(status.has("Corvex Cable Rom Versions - 5.07(Updated)/4.31(Original)"));
        EXPECT_TRUE(status.has("Corvex Cable Rom Versions - 5.08(Updated)/4.31(Original)"));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_SUCCESS);
        EXPECT_FALSE(podsim::original_firmware_running(pod));
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 5);
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 8);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();

        // The records at their places, 0xFF in the gaps, the key and the checksum at the end.
        const std::vector<std::uint8_t> b = block(f);
        EXPECT_TRUE(std::equal(segments[0].bytes.begin(), segments[0].bytes.end(), b.begin()));
        EXPECT_EQ(b[0x200], 0xFF);
        EXPECT_EQ(b[0x3000], 1);
        EXPECT_EQ(b[0x3FFE], firmware::kUpdateBlockKey);
        EXPECT_EQ(b[0x3FFF], firmware::update_block_checksum(b.data()));
        if (f.family == PodFamily::parallel) {
            EXPECT_EQ(targetlink::pod_state().pod_boot_select, 0xAA);
            EXPECT_EQ(podsim::pod_memory(pod, 0xFF7E, 1)[0], 0x80);
            EXPECT_TRUE(status.has("Verifying MCU block protect register ... "));
            // 256 pieces of 64 bytes, the key, the checksum and the block-protect byte.
            EXPECT_EQ(sent(pod, {0x07, 0x10}).size(), 256u + 3u);
        } else {
            EXPECT_EQ(sent(pod, {0x07, 0x11}).size(), 32u);            // one erase per sector
            EXPECT_EQ(sent(pod, {0x07, 0x10}).size(), 256u + 2u + 1u); // and 07 10 alone at the end
        }
    }
}

// A cancel in chalbrook (the abort button, pressed twice) before the pod is restarted into its original
// firmware stops the update there: the pod keeps running the firmware it had and says so. Once the
// pod's block is being written, the update is finished first. The run ends as cancelled after the
// update's result.
TEST_F(PodUpdateTest, ACancelStopsTheUpdateOnlyBeforeItsFirstChange) {
    struct Case {
        const Family& family;
        const char* at;
        bool stops;
    } cases[] = {
        {kParallel, "Loading new Firmware data ...", true},
        {kUsb, "Loading new Firmware data ...", true},
        {kUsb, "Updating Corvex Firmware ...", false},
    };
    ChalbrookRuns runs;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family.image) + " " + c.at);
        restart();
        runs.begin();
        add(c.family);
        write(c.family, image(c.family));
        ChalbrookRuns::cancel_at(c.at, 2, view, [&] { identify(c.family); });

        ChalbrookRuns::expect_cancelled_end(status, c.stops);
        EXPECT_EQ(status.has("Nothing was erased or written: the interface keeps its firmware 5.07."),
                  c.stops);
        EXPECT_EQ(status.has("Booting Corvex to original firmware (please wait) ... "), !c.stops);
        EXPECT_EQ(sent(pod, {0x07, 0x10}).empty(), c.stops);
        EXPECT_FALSE(podsim::original_firmware_running(pod));
        const std::vector<std::uint8_t> b = block(c.family);
        EXPECT_EQ(std::string(b.begin() + 0x58, b.begin() + 0x5C), c.stops ? "5.07" : "5.08");
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

// A signal (Ctrl-C) that comes while the pod restarts after the update's result, once the update has
// looked at the events for the last time: chalbrook's run ends as cancelled as soon as the update has
// ended, after its result, before the link goes on to the target. It was not looked for, and the run went
// on until a later look at the events.
TEST_F(PodUpdateTest, ASignalAsThePodRestartsAfterTheUpdateEndsTheRun) {
    struct SignalAfterTheResult : firmware::StatusLineProgressView, shell::ApplicationHooks {
        int pod = -1;
        std::size_t armed_at = SIZE_MAX; // the pod's commands when the result was shown
        bool came = false;
        void result_shown(const firmware::ProgressWindowModel& m) override {
            StatusLineProgressView::result_shown(m);
            armed_at = podsim::commands(pod).size();
        }
        // The signal is there once the pod has been sent something after the result.
        void process_messages() override {
            if (came || armed_at == SIZE_MAX || podsim::commands(pod).size() <= armed_at) return;
            came = true;
            shell::abort_button_click();
        }
    };
    ChalbrookRuns runs;
    for (const Family& f : {kParallel, kUsb}) {
        SCOPED_TRACE(f.image);
        restart();
        runs.begin();
        add(f);
        write(f, image(f));
        SignalAfterTheResult signal;
        signal.pod = pod;
        firmware::set_progress_view(&signal);
        shell::set_application_hooks(&signal);
        EXPECT_THROW(identify(f), shell::ExitingApplication);
        shell::set_application_hooks(nullptr);
        firmware::set_progress_view(&view);
        EXPECT_TRUE(signal.came);
        EXPECT_EQ(ChalbrookRuns::halted_with(), 1);
        EXPECT_TRUE(status.has("Firmware update successful."));
        ASSERT_FALSE(status.lines.empty());
        EXPECT_EQ(status.lines.back(), "Canceled by user.");
        const std::vector<std::uint8_t> b = block(f);
        EXPECT_EQ(std::string(b.begin() + 0x58, b.begin() + 0x5C), "5.08");
    }
}

// The image is checked whole before the pod is touched: a record past the block refuses it, nothing
// is erased or written, and the pod stays on the firmware it ran.
TEST_F(PodUpdateTest, RecordOutsideTheBlockIsRejectedBeforeThePodIsTouched) {
    for (const Family& f : {kParallel, kUsb}) {
        SCOPED_TRACE(f.image);
        restart();
        add(f);
        auto segments = image(f);
        segments.push_back({f.image_block + 0x3FFF, {0x11, 0x22}}); // ends one byte past the block
        write(f, segments);
        identify(f);
        EXPECT_TRUE(status.has("The Update File contains invalid data."));
        const std::string last = "$" + firmware::hex8_text(f.image_block + 0x3FFF);
        EXPECT_TRUE(status.has("Refused firmware image " + path(f.image) + ": the record of line 19 at " +
                               last + " lies outside $" + firmware::hex8_text(f.image_block) + "-$" +
                               firmware::hex8_text(f.image_block + 0x3FFF) + "."))
            << ::testing::PrintToString(status.lines);
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_FALSE(status.has(kDone));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
        EXPECT_TRUE(sent(pod, {0x07, 0x11}).empty()); // nothing was erased
        EXPECT_TRUE(sent(pod, {0x07, 0x10}).empty()); // nor written
        EXPECT_FALSE(podsim::original_firmware_running(pod));
        EXPECT_FALSE(status.has("Booting Corvex to original firmware (please wait) ... "));
    }
}

// A damaged image is refused before the pod is touched: it keeps running the firmware it ran, nothing
// is erased or written.
TEST_F(PodUpdateTest, DamagedImagesChangeNothingOnThePod) {
    for (const Family& f : {kParallel, kUsb}) {
        for (const fwimage::Damage d : fwimage::every_damage()) {
            SCOPED_TRACE(std::string(f.image) + " " + fwimage::damage_name(d));
            restart();
            add(f);
            ASSERT_TRUE(
                fwimage::write_damaged_image(path(f.image), image(f), fwimage::Encoding::scrambled, d));
            identify(f);
            EXPECT_EQ(firmware::progress_window().last_status_line.rfind(
                          "Refused firmware image " + path(f.image) + ": ", 0),
                      0u)
                << firmware::progress_window().last_status_line;
            EXPECT_TRUE(status.has("Firmware update failed."));
            EXPECT_FALSE(status.has(kDone));
            EXPECT_TRUE(sent(pod, {0x07, 0x11}).empty());
            EXPECT_TRUE(sent(pod, {0x07, 0x10}).empty());
            EXPECT_TRUE(sent(pod, {0x07, 0x0F}).empty()); // not even restarted into its original firmware
            EXPECT_FALSE(podsim::original_firmware_running(pod));
            if (f.family == PodFamily::parallel) {
                EXPECT_NE(targetlink::pod_state().pod_boot_select, 0x00);
            }
        }
    }
}

// The pod reports the version characters its updated firmware carries: an image whose characters are
// missing or name another version than its file name offers is refused before the pod is touched, and
// the pod keeps running the firmware it ran. The next run finds the same and again leaves it alone.
TEST_F(PodUpdateTest, AnImageWhoseVersionCharactersDoNotNameItsVersionChangesNothingOnThePod) {
    struct Case {
        const char* name;
        const char* characters;
        const char* reason; // after "version characters at $address"
    } cases[] = {
        {"5.02", "5.02",
         "it carries version 5.02 in its version characters, not 5.08 as its file name offers"},
        {"none", "\xFF\xFF\xFF\xFF", nullptr},
        {"not digits", "5,08", nullptr},
    };
    for (const Family& f : {kParallel, kUsb}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.image) + ": " + c.name);
            restart();
            add(f);
            write(f, image(f, c.characters));
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run);
                if (run == 2) begin_next_run(view);
                identify(f);
                const std::string reason = c.reason ? c.reason
                                                    : "it carries no version characters at $" +
                                                          firmware::hex8_text(f.image_block + 0x58) +
                                                          ", so the device would run no firmware";
                EXPECT_TRUE(status.has("Refused firmware image " + path(f.image) + ": " + reason + "."))
                    << ::testing::PrintToString(status.lines);
                EXPECT_TRUE(status.has("Firmware update failed."));
                EXPECT_FALSE(status.has(kDone));
                EXPECT_TRUE(sent(pod, {0x07, 0x11}).empty()); // nothing erased
                EXPECT_TRUE(sent(pod, {0x07, 0x10}).empty()); // nor written
                EXPECT_TRUE(sent(pod, {0x07, 0x0F}).empty()); // not restarted into its original firmware
                EXPECT_FALSE(podsim::original_firmware_running(pod));
                EXPECT_EQ(firmware::read_pod_firmware_version(), 507);
                const std::vector<std::uint8_t> b = block(f);
                EXPECT_EQ(std::string(b.begin() + 0x58, b.begin() + 0x5C), "5.07");
            }
        }
    }
}

// The kit's FX pod programs its logic device from the same image: an image without data for it is
// refused before the pod's flash is erased.
TEST_F(PodUpdateTest, FxImageWithoutLogicDeviceDataIsRefused) {
    add_kit_fx();
    write(kKitFx, image(kKitFx));
    identify_kit_fx();
    EXPECT_TRUE(status.has("Refused firmware image " + path(kKitFx.image) +
                           ": it holds no data for $01000000-$010039FF."))
        << ::testing::PrintToString(status.lines);
    EXPECT_TRUE(sent(pod, {0x07, 0x91}).empty());
    EXPECT_TRUE(sent(pod, {0x07, 0x11}).empty());
}

struct FailureCase {
    const char* name;
    std::function<void(int pod, bool parallel)> inject;
    const char* text_parallel;
    const char* text_usb;
    bool pod_answers; // the pod is there afterwards, on its original firmware
};

TEST_F(PodUpdateTest, FailuresEndWithTheirTextAndThePodOnItsOriginalFirmware) {
    using podsim::BootFaultKind;
    const std::vector<FailureCase> cases = {
        {"write refused",
         [](int p, bool) {
             podsim::add_boot_fault(p, {BootFaultKind::RefuseWrite, 10});
         },
         "Updating Corvex Firmware : ERROR!!!", "Updating Corvex Firmware : ERROR!!!", true},
        {"a piece written wrong",
         [](int p, bool) {
             podsim::add_boot_fault(p, {BootFaultKind::CorruptWrite, 0, 1});
         },
         "Verifying Firmware : ERROR!!!", "Verifying Firmware : ERROR!!!", true},
        // Only the parallel pod writes its key alone (the USB pod's comes again with the checksum).
        {"key written wrong",
         [](int p, bool) {
             podsim::add_boot_fault(p, {BootFaultKind::CorruptWrite, 256, 1});
         },
         "Error: the pod did not start the new firmware.", nullptr, true},
        {"checksum written wrong",
         [](int p, bool) {
             podsim::add_boot_fault(p, {BootFaultKind::CorruptWrite, 257, 1});
         },
         "Failure.", "Failure.", true},
        {"updated firmware never comes back",
         [](int p, bool parallel) {
             // The parallel pod started its updated firmware once already, at the first identification.
             podsim::add_boot_fault(p, {BootFaultKind::RebootNeverReturns, parallel ? 1u : 0u});
         },
         "Error. Check LPT/USB port, POWER, Connections.", "Error. Check LPT/USB port, POWER, Connections.",
         false},
        {"link lost while writing",
         [](int p, bool) {
             podsim::add_fault(p, {podsim::FaultKind::Unplug, {0x07, 0x10}, 5, 1, 0});
         },
         "Updating Corvex Firmware : ERROR!!!", "Updating Corvex Firmware : ERROR!!!", false},
    };
    for (const Family& f : {kParallel, kUsb}) {
        const bool parallel = f.family == PodFamily::parallel;
        for (const FailureCase& c : cases) {
            if (!parallel && !c.text_usb) continue;
            SCOPED_TRACE(std::string(f.image) + ": " + c.name);
            restart();
            add(f);
            write(f, image(f));
            c.inject(pod, parallel);
            identify(f);

            const std::string text = parallel ? c.text_parallel : c.text_usb;
            EXPECT_TRUE(status.has(text));
            EXPECT_EQ(firmware::progress_window().last_status_line, text);
            EXPECT_FALSE(status.has(kDone));
            EXPECT_FALSE(status.has("Firmware update successful."));
            EXPECT_TRUE(status.has("Firmware update failed."));
            EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
            if (parallel) {
                EXPECT_EQ(targetlink::pod_state().pod_boot_select, 0x00);
            }
            EXPECT_EQ(podsim::plugged(pod), c.pod_answers);
            if (c.pod_answers) {
                // Usable on its old firmware: the link is up and the running firmware is the original.
                EXPECT_TRUE(podsim::original_firmware_running(pod));
                EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
                EXPECT_EQ(firmware::read_pod_firmware_version(), 431);
                EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
            } else {
                EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
            }
        }
    }
}

TEST_F(PodUpdateTest, UsbSectorThatFailsTwiceIsErasedAtTheThirdAttempt) {
    for (const std::uint32_t failures : {2u, 3u}) {
        SCOPED_TRACE(failures);
        restart();
        add(kUsb);
        write(kUsb, image(kUsb));
        // The fourth sector refuses its first `failures` attempts.
        podsim::add_boot_fault(pod, {podsim::BootFaultKind::RefuseErase, 3, failures});
        identify(kUsb);
        if (failures == 2) {
            EXPECT_TRUE(status.has(kDone));
            EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 8);
        } else {
            EXPECT_TRUE(status.has("Flash Erase Failed. Result = $0001"));
            EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
            EXPECT_TRUE(podsim::original_firmware_running(pod));
        }
    }
}

TEST_F(PodUpdateTest, FxPodPassesOverItsLogicDeviceRecordsAndThenRunsTheLogicDeviceStep) {
    for (const bool through_kit : {false, true}) {
        SCOPED_TRACE(through_kit ? "the kit's FX pod" : "an FTDI pod of the FX variant");
        restart();
        const Family& f = through_kit ? kKitFx : kUsb;
        if (through_kit)
            add_kit_fx();
        else
            add(kUsb);
        auto segments = image(f);
        segments.push_back({0x1000000, {0xAB, 0xCD}}); // the logic-device window
        write(f, segments);
        if (through_kit) {
            identify_kit_fx();
        } else {
            dialogs.message_answers.push_back(shell::mrNo);
            open_port();
            targetlink::hub_state().pod_variant = 2;
            targetlink::detect_interface();
        }
        // The flash steps passed over the logic-device record.
        EXPECT_TRUE(status.has("Resetting Corvex to updated firmware ... "));
        EXPECT_EQ(podsim::pod_memory(pod, 0x4058, 4), (std::vector<std::uint8_t>{'5', '.', '0', '8'}));
        if (through_kit) {
            // Only the kit's FX pod has a logic device; this pod does not answer its operation lists,
            // so the update ends on the logic-device step's text, never as a success.
            EXPECT_TRUE(status.has("Updating Corvex FX Logic, please wait ..."));
            EXPECT_NE(firmware::progress_window().last_status_line, "Success.");
            EXPECT_FALSE(status.has(kDone));
            EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
        } else {
            EXPECT_TRUE(status.has(kDone));
        }
    }
}

TEST_F(PodUpdateTest, BlockProtectAlreadySetIsLeftAlone) {
    add(kParallel);
    podsim::write_pod_memory(pod, 0xFF7E, {0x80});
    write(kParallel, image(kParallel));
    identify(kParallel);
    EXPECT_TRUE(status.has(kDone));
    EXPECT_FALSE(status.has("Programming MCU block protect register ... "));
    EXPECT_FALSE(status.has("Verifying MCU block protect register ... "));
    EXPECT_EQ(sent(pod, {0x07, 0x10}).size(), 256u + 2u); // the pieces, the key and the checksum
}

class StandAloneSeamTest : public linktest::LinkTest {
protected:
    testsupport::SapServer server;
    void TearDown() override {
        targetlink::sap_close();
        server.stop();
        LinkTest::TearDown();
    }
};

TEST_F(StandAloneSeamTest, AnnouncementAndEndOfAnUpdateReachTheProgrammer) {
    podsim::SapDeviceConfig c;
    c.address = "127.0.0.7";
    const int d = podsim::sap_add_device(c);
    ASSERT_TRUE(server.start());
    targetlink::udp_state().broadcast_port = server.port;
    ASSERT_EQ(targetlink::sap_open_ethernet("127.0.0.7", server.port), targetlink::SAP_OK);
    firmware::UpdateProcedures& procs = firmware::link_update_procedures();
    procs.sap_command_60_announce_update(13);
    procs.sap_command_61_end_update();
    const auto& sent = podsim::sap_commands(d);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], (std::vector<std::uint8_t>{1, 0x3C, 13, 1}));
    EXPECT_EQ(sent.back(), (std::vector<std::uint8_t>{1, 0x3D}));
}

} // namespace
