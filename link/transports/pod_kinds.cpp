// The lookups that go by a row's interface type, and the hub's selectors of the open port's kind.
#include "link/transports/pod_kinds.h"

#include "link/pod_driver.h"
#include "link/ports.h"

#include <string>
#include <string_view>

namespace targetlink {

// A default row is a parallel interface with no USB subtype, so a row only sets these fields when
// it differs; if the constants or the PodDriver defaults change apart, the build stops here.
static_assert(USB_NONE == PodDriver{}.usb_subtype && IFACE_PARALLEL == PodDriver{}.interface_type,
              "a row names its kind only when it is not the default");

// Takes the first USB-type row in table order; with none, it falls back to the table's first row
// (the parallel driver), so callers such as usb_pod_port always get a row.
const PodDriver& usb_pod_range() {
    for (const PodDriver* d : pod_drivers())
        if (d->interface_type == IFACE_USB) return *d;
    return *pod_drivers().front();
}

// The open driver wins; otherwise the first row of the hub's selected interface type, and failing
// that the table's first row.
const PodDriver& link_driver() {
    if (const PodDriver* d = open_driver()) return *d;
    for (const PodDriver* d : pod_drivers())
        if (d->interface_type == hub_state().interface_type) return *d;
    return *pod_drivers().front();
}

bool port_family_of(int port, std::uint8_t& type, std::uint8_t& family) {
    // Both outputs are zeroed first, so a port outside every range reads as type 0, family 0, with
    // false returned.
    type = 0;
    family = 0;
    const PodDriver* d = driver_for_port(port);
    if (!d) return false;
    type = d->interface_type;
    family = d->family;
    return true;
}

bool row_answers_interface(const PodDriver& d, std::uint8_t type, std::uint8_t family) {
    // The family has to match only for stand-alone (SAP) rows; for example, a USB row with family
    // 5 still answers type USB, family 0.
    return d.interface_type == type && (d.family == family || type != IFACE_SAP);
}

bool interface_named(const std::string& name, int& type, int& family) {
    bool found = false;
    for (const PodDriver* d : pod_drivers()) {
        for (const std::string_view n : d->interface_names) {
            // Prefix match: the name only has to begin with one of the row's names. The loop keeps
            // going, so the last matching row in table order sets the outputs, and -1 stands for
            // any family on non-SAP rows.
            if (name.compare(0, n.size(), n) != 0) continue;
            found = true;
            type = d->interface_type;
            family = d->interface_type == IFACE_SAP ? d->family : -1;
        }
    }
    return found;
}

void select_port_family(const PodDriver& range) {
    PortHubState& h = hub_state();
    h.interface_type = range.interface_type;
    h.family_selector = range.family;
}

void select_parallel_ports() {
    hub_state().interface_type = IFACE_PARALLEL;
}

void select_open_device(const PodDriver* d) {
    hub_state().usb_subtype = d ? d->usb_subtype : USB_NONE;
}

// Resets the USB subtype to USB_NONE and the family selector to 0, but leaves the interface type
// as it was.
void clear_port_family() {
    select_open_device(nullptr);
    hub_state().family_selector = 0;
}

} // namespace targetlink
