// Common set-up of the engine-core tests: fresh module state, status lines captured, a halt routine that
// records its code and unwinds, keys fed on chosen polls, a fake clock and a temporary program folder.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/module_order.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "objfiles/object_records.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/timer.h"

namespace enginetest {

// The halt code of the last internal_prog_halt (-1: none).
inline int g_halt_code = -1;
inline void recording_halt(std::int32_t code) {
    g_halt_code = code;
    shell::program_state.key_available = true;
    shell::terminate_program(code);
}

// Keys: each entry is (poll number, key); the key becomes available on that call of process_messages.
struct KeyFeeder : shell::ApplicationHooks {
    std::deque<std::pair<int, char>> keys;
    int polls = 0;
    void process_messages() override {
        ++polls;
        if (!keys.empty() && keys.front().first <= polls) {
            shell::program_state.key_available = true;
            shell::program_state.last_key = keys.front().second;
            keys.pop_front();
        }
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { start(shell::ProgramKind::halbrook); }

    void start(shell::ProgramKind kind) {
        // A parameterised test's name holds a "/": one folder of its own, not a leaf under one that
        // would outlive the test.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() /
              ("engine_test_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        platform::set_program_folder(dir.string());
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1); // the per-user store too: never the user's own
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1); // EM's preserved data likewise
        platform::set_clock(&clock);
        // The real start-up order through the engine core, and the shell modules the commands report
        // through; then the test's fakes in place of the hooks the engine core installs.
        modules.stop();
        modules.start(kind, "program state", "engine core");
        modules.start(kind, "number parser", "dialogs");
        shell::set_dialog_impl(&dialogs);
        shell::set_application_hooks(&keys);
        engine::set_internal_prog_halt(&recording_halt);
        g_halt_code = -1;
        engine::hooks = engine::EngineHooks{};
        engine::set_algorithm_target(nullptr);
    }

    void TearDown() override {
        engine::set_algorithm_target(nullptr);
        shell::set_application_hooks(nullptr);
        shell::set_dialog_impl(nullptr);
        modules.stop();
        platform::set_clock(nullptr);
        platform::set_program_folder("");
        std::filesystem::remove_all(dir);
    }

    std::vector<std::string> status_lines() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < shell::status_line_count(); ++i)
            out.push_back(shell::status_line(i));
        return out;
    }
    bool status_has(const std::string& text) const {
        for (const auto& l : status_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string status_text() const {
        std::string all;
        for (const auto& l : status_lines())
            all += l + "\n";
        return all;
    }

    std::string write_file(const std::string& name, const std::string& bytes) {
        const auto p = dir / name;
        std::ofstream f(p, std::ios::binary);
        f << bytes;
        return p.string();
    }

    // Runs f and answers the halt code it ended with (-1 when it returned normally).
    template <class F> int halt_of(F&& f) {
        g_halt_code = -1;
        try {
            f();
        } catch (const shell::CommandException&) {
        }
        return g_halt_code;
    }

    std::filesystem::path dir;
    engine::ModuleRun modules;
    platform::FakeClock clock;
    shell::ScriptedDialogs dialogs;
    KeyFeeder keys;
};

} // namespace enginetest
