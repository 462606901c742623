// Pod identification, timing, SYNC, divisor search, power and connection on the simulated pods.
#include "link_fixture.h"
#include "link/transports/pod_kinds.h"
#include "tests/support/kit_link.h"
#include "shell/strings.h"

using namespace linktest;

namespace {

// Firmware hook that records each requested interface-firmware check and counts validity queries.
// Tests read `checks` and `validity_calls` afterwards, and set `valid` beforehand to choose what
// every validity query answers.
struct RecordingFirmwareHook : targetlink::FirmwareUpdateHook {
    // One entry per call to check_interface_firmware_update, holding the version text it was
    // given. The identification test expects at most one entry per detection run.
    std::vector<std::string> checks;
    int validity_calls = 0;
    bool valid = true;
    void check_interface_firmware_update(const std::string& version) override { checks.push_back(version); }
    // Increments the counter before answering, so a test can tell whether the link asked at all,
    // and how often, regardless of the answer.
    bool pod_firmware_is_valid() override {
        ++validity_calls;
        return valid;
    }
};

// Dialog implementation that never shows anything: message boxes and plain messages are captured
// in `messages`, and queries and file choices are declined.
struct ScriptedDialogs : shell::DialogImpl {
    std::vector<std::string> messages;
    // Every question is answered with mrOk, so any code path that asks the user goes on as if
    // confirmed.
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType, shell::MsgDlgButtons, std::int32_t,
                             const shell::DialogContext&) override {
        messages.push_back(text);
        return shell::mrOk;
    }
    void show_message(const std::string& text) override { messages.push_back(text); }
    // Returning false reports the input as cancelled, so no test can depend on typed text.
    bool input_query(const std::string&, const std::string&, std::string&, std::size_t) override {
        return false;
    }
    bool open_file(const std::string&, const std::string&, const std::string&, std::string&) override {
        return false;
    }
};

} // namespace

