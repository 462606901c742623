// The connection manager's model over the simulated pods: port list and hint, interface change,
// speed, supply and delay fields, the close that always takes the fields back, the start-up show and
// the re-entrancy guard.
#include "link/address_dialogs.h"
#include "link/connection_manager.h"
#include "link/transports/osbdm.h"

#include "link/transports/channels.h"
#include "link_fixture.h"
#include "tests/support/kit_link.h"

namespace {

using namespace targetlink;

// The user, scripted: edits the model's fields, then presses a button (its modal result).
struct ScriptedView : ConnectionDialogView {
    std::function<int(ConnectionManager&)> act = [](ConnectionManager&) { return CM_CONNECT; };
    int shown = 0;
    int run_modal(ConnectionManager& cm) override {
        ++shown;
        return act(cm);
    }
};

class ConnectionManagerTest : public linktest::LinkTest {
protected:
    ScriptedView view;
    void SetUp() override {
        LinkTest::SetUp();
        init_connection_manager();
        set_connection_dialog_view(&view);
    }
    void TearDown() override {
        set_connection_dialog_view(nullptr);
        shutdown_connection_manager();
        LinkTest::TearDown();
    }
};

TEST_F(ConnectionManagerTest, UsbWithNoPodHidesTheListShowsTheHintAndConnectOpensNothing) {
    connection_settings().interface_selection = 1;
    std::string hint;
    bool list_visible = true, faq = false;
    view.act = [&](ConnectionManager& cm) {
        hint = cm.hint;
        list_visible = cm.port_list_visible;
        faq = cm.faq_visible;
        return CM_CONNECT;
    };
    for (const char* showing : {"first showing", "a later showing"}) {
        faq = false;
        EXPECT_EQ(show_connection_dialog(), CM_CONNECT) << showing;
        EXPECT_EQ(hint, "Undetected. Disconnect/Connect USB cable. Click Refresh List.") << showing;
        EXPECT_FALSE(list_visible) << showing;
        EXPECT_TRUE(faq) << showing << ": the help link beside the hint";
        EXPECT_EQ(connection_dialog_chosen_port(), 0) << showing;
        EXPECT_FALSE(hub_state().port_open) << showing;
    }
}

TEST_F(ConnectionManagerTest, SwitchingInterfaceRescansAndSelectsTheFirstPod) {
    add_pod();
    add_pod();
    connection_settings().interface_selection = 0;
    hub_state().open_port_number = 1;
    std::vector<std::string> items;
    view.act = [&](ConnectionManager& cm) {
        EXPECT_EQ(cm.button4, "Add LPT Port");
        hub_state().port_table_valid = true; // a rescan must come from the change itself
        cm_interface_change(1);
        EXPECT_EQ(connection_settings().interface_selection, 1) << "stored at once";
        EXPECT_EQ(cm.port_position, 0);
        EXPECT_EQ(hub_state().open_port_number, 21);
        EXPECT_EQ(cm.speed_items.size(), 32u);
        items = hub_state().port_list_items;
        cm_port_change(1);
        return CM_CONNECT;
    };
    EXPECT_EQ(show_connection_dialog(), CM_CONNECT);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].rfind("USB1 : ", 0), 0u) << items[0];
    EXPECT_EQ(connection_dialog_chosen_port(), 22);
    EXPECT_TRUE(hub_state().port_open);
    EXPECT_EQ(hub_state().open_port_number, 22);
}

TEST_F(ConnectionManagerTest, FieldsAreTakenBackAtEveryCloseAbortIncluded) {
    add_pod();
    struct Case {
        const char* name;
        int result;
        const char* io_delay;
        int voltage_position;
        std::uint16_t io_delay_cnt;
        std::uint32_t supply_code;
    };
    const Case cases[] = {
        {"connect, 3V", CM_CONNECT, "5000", 1, 4096, SUPPLY_3V},
        {"abort, 2V", CM_ABORT, "12", 2, 12, SUPPLY_2V},
        {"closed, 5V", CM_CLOSED, "4096", 0, 4096, SUPPLY_5V},
    };
    for (const auto& c : cases) {
        connection_settings().interface_selection = 2;
        view.act = [&](ConnectionManager& cm) {
            cm.io_delay = c.io_delay;
            cm.bdm_speed = 1;
            cm.voltage_position = c.voltage_position;
            cm.show_at_start = false;
            cm.reset_delay_checked = true;
            cm.reset_delay = "40";
            cm.power_up = "300";
            return c.result;
        };
        EXPECT_EQ(show_connection_dialog(), c.result) << c.name;
        EXPECT_EQ(bdm_state().IO_DELAY_CNT, c.io_delay_cnt) << c.name;
        EXPECT_TRUE(bdm_state().IO_DELAY_SET) << c.name;
        EXPECT_EQ(connection_settings().VortanPro_currentvoltage, c.supply_code) << c.name;
        EXPECT_FALSE(connection_settings().show_dialog_at_start) << c.name;
        EXPECT_EQ(bdm_state().RESET_DELAY, 40u) << c.name;
        EXPECT_EQ(connection_settings().VortanPro_PowerUpDelay, 300u) << c.name;
        if (c.result != CM_CONNECT) {
            EXPECT_EQ(connection_dialog_chosen_port(), 0) << c.name;
        }
    }
    // Stored codes shown: 100 is shown as 3V, 255 as 5V, 0 as 2V.
    for (auto [code, position] : {std::pair{100u, 1}, {255u, 0}, {0u, 2}}) {
        connection_settings().VortanPro_currentvoltage = code;
        int shown = -1;
        view.act = [&](ConnectionManager& cm) {
            shown = cm.voltage_position;
            return CM_ABORT;
        };
        show_connection_dialog();
        EXPECT_EQ(shown, position) << code;
    }
}

