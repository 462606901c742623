// Channel opening and the USB dispatch below the BDM layer.
#include "link/bdm.h"
#include "link/channel.h"
#include "link/link_hooks.h"
#include "link/link_loss.h"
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

// The open port's channel: the driver's open made it, closing the port ends it. Never ended by the
// program's exit (a channel still open then is left to the system, as its device is).
std::unique_ptr<Channel>& channel_slot() {
    static auto* slot = new std::unique_ptr<Channel>();
    return *slot;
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
    select_port_family(*range);
    std::uint32_t k = 0;
    const PodDriver* d = device_of_port(port, k);
    h.pod_variant = 0;
    h.small_pod = false;
    // An open that talks to the device (a programmer on ethernet identifies itself) may find it silent:
    // that loss, and no earlier one, is the reason the open failed.
    note_link_good();
    std::unique_ptr<Channel> channel = d && d->open ? d->open(k) : nullptr;
    if (!channel) {
        if (link_loss() != LinkLoss::none) report_link_loss(port);
        open_failed();
        return false;
    }
    channel_slot() = std::move(channel);
    h.open_driver = d;
    select_open_device(d);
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
    channel_slot().reset();
    h.open_driver = nullptr;
    clear_port_family();
    h.pod_variant = 0;
}

Channel* open_channel() {
    // The hub forgets an open port when it starts afresh; so does the link.
    return hub_state().open_driver ? channel_slot().get() : nullptr;
}

Channel& link_channel() {
    Channel* c = open_channel();
    return c ? *c : link_driver().unopened();
}

void usb_close() {
    PortHubState& h = hub_state();
    // The channels of every driver that numbers USB pods.
    const auto usb = [](const PodDriver* d) { return d && d->first_port == usb_pod_range().first_port; };
    for (const PodDriver* d : pod_drivers())
        if (usb(d) && d->close) d->close();
    if (usb(h.open_driver)) {
        channel_slot().reset();
        h.open_driver = nullptr;
    }
    select_open_device(nullptr);
    h.pod_variant = 0;
    h.port_open = false;
}

bool usb_open(std::uint32_t k) {
    PortHubState& h = hub_state();
    usb_close();
    std::uint32_t inner = 0;
    const int port = usb_pod_port(k);
    const PodDriver* d = port ? device_of_port(port, inner) : nullptr;
    std::unique_ptr<Channel> channel = d ? d->open(inner) : nullptr;
    if (!channel) return false;
    channel_slot() = std::move(channel);
    h.open_driver = d;
    select_open_device(d);
    return true;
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