// Each case starts from a fresh link with its own hook and a pod of the given firmware version or
// mode. The test then checks the status line, block capability, bootloader flag and firmware
// checks after one detection, and that a second detection prints and checks nothing more.
TEST_F(LinkTest, IdentificationOfEachPodVariant) {
    struct Case {
        const char* name;
        std::uint8_t major, minor;
        bool erased, bootloader;
        const char* line;
        bool block_capable;
        const char* firmware_check; // "" when none runs
    };
    const Case cases[] = {
        {"usb pod 5.07", 5, 7, false, false, "USB HCS08/HCS12 CORVEX detected - Flash Version 5.07", true,
         "5.07"},
        {"corvex 3.21", 3, 21, false, false, "BDM CORVEX detected - Flash Version 3.21", true, ""},
        {"corvex 3.19", 3, 19, false, false, "BDM CORVEX detected - Flash Version 3.19", false, ""},
        {"corvex 4.00", 4, 0, false, false, "BDM CORVEX detected - Flash Version 4.00", true, "4.00"},
        {"tolven 2.08", 2, 8, false, false, "TOLVEN12 detected - Flash Version 2.08", false, ""},
        {"newer 6.02", 6, 2, false, false, "Velkor Interface detected - Flash Version 6.02", true, "6.02"},
        {"erased", 5, 7, true, false, "Velkor Interface detected - Flash Version 255.255", true, "255.255"},
        {"bootloader", 5, 7, false, true, "Velkor Interface detected - Flash Version 1.05", false, "1.05"},
    };
    // restart_link and status.lines.clear run first in every iteration so that one case's pod,
    // state and status lines cannot satisfy the next case's expectations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        status.lines.clear();
        RecordingFirmwareHook hook;
        targetlink::set_firmware_update_hook(&hook);
        podsim::PodConfig cfg;
        cfg.major = c.major;
        cfg.minor = c.minor;
        cfg.erased_firmware = c.erased;
        cfg.bootloader_mode = c.bootloader;
        const int p = add_pod(cfg);
        open_port();
        targetlink::detect_interface();
        // After a successful detection HS_ERROR is expected to be nonzero; the silent-pod test
        // shows it at 0 when the pod never answers.
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_TRUE(status.has(c.line)) << (status.lines.empty() ? "" : status.lines.back());
        EXPECT_EQ(targetlink::bdm_state().block_capable, c.block_capable);
        EXPECT_EQ(targetlink::bdm_state().pod_bootloader_mode, c.bootloader);
        // Erased firmware reports 255.255 in the status line, but the stored version text is
        // expected as "XXX".
        if (c.erased) {
            EXPECT_EQ(targetlink::bdm_state().pod_version_text, "XXX");
        }
        if (*c.firmware_check) {
            ASSERT_EQ(hook.checks.size(), 1u);
            EXPECT_EQ(hook.checks[0], c.firmware_check);
            EXPECT_NE(targetlink::firmware_handoff().firmware_file_pattern.find("usbbdmens.???"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(hook.checks.empty());
        }
        // Only the bootloader case queries firmware validity, and it does so twice; no other
        // variant queries it at all.
        EXPECT_EQ(hook.validity_calls, c.bootloader ? 2 : 0);
        // The detected line and the check run once per run.
        status.lines.clear();
        // Detection is repeated on the same link without restarting, to prove the detected line
        // and the firmware check are not produced again.
        targetlink::detect_interface();
        EXPECT_FALSE(status.has("detected"));
        EXPECT_LE(hook.checks.size(), 1u);
        // The simulator collects protocol violations per pod, and an empty list means every
        // command the link sent was acceptable to that pod.
        EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
    }
}

// A pod in bootloader mode whose firmware the hook declares invalid must make connecting fail with
// a single error dialog.
TEST_F(LinkTest, InvalidBootloaderFirmwareIsRefused) {
    ScriptedDialogs dialogs;
    shell::set_dialog_impl(&dialogs);
    RecordingFirmwareHook hook;
    hook.valid = false;
    targetlink::set_firmware_update_hook(&hook);
    podsim::PodConfig cfg;
    cfg.bootloader_mode = true;
    add_pod(cfg);
    open_port();
    // connect_target returns false here rather than throwing, and the dialog capture shows why.
    EXPECT_FALSE(targetlink::connect_target());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0],
              "Error - firmware is invalid or corrupted. Please contact Velkor for assistance.");
    // No firmware-update check is requested once the firmware is judged invalid.
    EXPECT_TRUE(hook.checks.empty());
    // Entering background mode is also refused afterwards, so the refusal persists beyond the
    // failed connect.
    EXPECT_FALSE(targetlink::bdm_enter_background());
    shell::set_dialog_impl(nullptr);
}

TEST_F(LinkTest, SilentPodIsReported) {
    podsim::PodConfig cfg;
    // A NoAck fault makes the simulated pod stay silent, so detection gets no reply at all.
    cfg.faults.push_back(podsim::Fault{podsim::FaultKind::NoAck, {}, 0, 0, 0});
    add_pod(cfg);
    open_port();
    targetlink::detect_interface();
    // With no reply HS_ERROR stays 0, the power-and-connections message is printed, and block mode
    // stays off.
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(status.has("Could not contact Velkor BDM interface. Check Power and Connections."));
    EXPECT_FALSE(targetlink::bdm_state().block_capable);
}

// For each bus clock and firmware version, a full connect must measure the pod's BDM clock by
// SYNC, leave the link inside the simulator's timing window, and store the same divisor the
// simulator derives.
TEST_F(LinkTest, SyncFindsTheSimulatedClock) {
    struct Case {
        std::uint32_t bus_hz;
        std::uint8_t major, minor;
    };
    const Case cases[] = {{8'000'000, 5, 7}, {4'000'000, 4, 10}, {25'000'000, 3, 30}, {16'000'000, 3, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus_hz);
        restart_link();
        podsim::PodConfig cfg;
        cfg.major = c.major;
        cfg.minor = c.minor;
        cfg.target.bus_hz = c.bus_hz;
        const int p = add_pod(cfg);
        connect();
        // measured_target_frequency is the value connect obtained from SYNC; the comparison below
        // allows 3 % of the simulator's BDM clock.
        const double measured = targetlink::pod_state().measured_target_frequency;
        // The one-word reply of older pods is coarse: within 3 %.
        EXPECT_NEAR(measured, podsim::bdm_clock_hz(p), podsim::bdm_clock_hz(p) * 0.03);
        EXPECT_TRUE(podsim::link_in_window(p));
        // The divisor the link stored in IO_DELAY_CNT must equal the simulator's own io_delay for
        // that clock.
        EXPECT_EQ(podsim::io_delay(p), targetlink::bdm_state().IO_DELAY_CNT);
    }
}

