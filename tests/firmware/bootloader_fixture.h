// The updater's pod commands on the simulated FTDI pod: fresh shell, link and simulator per test,
// virtual time, the program folder in a temporary folder, scripted dialogs.
#pragma once
#include "engine/module_order.h"
#include "firmware/bootloader.h"
#include "link/bdm.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/ftdi245.h"
#include "link/transports/osbdm.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "podsim/bootloader.h"
#include "podsim/podsim.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/support/podsim_link.h"
#include "tests/support/status_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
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

class BootloaderTest : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 1};
    std::unique_ptr<platform::ScopedClock> scoped;
    testsupport::StatusCapture status;
    ActingDialogs dialogs;
    std::filesystem::path home;
    engine::ModuleRun modules, modules_after_link;

    void SetUp() override {
        scoped = std::make_unique<platform::ScopedClock>(clock);
        home = std::filesystem::temp_directory_path() /
               ("halbrook-fw-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        platform::set_program_folder(home.string());
        modules.start(shell::ProgramKind::halbrook, "program state", "text variables");
        ASSERT_TRUE(testsupport::podsim_link_up());
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        modules_after_link.start(shell::ProgramKind::halbrook, "programming commands", "dialogs");
        shell::add_status_sink(&status);
        shell::set_dialog_impl(&dialogs);
        targetlink::set_firmware_update_hook(nullptr);
        firmware::init_bootloader();
    }

    void TearDown() override {
        firmware::shutdown_bootloader();
        shell::remove_status_sink(&status);
        shell::set_dialog_impl(nullptr);
        targetlink::set_firmware_update_hook(nullptr);
        modules_after_link.stop();
        testsupport::podsim_link_down();
        modules.stop();
        scoped.reset();
        std::filesystem::remove_all(home);
    }

    // Scans and opens USB pod 1 (port 21).
    void open_port(std::uint16_t port = 21) {
        targetlink::hub_state().port_table_valid = false;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(port));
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

} // namespace fwtest