TEST_F(ConnectionManagerTest, RelayClickReloadsTheDelayFields) {
    connection_settings().interface_selection = 2;
    connection_settings().VortanPro_PowerUpDelay = 250;
    view.act = [&](ConnectionManager& cm) {
        EXPECT_TRUE(cm.power_fields_enabled);
        cm.power_up = "999";
        cm.relay = false;
        update_power_controls(); // the relay check box's click
        EXPECT_EQ(cm.power_up, "250") << "an edit before the click is lost";
        EXPECT_FALSE(cm.power_fields_enabled);
        EXPECT_FALSE(cm.voltage_enabled);
        return CM_ABORT;
    };
    show_connection_dialog();
    EXPECT_FALSE(connection_settings().USE_VORTANPRO_RELAYS);
}

TEST_F(ConnectionManagerTest, StandAloneSpeedFromTheDriverTable) {
    connection_settings().interface_selection = 2; // COM ports 41-44, always present
    connection_settings().user_frequencies[FREQ_VORTAN] = 100;
    int position = -1;
    std::size_t items = 0;
    view.act = [&](ConnectionManager& cm) {
        position = cm.speed_position;
        items = cm.speed_items.size();
        return CM_ABORT;
    };
    show_connection_dialog();
    EXPECT_EQ(items, 39u);
    EXPECT_EQ(position, 33);
    EXPECT_EQ(connection_settings().user_frequencies[FREQ_VORTAN], 127u);
}

TEST_F(ConnectionManagerTest, AtStartAbortEndsAndASecondCallWhileOpenReturnsZero) {
    add_pod();
    connection_settings().show_dialog_at_start = true;
    int inner = -1;
    std::string notice;
    view.act = [&](ConnectionManager& cm) {
        notice = cm.error_label;
        inner = show_connection_dialog();
        return CM_ABORT;
    };
    EXPECT_FALSE(show_connection_dialog_at_start());
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(view.shown, 1);
    EXPECT_EQ(notice, kStartNotice);
    EXPECT_EQ(connection_manager().error_label, kLostNotice);
    EXPECT_FALSE(hub_state().port_open);

    view.act = [](ConnectionManager&) { return CM_CONNECT; };
    EXPECT_TRUE(show_connection_dialog_at_start());
    EXPECT_EQ(connection_dialog_chosen_port(), 21);
    EXPECT_TRUE(hub_state().port_open);

    connection_settings().show_dialog_at_start = false;
    EXPECT_TRUE(show_connection_dialog_at_start());
    EXPECT_EQ(view.shown, 2) << "not shown when the settings do not ask for it";
}