// Bus clocks of 8 and 60 MHz are measured on the first SYNC; 70 MHz and 5 kHz lie outside the
// measurable range, give a result of 0, and cost exactly one more SYNC.
TEST_F(LinkTest, SyncOutsideTheClockRangeIsNoMeasurementAndIsTriedOnceMore) {
    struct Case {
        std::uint32_t bus_hz;
        int syncs;
        bool measured;
    };
    const Case cases[] = {
        {8'000'000, 1, true}, {60'000'000, 1, true}, {70'000'000, 2, false}, {5'000, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus_hz);
        restart_link();
        podsim::PodConfig cfg;
        cfg.target.bus_hz = c.bus_hz;
        const int p = add_pod(cfg);
        open_port();
        // The firmware version fields are set directly instead of running detection, so after
        // clear_records only the frequency query shows up on the wire.
        targetlink::bdm_state().pod_firmware_major = cfg.major;
        targetlink::bdm_state().pod_firmware_minor = cfg.minor;
        podsim::clear_records(p);
        const std::uint32_t f = targetlink::get_target_frequency_retry(10);
        const auto w = wire(p);
        // SYNC attempts are counted as wire commands whose text begins with "07 01".
        EXPECT_EQ(
            std::count_if(w.begin(), w.end(), [](const std::string& x) { return x.rfind("07 01", 0) == 0; }),
            c.syncs);
        // A zero return means no measurement, and target_frequency_known must agree with it.
        EXPECT_EQ(f != 0, c.measured) << f;
        EXPECT_EQ(targetlink::pod_state().target_frequency_known, c.measured);
    }
}

// A 2.08 pod has no SYNC, so connect must find the divisor by trying candidates; IO_DELAY_SET is
// cleared to force that search.
TEST_F(LinkTest, DivisorSearchOnPodsWithoutSync) {
    podsim::PodConfig cfg;
    cfg.major = 2;
    cfg.minor = 8;
    const int p = add_pod(cfg);
    open_port();
    targetlink::bdm_state().IO_DELAY_SET = false;
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(podsim::link_in_window(p));
    EXPECT_TRUE(status.has("io_delay_cnt = $" + shell::HexW(targetlink::bdm_state().IO_DELAY_CNT)));
    EXPECT_FALSE(status.has("Speed test"));
    // The candidates: every one to 20, then every second to 50, then every fourth.
    std::vector<int> tested;
    // Reset-and-status probes are 8-byte commands starting with 0x01, and bytes 1 and 2 carry the
    // candidate divisor high byte first, so 0x00 0x16 reads as 22.
    for (const auto& c : podsim::commands(p))
        if (c.payload.size() == 8 && c.payload[0] == 0x01)
            tested.push_back(c.payload[1] * 256 + c.payload[2]);
    // The expected order is 0..20, then 22..50 in steps of 2, then 54..94 in steps of 4: 21 + 15 +
    // 11 = 47 candidates.
    std::vector<int> expected;
    for (int i = 0; i <= 20; ++i)
        expected.push_back(i);
    for (int i = 22; i <= 50; i += 2)
        expected.push_back(i);
    for (int i = 54; i <= 94; i += 4)
        expected.push_back(i);
    // Only the first 47 probes are compared, since the search may send further probes after these
    // candidates.
    ASSERT_GE(tested.size(), expected.size());
    EXPECT_EQ(std::vector<int>(tested.begin(), tested.begin() + static_cast<long>(expected.size())),
              expected);
}

// A 500 kHz target needs a divisor of about 199, which the first search (up to 96) cannot reach,
// so connect falls back to the full speed test and ends above 96.
TEST_F(LinkTest, SlowTargetNeedsTheFullSpeedTestAndEscStopsIt) {
    podsim::PodConfig cfg;
    cfg.major = 2;
    cfg.minor = 8;
    cfg.target.bus_hz = 500'000; // divisor about 199: beyond the first search
    const int p = add_pod(cfg);
    open_port();
    targetlink::bdm_state().IO_DELAY_SET = false;
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("Speed test (ESC to abort) ... done."));
    EXPECT_TRUE(podsim::link_in_window(p));
    EXPECT_GT(targetlink::bdm_state().IO_DELAY_CNT, 96);

    // ESC during the search: nothing found, the divisor stays.
    status.lines.clear();
    // Divisor 7 is planted as a marker: an aborted speed test must leave it untouched.
    targetlink::bdm_state().IO_DELAY_CNT = 7;
    // A pending key 27 is the ESC the speed test's status line offers for aborting, so the test
    // stops before finding anything.
    shell::program_state.key_available = true;
    shell::program_state.last_key = 27;
    EXPECT_FALSE(targetlink::speed_test());
    EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, 7);
    EXPECT_TRUE(status.has("Could not find appropriate io_delay_cnt."));
}

