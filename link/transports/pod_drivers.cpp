// The one table of pod drivers, in port order, and the lookups over it.
#include "link/pod_driver.h"

#include "link/ports.h"

namespace targetlink {

// Each driver is defined beside its transport under link/transports/.
extern const PodDriver LPT_DRIVER, PCI_DRIVER, FTDI_DRIVER, KIT_DRIVER, OSBDM_DRIVER, COM_DRIVER,
    ETHERNET_PROGRAMMER_DRIVER, USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER, USB_TRACE_DRIVER,
    OPENSDA_DRIVER;

namespace {

// Drivers sharing a range number their devices in this order (FTDI pods first in 21-39).
constexpr const PodDriver* kDrivers[] = {
    &LPT_DRIVER,
    &PCI_DRIVER,
    &FTDI_DRIVER,
    &KIT_DRIVER,
    &OSBDM_DRIVER,
    &COM_DRIVER,
    &ETHERNET_PROGRAMMER_DRIVER,
    &USB_PROGRAMMER_DRIVER,
    &ETHERNET_TRACE_DRIVER,
    &USB_TRACE_DRIVER,
    &OPENSDA_DRIVER,
};

} // namespace

std::span<const PodDriver* const> pod_drivers() {
    return kDrivers;
}

const PodDriver* driver_for_port(int port) {
    for (const PodDriver* d : kDrivers)
        if (port >= d->first_port && port <= d->last_port) return d;
    return nullptr;
}

const PodDriver* range_at_or_above(int port, std::uint32_t& k) {
    if (port < 1 || port > MAX_PORT) return nullptr;
    for (int p : {port, port + 1}) {
        if (const PodDriver* d = driver_for_port(p)) {
            k = static_cast<std::uint32_t>(port - d->first_port + 1);
            return d;
        }
    }
    return nullptr;
}

const PodDriver* driver_for_selection(int interface_selection) {
    for (const PodDriver* d : kDrivers)
        if (d->interface_selection == interface_selection) return d;
    return nullptr;
}

int usb_pod_port(std::uint32_t k) {
    const PodDriver& r = usb_pod_range();
    if (k < 1 || k > static_cast<std::uint32_t>(r.last_port - r.first_port + 1)) return 0;
    return r.first_port + static_cast<int>(k) - 1;
}

const PodDriver* open_driver() {
    return hub_state().open_driver;
}

} // namespace targetlink
