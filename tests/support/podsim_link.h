// The link brought up on the simulated FTDI pod: fresh CPU register image, simulator, BDM layer, port
// table, pod, connection settings and target cache, with the FTDI channel bound to the simulator's
// D2XX functions. The shell and runtime modules and the clock are the caller's.
#pragma once

#include "engine/runtime/mcu_registers.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "podsim/podsim.h"

namespace testsupport {

// `lookup` gives the channel its functions: the simulator's, or a test's wrapper around them. False
// when the channel could not bind one of them.
inline bool podsim_link_up(link::SymbolLookup lookup = &podsim::d2xx_symbol) {
    engine::init_mcu_registers();
    podsim::init();
    link::init_bdm();
    link::init_ports();
    link::init_pod();
    link::init_connection_settings();
    link::init_target_cache();
    link::shutdown_ftdi(); // drops whatever library the channel had loaded
    return link::ftdi_bind_functions(lookup);
}

// In reverse, the simulator last.
inline void podsim_link_down() {
    link::shutdown_target_cache();
    link::shutdown_ports();
    link::shutdown_ftdi();
    link::shutdown_pod();
    link::shutdown_bdm();
    podsim::shutdown();
}

} // namespace testsupport
