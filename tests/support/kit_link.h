// The USB kit channel (started with the link's modules) bound to the simulator's kit for the life of a
// scope.
#pragma once
#include "link/transports/usbkit.h"
#include "podsim/podsim.h"

namespace testsupport {

struct KitBound {
    KitBound() { bound = targetlink::wdusb_bind_functions(&podsim::kit_symbol, "in-process kit"); }
    ~KitBound() { targetlink::wdusb_unload_kit_library(); }
    KitBound(const KitBound&) = delete;
    KitBound& operator=(const KitBound&) = delete;
    bool bound = false;
};

// A kit pod with a target behind it, answering the identification with `ident` (maker,kind,serial).
inline podsim::PodConfig kit_pod(const std::string& ident) {
    podsim::PodConfig c;
    c.kind = podsim::PodKind::Kit;
    c.serial = ident;
    c.base_hz = 120'000'000;
    c.kit.ident = ident;
    return c;
}

} // namespace testsupport
