// A source outside link/transports/ that names an interface type: its build must stop.
#include "link/transports/pod_kinds.h"

int interface_type_of_a_usb_pod() {
    return targetlink::IFACE_USB;
}
