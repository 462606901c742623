// A program folder of its own for a whole-program halbrook test: the default desktops copied in, the
// instance marker, the per-user store and the program folder all pointing into it, the fake clock in
// place, and the simulated pod bound once the modules have started.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <stdlib.h>

#include "apps/halbrook/halbrook_app.h"
#include "link/connection_manager.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "podsim/podsim.h"

namespace qttest {

// mkdtemp template such as "/tmp/halbrook-qt-XXXXXX".
inline std::filesystem::path make_halbrook_home(std::string tmpl, platform::Clock& clock) {
    namespace fs = std::filesystem;
    fs::path home = ::mkdtemp(tmpl.data());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    for (const char* f : {"HLBVIDMD.DEF", "HLB800.DSK", "HLB1024.DSK", "HLB1280.DSK"})
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / f, home / f);
    ::setenv("HALBROOK_HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1); // EM's preserved data: never the user's
    platform::set_program_folder(home.string());
    platform::set_clock(&clock);
    return home;
}

// One simulated USB pod with its target, in place of the FTDI library.
inline void bind_simulated_pod() {
    podsim::init();
    podsim::add_pod(podsim::PodConfig{});
    targetlink::shutdown_ftdi();
    targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
}

// The connection manager, answered by the test: each showing takes the next answer (Connect when
// none is left) after an optional step (the user plugging the pod back in).
struct AnsweringConnectionView : targetlink::ConnectionDialogView {
    std::vector<int> answers;
    std::function<void()> before_answer;
    std::vector<std::string> notices; // the notice at the top of each showing
    std::vector<std::string> hints;
    int run_modal(targetlink::ConnectionManager& cm) override {
        notices.push_back(cm.error_label);
        hints.push_back(cm.hint);
        if (before_answer) before_answer();
        if (answers.empty()) return targetlink::CM_CONNECT;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

inline void drop_halbrook_home() {
    podsim::shutdown();
    platform::set_clock(nullptr);
    platform::set_program_folder("");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HALBROOK_HOME");
}

} // namespace qttest