// The pod that Connect opens is identified, and its firmware update may lose the link again: that
// asks the user anew, with the lost link's notice (at start too), and never takes the answer of the
// showing whose window has closed.
TEST_F(ConnectionManagerTest, ALinkLostWhileConnectOpensThePortShowsTheDialogAgain) {
    // The update loses the pod and asks as the link's recovery does; the pod stays lost.
    struct UpdateLosingTheLink : FirmwareUpdateHook {
        int answer = -1;
        void check_interface_firmware_update(const std::string&) override {
            if (answer != -1) return;
            bdm_state().HS_ERROR = 0;
            answer = connection_manager_link_lost().result;
        }
    };
    for (const bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "at start" : "a later showing");
        init_connection_manager();
        restart_link();
        add_pod();
        pod_state().first_identification = true; // only a pod's first identification checks its firmware
        connection_settings().interface_selection = 1;
        connection_settings().show_dialog_at_start = true;
        UpdateLosingTheLink update;
        set_firmware_update_hook(&update);
        // The notice of every showing after the start's.
        const std::string later = at_start ? std::string(kLostNotice) : connection_manager().error_label;
        std::vector<std::string> notices;
        view.shown = 0;
        view.act = [&](ConnectionManager& cm) {
            notices.push_back(cm.error_label);
            return notices.size() == 1 ? CM_CONNECT : CM_ABORT;
        };
        if (at_start)
            EXPECT_TRUE(show_connection_dialog_at_start());
        else
            EXPECT_EQ(show_connection_dialog(), CM_CONNECT);
        set_firmware_update_hook(nullptr);
        EXPECT_EQ(view.shown, 2);
        EXPECT_EQ(update.answer, RECOVERY_ABORT);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0], at_start ? std::string(kStartNotice) : later);
        EXPECT_EQ(notices[1], later);
        EXPECT_EQ(connection_manager().error_label, later);
    }
}

// An OSBDM board has no speed list: the BDM speed choice is off and showing the dialog leaves every
// stored speed as it was.
TEST_F(ConnectionManagerTest, OsbdmBoardHasNoSpeedListAndKeepsItsStoredSpeed) {
    ASSERT_TRUE(osbdm_bind_functions(&podsim::osbdm_symbol));
    podsim::PodConfig board;
    board.kind = podsim::PodKind::Osbdm;
    board.osbdm.target_type = 4; // HCS12
    board.osbdm.firmware_type = 1;
    add_pod(board);
    connection_settings().interface_selection = 1;
    for (auto& f : connection_settings().user_frequencies)
        f = 7;
    const auto stored = connection_settings().user_frequencies;
    std::size_t items = 99;
    int position = 0;
    bool speed_choice = true, demo = false;
    std::vector<std::string> ports;
    view.act = [&](ConnectionManager& cm) {
        items = cm.speed_items.size();
        position = cm.speed_position;
        speed_choice = cm.bdm_speed_enabled;
        demo = cm.demo_labels_visible;
        ports = hub_state().port_list_items;
        return CM_CLOSED;
    };
    show_connection_dialog();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(items, 0u);
    EXPECT_EQ(position, -1);
    EXPECT_FALSE(speed_choice);
    EXPECT_TRUE(demo) << "an embedded board shows the demo-board labels";
    EXPECT_EQ(connection_settings().user_frequencies, stored);
}