// compute_io_delay_cnt returns the divisor and also writes a delay and a kHz value into its
// out-parameters.
TEST_F(LinkTest, TimingValues) {
    add_pod();
    open_port();
    std::uint32_t delay = 0, khz = 0;
    // A frequency of 0 gives divisor 2 with 33333 kHz.
    EXPECT_EQ(targetlink::compute_io_delay_cnt(0, delay, khz), 2);
    EXPECT_EQ(delay, 2u);
    EXPECT_EQ(khz, 33333u);
    // 8 MHz gives divisor 12, and halving the clock to 4 MHz doubles it to 24.
    EXPECT_EQ(targetlink::compute_io_delay_cnt(8'000'000, delay, khz), 12);
    EXPECT_EQ(khz, 8000u);
    EXPECT_EQ(targetlink::compute_io_delay_cnt(4'000'000, delay, khz), 24);
    // Faster than the pod: the divisor cannot go below 0.
    EXPECT_EQ(targetlink::compute_io_delay_cnt(300'000'000, delay, khz), 0);
    // With divisor 9 the pod clock comes out as 100 MHz / (9 + 1) = 10000 kHz, and the delay count
    // stays 9.
    targetlink::bdm_state().IO_DELAY_CNT = 9;
    targetlink::derive_pod_timing();
    EXPECT_EQ(targetlink::pod_state().pod_delay_count, 9u);
    EXPECT_EQ(targetlink::pod_state().pod_clock_khz, 10000u);
    EXPECT_EQ(targetlink::transfer_block_size(), 1008u);
    targetlink::bdm_state().hs_error_reload = 0xAB00;
    targetlink::bdm_state().HS_ERROR = 0x1200;
    // The text shows only the high byte of each register: 0xAB00 becomes $ABxx and 0x1200 becomes
    // $12xx.
    EXPECT_EQ(targetlink::handshake_state_text(), "(HC=$ABxx/HE=$12xx");
}

