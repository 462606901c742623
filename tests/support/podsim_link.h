// The link brought up on the simulated FTDI pod: a fresh simulator, then the link's stretch of the real
// module order (target cache through CPU registers), with the FTDI channel bound to the simulator's
// D2XX functions. The shell and runtime modules and the clock are the caller's.
#pragma once

#include "engine/module_order.h"
#include "link/transports/ftdi245.h"
#include "podsim/podsim.h"

namespace testsupport {

// The link modules podsim_link_up started, for podsim_link_down to shut down in reverse.
inline engine::ModuleRun& podsim_link_modules() {
    static engine::ModuleRun run;
    return run;
}

// `lookup` gives the channel its functions: the simulator's, or a test's wrapper around them. False
// when the channel could not bind one of them.
inline bool podsim_link_up(targetlink::SymbolLookup lookup = &podsim::d2xx_symbol) {
    podsim::init();
    podsim_link_modules().stop();
    podsim_link_modules().start(shell::program_state.program_kind, "target cache", "cpu registers");
    targetlink::shutdown_ftdi(); // drops whatever library the channel had loaded
    return targetlink::ftdi_bind_functions(lookup);
}

// In reverse, the simulator last.
inline void podsim_link_down() {
    podsim_link_modules().stop();
    targetlink::shutdown_ftdi();
    podsim::shutdown();
}

} // namespace testsupport