// Connect on a port that does not open brings the manager back saying why, in place of its notice,
// and its notice comes back once a showing closed without that failure; at start the same.
TEST_F(ConnectionManagerTest, AFailedConnectShowsItsReasonAtTheNextShowing) {
    const std::string reason = "LPT1: address $0378 is not a parallel port of this machine.";
    connection_settings().interface_selection = 0;
    write_user_lpt_address(1, 0x378); // no parallel port of this machine is there
    std::vector<int> answers = {CM_CONNECT, CM_CONNECT, CM_ABORT, CM_ABORT};
    std::vector<std::string> notices;
    view.act = [&](ConnectionManager& cm) {
        notices.push_back(cm.error_label);
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    connection_manager().error_label = kLostNotice;
    for (int i = 0; i < 4; ++i)
        show_connection_dialog();
    EXPECT_EQ(notices, (std::vector<std::string>{kLostNotice, reason, reason, kLostNotice}));
    EXPECT_EQ(connection_manager().error_label, kLostNotice);

    notices.clear();
    answers = {CM_CONNECT, CM_ABORT};
    connection_settings().show_dialog_at_start = true;
    EXPECT_TRUE(show_connection_dialog_at_start());
    EXPECT_FALSE(show_connection_dialog_at_start());
    EXPECT_EQ(notices, (std::vector<std::string>{kStartNotice, reason}));
}

// The recovery halbrook installs: the manager itself.
struct ManagerRecovery : LinkRecovery {
    RecoveryChoice link_lost() override { return connection_manager_link_lost(); }
};

// New parallel-port addresses given from the manager of a lost link: OK ends the program. A command
// that was running ends as a cancel first ("Canceled by user.", halt code 1), then the notice; without
// a command the notice alone. The manager closes as a plain close either way.
TEST_F(ConnectionManagerTest, NewParallelAddressesFromALostLinkEndTheCommandFirst) {
    struct Case {
        const char* name;
        bool command_running;
        std::vector<std::string> last_lines;
        std::int32_t pending_exit_code;
    };
    // The lost link names its port and what was lost first; the command's progress goes on below it.
    const std::string lost = "Link lost on USB1 : Velkor USB BDM (VK3000001): the device is gone.";
    const Case cases[] = {
        {"during a command",
         true,
         {"Blank Checking ... ", lost, "Blank Checking ... Canceled by user.", kNewAddressesNotice},
         1},
        {"between commands", false, {"Blank Checking ... ", lost, kNewAddressesNotice}, 0},
    };
    testsupport::KitBound kit; // the kit library is there, as beside the program: its scans add no notice
    add_pod();
    ManagerRecovery manager;
    shell::ScriptedDialogs boxes;
    shell::set_dialog_impl(&boxes);
    connection_manager_hooks().show_lpt_address_dialog = [] {
        lpt_form_show();
        lpt_use_hex_click(2, true);
        lpt_address_dialog().slot[2].address = "0278";
        lpt_ok();
    };
    for (const auto& c : cases) {
        shell::init_program_state(shell::ProgramKind::halbrook);
        init_address_dialogs();
        write_user_lpt_address(2, 0);
        podsim::replug(0);
        connect();
        set_link_recovery(&manager);
        bool closing = false;
        view.shown = 0;
        view.act = [&](ConnectionManager& cm) {
            cm_button4_click();
            closing = cm.closing;
            return CM_CLOSED; // the view closes a closing manager
        };
        shell::program_state.command_busy = c.command_running;
        boxes.shown.clear();
        shell::write_status("Blank Checking ... "); // the command's progress, still open
        status.lines.clear();
        podsim::unplug(0);
        bool ended = false;
        try {
            bdm_read_word(0x1000);
        } catch (const shell::ExitingApplication&) {
            ended = true;
        }
        shell::program_state.command_busy = false;
        set_link_recovery(&recovery);
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(view.shown, 1) << c.name;
        EXPECT_TRUE(closing) << c.name;
        EXPECT_EQ(read_user_lpt_address(2), 0x278u) << c.name;
        EXPECT_EQ(status.lines, c.last_lines) << c.name;
        EXPECT_TRUE(shell::program_state.program_terminating) << c.name;
        EXPECT_EQ(shell::program_state.pending_exit_code, c.pending_exit_code) << c.name;
        EXPECT_FALSE(new_addresses_end_pending()) << c.name;
        // The status window goes with the program: the notice is shown in a box before the end.
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].text, kNewAddressesNotice) << c.name;
    }
    shell::set_dialog_impl(nullptr);
    connection_manager_hooks() = {};
}

// Opens of an FTDI pod, counted around the simulator's FT_OpenEx.
using OpenEx = std::uint32_t (*)(void*, std::uint32_t, void**);
int g_opens = 0;
OpenEx g_sim_open_ex = nullptr;
std::uint32_t counting_open_ex(void* arg, std::uint32_t flags, void** handle) {
    ++g_opens;
    return g_sim_open_ex(arg, flags, handle);
}
void* counting_lookup(const char* name) {
    if (std::string(name) != "FT_OpenEx") return linktest::recording_lookup(name);
    g_sim_open_ex = reinterpret_cast<OpenEx>(podsim::d2xx_symbol(name));
    return reinterpret_cast<void*>(&counting_open_ex);
}

// Connect in the manager of a lost link opens the chosen port, and that is the recovery's only open (a
// second one would wait out a serial programmer's settle time again, or claim a kit device twice); a
// port the pod no longer answers on is opened afresh even when the manager rescans nothing.
TEST_F(ConnectionManagerTest, ConnectAfterALostLinkOpensThePortOnce) {
    for (const bool shown_before : {false, true}) {
        SCOPED_TRACE(shown_before ? "a later showing (the ports rescanned)" : "the first showing");
        init_connection_manager();
        testsupport::podsim_link_down();
        ASSERT_TRUE(testsupport::podsim_link_up(&counting_lookup));
        add_pod();
        connect();
        podsim::write_cpu_block(0, 0x1400, {0xAB, 0xCD});
        if (shown_before) {
            view.act = [](ConnectionManager&) { return CM_CLOSED; };
            show_connection_dialog();
        }
        ManagerRecovery manager;
        set_link_recovery(&manager);
        view.shown = 0;
        view.act = [](ConnectionManager&) { return CM_CONNECT; };
        g_opens = 0;
        podsim::add_fault(0, podsim::Fault{podsim::FaultKind::NoAck, {0xE8}, 0, 1, 0});
        EXPECT_EQ(bdm_read_word(0x1400), 0xABCD);
        set_link_recovery(&recovery);
        EXPECT_EQ(view.shown, 1);
        EXPECT_EQ(g_opens, 1);
        EXPECT_TRUE(hub_state().port_open);
        EXPECT_EQ(hub_state().open_port_number, 21);
    }
}

} // namespace
