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