TEST_F(LinkTest, TimingOfThreeDotXPodsSwapsTheModeByteAroundTheCommand) {
    // Firmware 3.0-3.12 keeps the byte in the high half of pod word 0x0804, 3.13-3.20 in the low
    // half of 0x0808: 0x12 becomes 0x08 for the timing command and is put back after it.
    struct Case {
        std::uint8_t minor;
        std::uint16_t address, before, during;
        bool swapped;
    };
    // Each case is a minor version, the pod word address, its value before the timing command, the
    // value expected during it, and whether a swap happens. Minors 13 and 21 lie outside both
    // ranges, and values without 0x12 in the right half are never rewritten.
    const Case cases[] = {
        {5, 0x0804, 0x12AB, 0x08AB, true},   {12, 0x0804, 0x12AB, 0x08AB, true},
        {5, 0x0804, 0x34AB, 0x34AB, false},  {15, 0x0808, 0xCD12, 0xCD08, true},
        {20, 0x0808, 0xCD12, 0xCD08, true},  {15, 0x0808, 0xCD34, 0xCD34, false},
        {21, 0x0808, 0xCD12, 0xCD12, false}, {13, 0x0804, 0x12AB, 0x12AB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.minor));
        restart_link();
        podsim::PodConfig cfg;
        cfg.major = 3;
        cfg.minor = c.minor;
        const int p = add_pod(cfg);
        open_port();
        targetlink::bdm_state().pod_firmware_major = 3;
        targetlink::bdm_state().pod_firmware_minor = c.minor;
        // The mode word is planted before clear_records, so only writes made by send_pod_timing
        // appear in the recorded wire.
        targetlink::pod_write_memory_word(c.address, c.before);
        podsim::clear_records(p);
        targetlink::bdm_state().IO_DELAY_CNT = 9;
        targetlink::derive_pod_timing();
        EXPECT_TRUE(targetlink::send_pod_timing());
        const auto w = wire(p);
        // Builds the wire text of a pod memory-word write: "02", the address high and low bytes,
        // then the value high and low bytes. For example, 0x0804 with 0x08AB gives "02 08 04 08
        // AB".
        const auto written = [&](std::uint16_t v) {
            return "02 " + shell::HexB(static_cast<std::uint8_t>(c.address >> 8)) + " " +
                   shell::HexB(static_cast<std::uint8_t>(c.address)) + " " +
                   shell::HexB(static_cast<std::uint8_t>(v >> 8)) + " " +
                   shell::HexB(static_cast<std::uint8_t>(v));
        };
        const auto at = [&](const std::string& cmd) {
            return std::find(w.begin(), w.end(), cmd) - w.begin();
        };
        // The timing command is the first wire entry whose text begins with "07 00".
        const auto timing =
            std::find_if(w.begin(), w.end(), [](const std::string& x) { return x.rfind("07 00", 0) == 0; });
        ASSERT_NE(timing, w.end());
        // When swapped, the substituted value must be written before the timing command and the
        // original value after it.
        if (c.swapped) {
            EXPECT_LT(at(written(c.during)), timing - w.begin());
            EXPECT_GT(at(written(c.before)), timing - w.begin());
        } else {
            // When not swapped, no memory write of any kind may appear.
            EXPECT_EQ(std::count_if(w.begin(), w.end(),
                                    [](const std::string& x) { return x.rfind("02 ", 0) == 0; }),
                      0);
        }
        // Either way the word reads back as it was before.
        EXPECT_EQ(targetlink::pod_read_memory_word(c.address), c.before);
    }
}

