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
#include "link/transports/osbdm.h"
#include "podsim/podsim.h"

namespace testsupport {

// `lookup` gives the channel its functions: the simulator's, or a test's wrapper around them. False
// when the channel could not bind one of them.
inline bool podsim_link_up(targetlink::SymbolLookup lookup = &podsim::d2xx_symbol) {
    engine::init_mcu_registers();
    podsim::init();
    targetlink::init_bdm();
    targetlink::init_ports();
    targetlink::init_pod();
    targetlink::init_connection_settings();
    targetlink::init_target_cache();
    targetlink::init_osbdm();
    targetlink::shutdown_ftdi(); // drops whatever library the channel had loaded
    return targetlink::ftdi_bind_functions(lookup);
}

// In reverse, the simulator last.
inline void podsim_link_down() {
    targetlink::shutdown_target_cache();
    targetlink::shutdown_ports();
    targetlink::shutdown_ftdi();
    targetlink::shutdown_osbdm();
    targetlink::shutdown_pod();
    targetlink::shutdown_bdm();
    podsim::shutdown();
}

} // namespace testsupport
