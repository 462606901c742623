// A link on the simulated FTDI pod: fresh shell, engine runtime, link and simulator state per test,
// virtual time, the program folder and the registry store in a temporary folder.
#pragma once
#include <algorithm>

#include "engine/module_order.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "podsim/podsim.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/support/podsim_link.h"
#include "tests/support/status_capture.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linktest {

// Every frame the FTDI channel wrote, header included (FT_Write is wrapped around the simulator's).
inline std::vector<std::vector<std::uint8_t>>& written_frames() {
    static std::vector<std::vector<std::uint8_t>> frames;
    return frames;
}
using FtWrite = std::uint32_t (*)(void*, void*, std::uint32_t, std::uint32_t*);
inline FtWrite& sim_ft_write() {
    static FtWrite f = nullptr;
    return f;
}
inline std::uint32_t recording_ft_write(void* h, void* buffer, std::uint32_t n, std::uint32_t* written) {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    written_frames().emplace_back(b, b + n);
    return sim_ft_write()(h, buffer, n, written);
}
inline void* recording_lookup(const char* name) {
    if (std::string(name) == "FT_Write") {
        sim_ft_write() = reinterpret_cast<FtWrite>(podsim::d2xx_symbol(name));
        return reinterpret_cast<void*>(&recording_ft_write);
    }
    return podsim::d2xx_symbol(name);
}

using testsupport::StatusCapture;

// The answer to a lost link, scripted by the test (chosen_port: the port picked in the dialog).
struct ScriptedRecovery : targetlink::LinkRecovery {
    int calls = 0;
    std::uint16_t chosen_port = 0;
    std::function<int()> answer = [] { return targetlink::RECOVERY_CANCEL; };
    targetlink::RecoveryChoice link_lost() override {
        ++calls;
        const int result = answer();
        return {result, chosen_port};
    }
};

class LinkTest : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 1};
    std::unique_ptr<platform::ScopedClock> scoped;
    StatusCapture status;
    ScriptedRecovery recovery;
    std::filesystem::path home;
    engine::ModuleRun modules, modules_after_link;

    void SetUp() override {
        scoped = std::make_unique<platform::ScopedClock>(clock);
        // A parameterised test's name holds a "/": one folder of its own, not a leaf under one that
        // would outlive the test.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        home = std::filesystem::temp_directory_path() /
               ("halbrook-link-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        // No test opens the machine's own serial ports: every COM port maps into the test's folder.
        for (int n = 1; n <= 19; ++n)
            platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM" + std::to_string(n),
                                            (home / ("ttyS" + std::to_string(n - 1))).string());
        platform::set_program_folder(home.string());
        // The real start-up order around the link on the simulator, then the test's sink and hooks.
        modules.start(shell::ProgramKind::halbrook, "program state", "text variables");
        ASSERT_TRUE(testsupport::podsim_link_up(&recording_lookup));
        modules_after_link.start(shell::ProgramKind::halbrook, "programming commands", "dialogs");
        shell::add_status_sink(&status);
        written_frames().clear();
        targetlink::set_link_recovery(&recovery);
        targetlink::set_firmware_update_hook(nullptr);
        targetlink::set_engine_view(nullptr);
        targetlink::clear_trace_lines();
    }

    void TearDown() override {
        targetlink::set_link_recovery(nullptr);
        targetlink::set_engine_view(nullptr);
        targetlink::set_firmware_update_hook(nullptr);
        modules_after_link.stop();
        testsupport::podsim_link_down();
        modules.stop();
        scoped.reset();
        std::filesystem::remove_all(home);
    }

    int add_pod(const podsim::PodConfig& c = podsim::PodConfig{}) { return podsim::add_pod(c); }

    // A fresh simulator and link state, for the next case of a table.
    void restart_link() {
        testsupport::podsim_link_down();
        ASSERT_TRUE(testsupport::podsim_link_up(&recording_lookup));
    }

    // Scans and opens USB pod 1 (port 21).
    void open_port(std::uint16_t port = 21) {
        targetlink::hub_state().port_table_valid = false;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(port));
    }

    // Opens port 21 and brings the target into background mode.
    void connect() {
        open_port();
        ASSERT_TRUE(targetlink::connect_target());
        ASSERT_NE(targetlink::bdm_state().HS_ERROR, 0);
    }

    // Pod commands recorded since the last clear, as text ("E4 FF 01").
    std::vector<std::string> wire(int pod = 0) const {
        std::vector<std::string> out;
        for (const auto& c : podsim::commands(pod))
            out.push_back(podsim::hex(c.payload));
        return out;
    }
};

} // namespace linktest