// A kit-bound FX MINI pod powers its target, so this test checks the variant fields, the second
// clock base, power codes, the power-up delay and power-off at exit.
TEST_F(LinkTest, KitPodsVariantsClockBaseAndPower) {
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    podsim::PodConfig cfg = testsupport::kit_pod("Velkor,USB-CX-12 FX MINI,KT0001,REV 2");
    cfg.supplies_power = true;
    cfg.target.power = podsim::TargetPower::FromPod;
    const int p = add_pod(cfg);
    open_port(21);
    EXPECT_EQ(targetlink::hub_state().usb_subtype, targetlink::USB_KIT);
    EXPECT_EQ(targetlink::hub_state().pod_variant, 2);
    EXPECT_TRUE(targetlink::hub_state().small_pod);
    std::uint32_t delay = 0, khz = 0;
    // On this pod 8 MHz gives divisor 14 with delay 12, unlike the 12 computed on the default pod.
    EXPECT_EQ(targetlink::compute_io_delay_cnt(8'000'000, delay, khz), 14);
    EXPECT_EQ(delay, 12u); // the FX pod's second base is 100 MHz
    targetlink::bdm_state().IO_DELAY_CNT = 9;
    targetlink::derive_pod_timing();
    // Divisor 9 gives pod_clock_khz 12000 and delay count 8 on this pod.
    EXPECT_EQ(targetlink::pod_state().pod_delay_count, 8u); // 7.5 rounds to even
    EXPECT_EQ(targetlink::pod_state().pod_clock_khz, 12000u);

    // Power: the supply codes the settings define reach the pod; any other powers nothing.
    struct PowerCase {
        std::uint32_t code;
        bool sent;
    };
    // Codes 255, 128 and 0 are sent to the pod; 33 is not among the supply codes the settings
    // define.
    const PowerCase power[] = {{255, true}, {128, true}, {0, true}, {33, false}};
    for (const PowerCase& c : power) {
        SCOPED_TRACE(c.code);
        podsim::clear_records(p);
        status.lines.clear();
        // power_is_on is reset in every case so that each reinitialize_link attempts the power-up
        // again.
        targetlink::pod_state().power_is_on = false;
        targetlink::connection_settings().VortanPro_currentvoltage = c.code;
        targetlink::reinitialize_link();
        const auto w = wire(p);
        // A sent code appears on the wire as "07 23" followed by the code byte, so 128 is looked
        // for as "07 23 80".
        const bool sent = std::find(w.begin(), w.end(),
                                    "07 23 " + shell::HexB(static_cast<std::uint8_t>(c.code))) != w.end();
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(targetlink::pod_state().power_is_on, c.sent);
        if (!c.sent) {
            EXPECT_TRUE(status.has("target power not switched on"));
        }
    }
    // The first power-up waits for the supply, a second one with the same code does not.
    targetlink::pod_state().power_is_on = false;
    // The fixture clock must advance by at least 1,000,000 during the first power-up. Once power
    // is on with code 255, power_up_needs_delay reports no further wait.
    EXPECT_TRUE(targetlink::power_up_needs_delay(255));
    const std::uint64_t before = clock.waited();
    targetlink::poweruptarget(255);
    EXPECT_GE(clock.waited() - before, 1'000'000u);
    EXPECT_FALSE(targetlink::power_up_needs_delay(255));
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(podsim::link_in_window(p));
    // With poweroffonexit set, shutdown must leave the simulated target unpowered.
    targetlink::connection_settings().VortanPro_poweroffonexit = true;
    targetlink::power_down_target_at_exit();
    EXPECT_EQ(podsim::run_state(p), podsim::RunState::Unpowered);
}

// On the default pod, a power-up request sends nothing to the wire and is recorded only as trace
// error 15002.
TEST_F(LinkTest, FtdiPodCannotSwitchPower) {
    const int p = add_pod();
    connect();
    podsim::clear_records(p);
    targetlink::poweruptarget(255);
    EXPECT_TRUE(wire(p).empty());
    const auto& t = targetlink::recent_trace_lines();
    EXPECT_NE(std::find(t.begin(), t.end(), "Error 15002: poweruptarget not implemented"), t.end());
}

// A bootloader-mode pod answers query 4 with its bootloader version, here 123, while query 1
// returns 507.
TEST_F(LinkTest, FirmwareVersionQueries) {
    podsim::PodConfig cfg;
    cfg.bootloader_mode = true;
    cfg.bootloader_version = 123;
    cfg.a3_answer = 1;
    add_pod(cfg);
    open_port();
    EXPECT_EQ(targetlink::read_numeric_firmware_version(4), 123u);
    EXPECT_EQ(targetlink::read_numeric_firmware_version(1), 507u);
    EXPECT_TRUE(targetlink::pod_command_a3_is_set());
    EXPECT_TRUE(targetlink::detect_bootloader_mode());

    // A version above 9999 is no version.
    for (const auto& [reported, read] :
         {std::pair{9999u, 9999u}, std::pair{10000u, 0u}, std::pair{70000u, 0u}}) {
        SCOPED_TRACE(reported);
        restart_link();
        cfg.bootloader_version = reported;
        add_pod(cfg);
        open_port();
        // The bootloader version is accepted up to 9999; 10000 and 70000 both read as 0.
        EXPECT_EQ(targetlink::read_numeric_firmware_version(4), read);
    }
}

