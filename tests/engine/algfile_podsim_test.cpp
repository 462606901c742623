// The keyword pass on the real link against the simulated pod and target: initialisation, keyword
// writes, and the bus clock measured by the counting loop.
#include "engine_fixture.h"

#include <cstdio>

#include "engine/engine_link.h"
#include "engine/runtime/mcu_registers.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "podsim/podsim.h"
#include "tests/support/alg_file.h"
#include "tests/support/podsim_link.h"

namespace enginetest {
namespace {

using engine::eng;

// Runs the engine over the simulated link. SetUp brings the link up after the base fixture, and
// TearDown takes it down before the base, in the reverse order.
class AlgFilePodTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        link_up();
    }
    void TearDown() override {
        link_down();
        EngineTest::TearDown();
    }
    void link_up() {
        ASSERT_TRUE(testsupport::podsim_link_up());
        // The recovery object belongs to the fixture, so link_down clears the pointer to it before
        // the link goes.
        targetlink::set_link_recovery(&recovery);
        engine::install_engine_link();
    }
    void link_down() {
        targetlink::set_link_recovery(nullptr);
        testsupport::podsim_link_down();
    }
    void open(const podsim::PodConfig& c = podsim::PodConfig{}) {
        pod = podsim::add_pod(c);
        // Marking the port table stale makes LOAD_PORT_DRIVER look again and find the pod just
        // added.
        targetlink::hub_state().port_table_valid = false;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
    }
    targetlink::CancelLinkRecovery recovery;
    int pod = 0;
};

TEST_F(AlgFilePodTest, KeywordPassInitialisesWritesAndMeasures) {
    open();
    // A header line, two keyword writes and one S1 record at 0x1000, which sets the algorithm
    // base.
    const std::string text = "SIMULATED TARGET\r\n"
                             "WRITE_BYTE=5A/00001800/\r\n"
                             "WRITE_WORD=BEEF/00001802/\r\n"
                             "S107100001020304DE\r\n";
    eng.PRG_FILE_NAME = write_file("sim.12P", testsupport::alg_file(text));
    ASSERT_TRUE(engine::parse_algorithm_directives()) << status_text();
    EXPECT_TRUE(status_has("Initialized."));
    EXPECT_EQ(eng.algorithm_base, 0x1000u);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1800), 0x5A);
    // The word 0xBEEF lands high byte first: 0xBE at 0x1802 and 0xEF at 0x1803.
    EXPECT_EQ(podsim::read_cpu(pod, 0x1802), 0xBE);
    EXPECT_EQ(podsim::read_cpu(pod, 0x1803), 0xEF);
    // The counting loop is in the algorithm's RAM ...
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x1000, 6),
              (std::vector<std::uint8_t>{0x08, 0x26, 0xFD, 0x02, 0x26, 0xFA}));
    // ... and measured the simulated bus clock of 8 MHz.
    EXPECT_NEAR(static_cast<double>(eng.bus_frequency_hz), 8e6, 8e6 * 0.05);
    // The multiplier is the measured frequency divided by 494253 in integers: for example,
    // 8,000,000 gives 16.
    EXPECT_EQ(eng.timing_multiplier, eng.bus_frequency_hz / 494253u);
    // The pass leaves the simulated CPU halted, and the pod recorded no violations.
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(AlgFilePodTest, ResetOnlyPassTouchesNoFile) {
    open();
    // An address of 0xFFFFFFFF selects the pass that only resets the target and reads no file.
    eng.srecord_address = 0xFFFFFFFF;
    EXPECT_TRUE(engine::parse_algorithm_directives());
    EXPECT_TRUE(status_has("Target has been RESET and is active."));
}

// The start-up of both programs on a port that opens: the target answers, Halbrook shows the command
// menu on CM, CHalbrook builds no menu; the options reached their owners.
TEST_F(AlgFilePodTest, StartUpConnectsAndShowsTheMenu) {
    // Each program starts with the link down and brings it up afterwards, in the order SetUp uses,
    // and then gets a pod of its own.
    for (auto kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
        SCOPED_TRACE(kind == shell::ProgramKind::halbrook ? "halbrook" : "chalbrook");
        link_down();
        start(kind);
        link_up();
        pod = podsim::add_pod(podsim::PodConfig{});
        // Static so that the capture-less hook can record rows into it. It is cleared because it
        // survives from the first program's run into the second.
        static std::vector<std::uint16_t> shown;
        shown.clear();
        engine::hooks.show_pick_list = [](std::uint16_t row, std::uint16_t) { shown.push_back(row); };
        engine::hooks.choose_and_open_script = [](const std::string&) {};
        // Options given as on a command line. status_has checks the echoed line, and the fields
        // below show which setting each option reached.
        engine::set_command_line({"halbrook", "NOSCAN", "USB1", "NOSORT", "V", "FREQ", "8000000"});
        // -1 means the start-up ran to its end without a halt.
        EXPECT_EQ(halt_of([] { engine::programmer_startup(); }), -1) << status_text();
        EXPECT_FALSE(shell::program_state.application_terminate_requested);
        EXPECT_TRUE(status_has("Command Line :halbrook NOSCAN USB1 NOSORT V FREQ 8000000"));
        EXPECT_FALSE(eng.sort_enabled);
        EXPECT_TRUE(eng.range_check_skip);
        EXPECT_TRUE(eng.bus_frequency_given);
        // Start-up alone loads no algorithm, and it leaves CM as the current command.
        EXPECT_FALSE(eng.algorithm_loaded);
        EXPECT_EQ(engine::cmdtab.current_command, engine::CMD_CM);
        // Only halbrook shows the pick list, once, on CM's row. The two programs' command tables
        // differ in their row counts.
        if (kind == shell::ProgramKind::halbrook) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], engine::find_command_row(engine::CMD_CM));
            EXPECT_EQ(engine::cmdtab.menu_row_count, 12);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(engine::cmdtab.menu_row_count, 7 + 38);
        }
    }
}

} // namespace
} // namespace enginetest
