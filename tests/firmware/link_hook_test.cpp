// The decision reached from the link's pod identification on the simulated pod: the pod's facts come
// from the link, and the check runs once per run, at the first identification.
#include "firmware_fixture.h"

#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "platform/clock.h"
#include "podsim/podsim.h"
#include "tests/support/podsim_link.h"

namespace fwtest {
namespace {

// Fixture that brings up the simulated pod link between two module runs, captures status lines and
// installs fake update procedures; TearDown undoes SetUp in reverse order.
class LinkHookTest : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 1};
    std::unique_ptr<platform::ScopedClock> scoped;
    engine::ModuleRun modules, modules_after_link;
    std::string folder;
    testsupport::StatusCapture status;
    FakeProcedures procs;

    void SetUp() override {
        scoped = std::make_unique<platform::ScopedClock>(clock);
        folder = testsupport::make_temp_folder("fwlink");
        ASSERT_FALSE(folder.empty());
        platform::set_program_folder(folder);
        modules.start(shell::ProgramKind::halbrook, "program state", "text variables");
        // The second module run starts only once the link is up, and the assertion ends SetUp if
        // it is not.
        ASSERT_TRUE(testsupport::podsim_link_up());
        modules_after_link.start(shell::ProgramKind::halbrook, "programming commands", "dialogs");
        shell::add_status_sink(&status);
        firmware::init_firmware_update();
        firmware::set_update_procedures(&procs);
    }
    void TearDown() override {
        // The procedures are detached before the update module shuts down, and the link is dropped
        // between stopping the two module runs.
        firmware::set_update_procedures(nullptr);
        firmware::shutdown_firmware_update();
        shell::remove_status_sink(&status);
        modules_after_link.stop();
        testsupport::podsim_link_down();
        modules.stop();
        platform::set_program_folder("");
        scoped.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

TEST_F(LinkHookTest, FirstIdentificationChecksWithThePodOfTheLink) {
    // This firmware file in the program folder is the one the update is expected to be handed.
    std::ofstream(folder + "/USBBDMENS.410") << "S9030000FC\n";
    ::chmod((folder + "/USBBDMENS.410").c_str(), 0644);
    podsim::PodConfig cfg;
    cfg.major = 4;
    cfg.minor = 0;
    podsim::add_pod(cfg);
    // Marking the port table invalid makes the driver load below see the pod just added.
    targetlink::hub_state().port_table_valid = false;
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
    // The fake update reports success, so the handoff flag must be down again once detection
    // returns.
    procs.on_update = [] {
        // Inside the update the link's flag is up, so a re-identification starts nothing.
        EXPECT_TRUE(targetlink::firmware_handoff().update_in_progress);
        return true;
    };
    // The first identification in this run triggers the check, which calls the update exactly
    // once.
    targetlink::detect_interface();
    ASSERT_EQ(procs.count("update"), 1);
    EXPECT_EQ(procs.chosen_at_update[0].file, folder + "/USBBDMENS.410");
    const firmware::PodFacts& pod = firmware::current_pod_facts();
    ASSERT_NE(pod.family, nullptr);
    EXPECT_EQ(pod.family->updater, targetlink::FirmwareUpdater::usb_pod);
    // Pod version 4.0 is held as 400 and shown as the text "4.00".
    EXPECT_EQ(pod.pod_version_number, 400);
    EXPECT_EQ(firmware::update_texts().current_text, "4.00");
    EXPECT_FALSE(targetlink::firmware_handoff().update_in_progress);
    // A second identification in the same run must not check again, so the update count stays at
    // 1.
    targetlink::detect_interface();
    EXPECT_EQ(procs.count("update"), 1);
}

} // namespace
} // namespace fwtest