// The target starts unpowered, so the start-up reopen loop keeps asking the recovery handler until
// the register test passes.
TEST_F(LinkTest, ReopenLoopAtStartRunsUntilTheRegisterTestPasses) {
    podsim::PodConfig cfg;
    cfg.target.power = podsim::TargetPower::None;
    const int p = add_pod(cfg);
    open_port();
    // The scripted recovery always answers retry, and on its second call it switches external
    // power on. The loop therefore needs exactly two calls and then finds the target halted.
    recovery.answer = [&] {
        if (recovery.calls == 2) podsim::set_target_power(p, podsim::TargetPower::External);
        return targetlink::RECOVERY_RETRY;
    };
    targetlink::ensure_target_connected(21);
    EXPECT_EQ(recovery.calls, 2);
    EXPECT_FALSE(targetlink::pod_state().reopen_loop_running);
    EXPECT_EQ(podsim::run_state(p), podsim::RunState::Halted);
    EXPECT_TRUE(targetlink::bdm_register_test());
}

// With no answer scripted here, the first recovery call ends the reopen loop by throwing
// CommandException, and the running flag must be cleared even on that path.
TEST_F(LinkTest, ReopenLoopCancelledEndsTheProgram) {
    podsim::PodConfig cfg;
    cfg.target.power = podsim::TargetPower::None;
    add_pod(cfg);
    open_port();
    EXPECT_THROW(targetlink::ensure_target_connected(21), shell::CommandException);
    EXPECT_EQ(recovery.calls, 1);
    EXPECT_FALSE(targetlink::pod_state().reopen_loop_running);
}

// A 4.10 pod in non-sync mode is deliberately mistuned to divisor 50. The frequency-change check
// must then scan for a working divisor, report the new one and mark the frequency as changed.
TEST_F(LinkTest, ClockChangeScanFindsTheNewDivisor) {
    podsim::PodConfig cfg;
    cfg.major = 4;
    cfg.minor = 10;
    const int p = add_pod(cfg);
    connect();
    targetlink::pod_state().sync_clock_mode = false;
    targetlink::bdm_state().IO_DELAY_CNT = 50; // far from the 8 MHz target
    targetlink::derive_pod_timing();
    targetlink::send_pod_timing();
    podsim::clear_records(p);
    targetlink::check_target_frequency_change();
    EXPECT_TRUE(podsim::link_in_window(p));
    EXPECT_TRUE(targetlink::pod_state().frequency_has_changed);
    EXPECT_TRUE(status.has("Change of frequency Detected. IO_DELAY_CNT changed to $" +
                           shell::HexW(targetlink::bdm_state().IO_DELAY_CNT)));
    std::vector<int> tried;
    // Timing attempts are 9-byte commands beginning 0x07 0x00, with the divisor in bytes 2 and 3,
    // high byte first.
    for (const auto& c : podsim::commands(p))
        if (c.payload.size() == 9 && c.payload[0] == 0x07 && c.payload[1] == 0x00)
            tried.push_back(c.payload[2] * 256 + c.payload[3]);
    std::vector<int> expected;
    // The scan goes downward: 117 to 51 in steps of 3 (23 values), then 49 to 21 in steps of 2,
    // then single steps down to the divisor it settles on.
    for (int c = 117; c >= 51; c -= 3)
        expected.push_back(c);
    for (int c = 49; c >= 21; c -= 2)
        expected.push_back(c);
    for (int c = 20; c >= targetlink::bdm_state().IO_DELAY_CNT; --c)
        expected.push_back(c);
    EXPECT_EQ(tried, expected);
}

// In sync mode, a status byte with both top bits set is taken as implausible. The link then
// retunes by SYNC back to the good divisor, without calling recovery.
TEST_F(LinkTest, ImplausibleStatusRetunesBySync) {
    const int p = add_pod();
    connect();
    const std::uint16_t good = targetlink::bdm_state().IO_DELAY_CNT;
    ASSERT_TRUE(targetlink::pod_state().sync_clock_mode);
    targetlink::bdm_state().IO_DELAY_CNT = 50;
    targetlink::derive_pod_timing();
    targetlink::send_pod_timing();
    ASSERT_FALSE(podsim::link_in_window(p));
    const std::uint8_t s = targetlink::bdm_read_status();
    // 0xC0 masks the two top bits of the status byte, and both must be set.
    EXPECT_EQ(s & 0xC0, 0xC0);
    EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, good);
    EXPECT_TRUE(podsim::link_in_window(p));
    EXPECT_EQ(recovery.calls, 0);
}

