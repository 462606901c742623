// The updater's pod commands on the simulated pods: the link's test fixture (fresh shell, link and
// simulator per test, virtual time, the program folder in a temporary folder) with the OSBDM library
// bound to the simulator's boards and scripted dialogs.
#pragma once
#include "firmware/bootloader.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"
#include "link/transports/osbdm.h"
#include "podsim/bootloader.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "tests/link/link_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fwtest {

// Scripted answers, with an action run when a box is shown (the user re-plugging a board).
struct ActingDialogs : shell::ScriptedDialogs {
    std::function<void(const std::string&)> on_message;
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                             std::int32_t help_context, const shell::DialogContext& context) override {
        if (on_message) on_message(text);
        return ScriptedDialogs::message_dlg(text, type, buttons, help_context, context);
    }
};

// The decision with the link's procedures and a status-line view, as the programs install them.
inline void install_decision(firmware::StatusLineProgressView& view) {
    firmware::init_firmware_update();
    firmware::set_update_procedures(&firmware::link_update_procedures());
    firmware::set_progress_view(&view);
}
inline void remove_decision() {
    firmware::set_progress_view(nullptr);
    firmware::set_update_procedures(nullptr);
    firmware::shutdown_firmware_update();
}

class BootloaderTest : public linktest::LinkTest {
protected:
    ActingDialogs dialogs;

    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        shell::set_dialog_impl(&dialogs);
        firmware::init_bootloader();
    }

    void TearDown() override {
        firmware::shutdown_bootloader();
        shell::remove_status_sink(&status);
        shell::set_dialog_impl(nullptr);
        LinkTest::TearDown();
    }

    // The next run of the program on the same simulated pods: the link closed, the decision installed
    // anew with `view`, and the first identification to come.
    void begin_next_run(firmware::StatusLineProgressView& view) {
        targetlink::close_port_driver();
        remove_decision();
        install_decision(view);
        targetlink::pod_state().first_identification = true;
        status.lines.clear();
        dialogs.shown.clear();
    }

    // Payloads of the recorded pod commands that begin with `prefix`.
    static std::vector<std::vector<std::uint8_t>> sent(int pod, std::vector<std::uint8_t> prefix) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& c : podsim::commands(pod))
            if (c.payload.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), c.payload.begin()))
                out.push_back(c.payload);
        return out;
    }

    // The parameters of a recorded bootloader command, undone with the pod firmware's tables.
    static std::vector<std::uint8_t> parameters(const std::vector<std::uint8_t>& payload) {
        const std::uint8_t rb = payload.at(4);
        std::vector<std::uint8_t> p(payload.begin() + 6, payload.end());
        for (std::size_t i = 0; i < p.size(); ++i) {
            const std::uint8_t v = static_cast<std::uint8_t>(p[i] - podsim::kPodKey[(rb + i) & 0xFF]);
            p[i] = podsim::kPodInverse[static_cast<std::uint8_t>(v ^ rb)];
        }
        return p;
    }
};

// The abort button (Ctrl-C in chalbrook) pressed at a status line of an update, as often as asked: twice
// where a second press would end the program at once. `press` may be another request instead.
struct CancellingView : firmware::StatusLineProgressView {
    std::string at;
    int presses = 0;
    void (*press)() = &shell::abort_button_click;
    void status_changed(const firmware::ProgressWindowModel& m) override {
        StatusLineProgressView::status_changed(m);
        if (m.status_label != at) return;
        for (; presses > 0; --presses)
            press();
    }
};

// The cases of a test as chalbrook runs: each begins with the program state the test began with, a new
// abort button and no halt; a halt's code is kept instead of ending anything (it then unwinds as
// ExitingApplication). The test's state comes back at the end.
class ChalbrookRuns {
public:
    ChalbrookRuns() : saved_(shell::program_state) { shell::install_halt_routine(&record); }
    ~ChalbrookRuns() {
        shell::install_halt_routine(nullptr);
        shell::program_state = saved_;
    }
    ChalbrookRuns(const ChalbrookRuns&) = delete;
    ChalbrookRuns& operator=(const ChalbrookRuns&) = delete;
    void begin() {
        shell::program_state = saved_;
        shell::program_state.program_kind = shell::ProgramKind::chalbrook;
        shell::init_main_window_model();
        halted_with() = -1;
    }
    // The code of the last halt; -1: none.
    static std::int32_t& halted_with() {
        static std::int32_t code = -1;
        return code;
    }
    // Runs `identify` (the run's first identification) with the abort button pressed `presses` times at
    // the status line `at`; the run ends there by its halt. `view` is the test's view again afterwards.
    static void cancel_at(const std::string& at, int presses, firmware::StatusLineProgressView& view,
                          const std::function<void()>& identify) {
        CancellingView cancelling;
        cancelling.at = at;
        cancelling.presses = presses;
        firmware::set_progress_view(&cancelling);
        EXPECT_THROW(identify(), shell::ExitingApplication);
        firmware::set_progress_view(&view);
        EXPECT_EQ(cancelling.presses, 0) << "never reached";
    }
    // The end of a cancelled run: the update's result ("Firmware update canceled." when it stopped,
    // "Firmware update successful." when it ran to its end first), "Canceled by user." and the halt
    // code 1.
    static void expect_cancelled_end(const testsupport::StatusCapture& status, bool update_stopped) {
        EXPECT_EQ(halted_with(), 1);
        ASSERT_GE(status.lines.size(), 2u);
        EXPECT_EQ(status.lines.back(), "Canceled by user.");
        EXPECT_EQ(status.lines[status.lines.size() - 2],
                  update_stopped ? "Firmware update canceled." : "Firmware update successful.");
        EXPECT_EQ(status.has("Cancel noted: the update runs to its end first"), !update_stopped);
        EXPECT_FALSE(status.has("Cant find Update file."));
    }

private:
    static void record(std::int32_t code) { halted_with() = code; }
    shell::ProgramState saved_;
};

// The same with the decision installed as the programs install it: identification runs the updater.
class DecisionTest : public BootloaderTest {
protected:
    firmware::StatusLineProgressView view;

    void SetUp() override {
        BootloaderTest::SetUp();
        install_decision(view);
    }
    void TearDown() override {
        remove_decision();
        BootloaderTest::TearDown();
    }
};

} // namespace fwtest
