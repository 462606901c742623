// Channel opening and the USB dispatch below the BDM layer.
#include "link/bdm.h"
#include "link/link_hooks.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "shell/strings.h"

#include <algorithm>
#include <string>

namespace targetlink {
namespace {

std::string bangs() {
    return std::string(34, '!');
}

void set_bases(std::uint32_t address) {
    PortHubState& h = hub_state();
    h.base_address = {address, address + 1, address + 2};
}

void open_failed() {
    PortHubState& h = hub_state();
    h.open_port_number = 0;
    h.base_address = {0, 0, 0};
}

} // namespace

bool LOAD_PORT_DRIVER(std::uint16_t port) {
    PortHubState& h = hub_state();
    link_trace("LOAD_PORT_DRIVER(" + std::to_string(port) + ")");
    if (!h.port_table_valid) refresh_port_table();
    if (port == 0 || port > MAX_PORT) {
        link_trace("LOAD_PORT_DRIVER : ACK - Portnum out of RANGE" + bangs());
        h.open_port_number = 21;
        return false;
    }
    const PortRecord& rec = h.port_table[port];
    if (rec.address == 0) {
        link_trace("LOAD_PORT_DRIVER : ACK - BASE_ADDRESS is 0" + bangs());
        return false;
    }
    if (h.port_open && h.last_opened_port == port && h.base_address[0] != 0) {
        link_trace("LOAD_PORT_DRIVER : Port is already open! Exit!");
        return true;
    }
    close_port_driver();
    // Type, family and access mode follow the number's range, whether or not the open succeeds.
    const PodDriver* range = driver_for_port(port);
    if (!range) {
        open_failed();
        return false;
    }
    h.port_access_mode = range->access_mode;
    h.interface_type = range->interface_type;
    h.family_selector = range->family;
    std::uint32_t k = 0;
    const PodDriver* d = device_of_port(port, k);
    h.pod_variant = 0;
    h.small_pod = false;
    if (!d || !d->open || !d->open(k)) {
        open_failed();
        return false;
    }
    h.open_driver = d;
    h.usb_subtype = d->usb_subtype;
    h.open_port_number = port;
    set_bases(rec.address);
    if (h.base_address[0] != 0 && h.open_port_number != 0) {
        h.port_open = true;
        h.last_opened_port = port;
    }
    return true;
}

void close_port_driver() {
    PortHubState& h = hub_state();
    h.port_open = false;
    // Every family's channel, each close once (families of one command layer share theirs).
    void (*closed[MAX_DRIVERS])() = {};
    std::size_t n = 0;
    for (const PodDriver* d : pod_drivers()) {
        if (!d->close || std::find(closed, closed + n, d->close) != closed + n) continue;
        d->close();
        if (n < MAX_DRIVERS) closed[n++] = d->close;
    }
    h.open_driver = nullptr;
    h.usb_subtype = USB_NONE;
    h.pod_variant = 0;
    h.family_selector = 0;
}

void usb_close() {
    PortHubState& h = hub_state();
    // The channels of every driver that numbers USB pods.
    const auto usb = [](const PodDriver* d) { return d && d->first_port == usb_pod_range().first_port; };
    for (const PodDriver* d : pod_drivers())
        if (usb(d) && d->close) d->close();
    if (usb(h.open_driver)) h.open_driver = nullptr;
    h.usb_subtype = USB_NONE;
    h.pod_variant = 0;
    h.port_open = false;
}

bool usb_open(std::uint32_t k) {
    PortHubState& h = hub_state();
    usb_close();
    std::uint32_t inner = 0;
    const int port = usb_pod_port(k);
    const PodDriver* d = port ? device_of_port(port, inner) : nullptr;
    if (!d || !d->open(inner)) return false;
    h.open_driver = d;
    h.usb_subtype = d->usb_subtype;
    return true;
}

void usb_exchange(std::uint32_t length, int timeout_ms) {
    BdmState& b = bdm_state();
    if (length > b.usb_command_buffer.size()) return;
    const PodDriver* d = open_driver();
    if (d && d->exchange) d->exchange(b.usb_command_buffer.data(), length, timeout_ms);
}

int usb_rx_available() {
    const PodDriver* d = open_driver();
    return d && d->reply_length ? static_cast<int>(d->reply_length()) : 0;
}

int usb_link_error() {
    const PodDriver* d = open_driver();
    return d && d->link_error ? d->link_error() : -1;
}

std::uint32_t usb_read(std::uint32_t n) {
    BdmState& b = bdm_state();
    if (n > b.usb_reply_buffer.size()) n = static_cast<std::uint32_t>(b.usb_reply_buffer.size());
    const PodDriver* d = open_driver();
    return d && d->read ? d->read(b.usb_reply_buffer.data(), n) : 0;
}

void usb_flush() {
    const PodDriver* d = open_driver();
    if (d && d->flush) d->flush();
}

std::string usb_device_text(std::uint32_t k, int field) {
    const int port = usb_pod_port(k);
    if (port == 0) return {};
    std::uint32_t inner = 0;
    const PodDriver* d = device_of_port(port, inner);
    return d && d->device_text ? d->device_text(inner, field) : std::string();
}

std::string usb_device_serial(std::uint32_t k) {
    return usb_device_text(k, 1);
}
std::string usb_device_description(std::uint32_t k) {
    return usb_device_text(k, 2);
}

// The PCI card keeps the parallel-port registers in a latch; without a card driver on this platform
// the card registers are the latch alone.
std::uint8_t lpt_emul_read(std::uint32_t register_address) {
    const PortHubState& h = hub_state();
    if (register_address <= 64) return 0;
    if (h.port_access_mode != 1) return 0;
    switch (register_address & 3) {
    case 0:
        return static_cast<std::uint8_t>((h.lpt_emul_latch >> 8) & 0xFF);
    case 1: {
        const std::uint32_t w = (h.lpt_emul_latch >> 16) & 0xFFFF;
        return static_cast<std::uint8_t>((((w >> 12) & 0xF) << 4) | (((w >> 5) & 1) << 3));
    }
    case 2:
        return 0x0B;
    default:
        return 0;
    }
}

void lpt_emul_write(std::uint32_t register_address, std::uint8_t value) {
    PortHubState& h = hub_state();
    if (register_address <= 64 || h.port_access_mode != 1) return;
    switch (register_address & 3) {
    case 0:
        h.lpt_emul_latch = (h.lpt_emul_latch & ~0xFFu) | value;
        break;
    case 2:
        h.lpt_emul_latch = (h.lpt_emul_latch & ~0xFF00u) | (static_cast<std::uint32_t>(value ^ 0x0B) << 8);
        break;
    default:
        break;
    }
}

std::uint8_t windows_version_kind_for(PlatformId platform, int major, int minor) {
    switch (platform) {
    case PlatformId::win32s:
        return 0;
    case PlatformId::win95:
        if (minor == 0) return 1;
        if (minor == 10) return 2;
        if (minor == 90) return 3;
        return 12;
    case PlatformId::nt:
        if (major < 5) return 4;
        if (major == 5 && minor == 0) return 5;
        if (major == 5 && minor == 1) return 6;
        if (major == 5 && minor == 2) return 7;
        if (major == 6 && minor == 0) return 8;
        if (major == 6 && minor == 1) return 9;
        if (major == 6 && minor == 2) return 10;
        return 12;
    }
    return 12;
}

// Linux: the value of an unknown version, which loads every library and asks for no LED watching.
std::uint8_t windows_version_kind() {
    return 12;
}

bool libraries_allowed(std::uint8_t kind) {
    return kind >= 2 && kind != 4;
}

} // namespace targetlink