TEST_F(LinkTest, DivisorSearchScoresItsWholeMapAndTakesTheMiddleOfTheLongestRun) {
    // A pod without SYNC; the target answers for the divisors first..last. Untested candidates take
    // the result of the one tested before them, also past the end of the search (up to 97 here).
    struct Case {
        int first, last;
        int found;
    };
    // For 90..101 the search picks 94; for 5..9 it picks the middle value 7.
    const Case cases[] = {{90, 101, 94}, {93, 200, 96}, {30, 40, 36}, {5, 9, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        restart_link();
        podsim::PodConfig cfg;
        cfg.major = 2;
        cfg.minor = 8;
        // The pod clock 100 MHz / (n + 1) lies within the tolerance for n = first..last only.
        const double fast = 100e6 / (c.first + 0.5), slow = 100e6 / (c.last + 1.5);
        // The bus clock is the midpoint of the pod clocks half a step outside first and last. For
        // 5..9: fast = 100e6 / 5.5 ≈ 18.18 MHz and slow = 100e6 / 10.5 ≈ 9.52 MHz, giving a bus of
        // about 13.85 MHz.
        cfg.target.bus_hz = static_cast<std::uint32_t>((fast + slow) / 2);
        // The tolerance is the half-width relative to that midpoint: (18.18 - 9.52) / (18.18 +
        // 9.52) × 100 ≈ 31.3 % for the 5..9 case.
        cfg.target.link_tolerance_percent = (fast - slow) / (fast + slow) * 100.0;
        add_pod(cfg);
        open_port();
        targetlink::bdm_state().pod_firmware_major = 2;
        targetlink::bdm_state().pod_firmware_minor = 8;
        // io_delay_search(0, 96) searches only up to 96, and must both store the chosen divisor
        // and set IO_DELAY_SET.
        EXPECT_TRUE(targetlink::io_delay_search(0, 96));
        EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, c.found);
        EXPECT_TRUE(targetlink::bdm_state().IO_DELAY_SET);
    }
}

TEST_F(LinkTest, ConnectAfterAClockChangeReconnectStillTakesTheStoredSpeedBranch) {
    // SYNC fails (a revision-2 pod), the divisor from before the clock change works: the reconnect
    // succeeds, and the branch chosen by the SYNC result follows it all the same.
    struct Case {
        const char* name;
        bool io_delay_set;
        int reset_and_status_at_least;
        bool speed_test;
    };
    // A stored divisor leads to exactly two reset-and-status probes. Without one, the speed test
    // runs, sends at least three probes and prints an io_delay_cnt line.
    const Case cases[] = {
        {"stored divisor: a second reset-and-status", true, 2, false},
        {"no stored divisor: the speed test", false, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        status.lines.clear();
        podsim::PodConfig cfg;
        cfg.major = 2;
        cfg.minor = 8;
        const int p = add_pod(cfg);
        open_port();
        targetlink::pod_state().frequency_has_changed = true;
        // The pre-change divisor 12 appears in the status line as $000C.
        targetlink::pod_state().frequency_has_changed_old_io_delay_cnt = 12;
        targetlink::bdm_state().IO_DELAY_SET = c.io_delay_set;
        podsim::clear_records(p);
        ASSERT_TRUE(targetlink::connect_target());
        EXPECT_TRUE(status.has("Changing IO_DELAY_CNT communications rate to $000C"));
        EXPECT_FALSE(targetlink::pod_state().frequency_has_changed);
        const auto w = wire(p);
        // A reset-and-status probe is 8 bytes, written as two hex digits each with single spaces:
        // 8 × 3 - 1 = 23 characters beginning "01 ".
        const auto resets = std::count_if(w.begin(), w.end(), [](const std::string& x) {
            return x.rfind("01 ", 0) == 0 && x.size() == 8 * 3 - 1;
        });
        if (c.speed_test)
            EXPECT_GE(resets, c.reset_and_status_at_least);
        else
            EXPECT_EQ(resets, c.reset_and_status_at_least);
        // The io_delay_cnt status line appears only when the speed test ran.
        EXPECT_EQ(status.has("io_delay_cnt = $"), c.speed_test);
        EXPECT_TRUE(podsim::link_in_window(p));
    }
}
