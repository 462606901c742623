// A stop that comes at a chosen point: at a look at the events (a key poll, a wait's look), once `when`
// holds, `stop` runs once (ESC, the close box answered Yes, a signal).
#pragma once

#include <functional>

#include "shell/program_state.h"

namespace testsupport {

struct StopWhen : shell::ApplicationHooks {
    std::function<bool()> when;
    std::function<void()> stop;
    void process_messages() override {
        if (!when || !when()) return;
        when = nullptr;
        stop();
    }
};

} // namespace testsupport
