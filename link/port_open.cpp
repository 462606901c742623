// Channel opening and the USB dispatch below the BDM layer.
#include "link/bdm.h"
#include "link/link_hooks.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "shell/strings.h"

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

// Which channel carries USB pod index k, and the index inside it.
enum class UsbKind { none, ftdi, kit, osbdm };
UsbKind usb_kind_of(std::uint32_t k, std::uint32_t& inner) {
    const PortHubState& h = hub_state();
    if (k < 1) return UsbKind::none;
    if (k <= h.ftdi_pod_count) {
        inner = k;
        return UsbKind::ftdi;
    }
    if (k <= h.ftdi_pod_count + h.kit_pod_count) {
        inner = k - h.ftdi_pod_count;
        return UsbKind::kit;
    }
    if (k <= h.usb_pod_count) {
        inner = k - h.ftdi_pod_count - h.kit_pod_count;
        return UsbKind::osbdm;
    }
    return UsbKind::none;
}

UsbPodChannel* open_channel() {
    switch (hub_state().usb_subtype) {
    case USB_KIT:
        return usb_kit_channel();
    case USB_OSBDM:
        return osbdm_channel();
    default:
        return nullptr;
    }
}

std::string comma_field(const std::string& text, int n) {
    int i = 1;
    std::size_t start = 0;
    while (i < n) {
        const std::size_t c = text.find(',', start);
        if (c == std::string::npos) return {};
        start = c + 1;
        ++i;
    }
    const std::size_t end = text.find(',', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
    bool ok = true;
    if (port <= 9) {
        h.port_access_mode = 0;
        h.interface_type = IFACE_PARALLEL;
        h.open_port_number = port;
        set_bases(rec.address);
    } else if (port <= 19) {
        h.port_access_mode = 1;
        h.interface_type = IFACE_PARALLEL;
        if (h.pci_resources[port - 10][0] == 0) {
            open_failed();
            return false;
        }
        h.open_port_number = port;
        set_bases(rec.address);
    } else if (port <= 39) {
        h.port_access_mode = 2;
        h.interface_type = IFACE_USB;
        h.open_port_number = port;
        set_bases(PRESENT_MARK);
        ok = usb_open(port - 20u);
    } else if (port <= 59) {
        h.port_access_mode = 3;
        h.interface_type = IFACE_SAP;
        h.family_selector = 0;
        h.open_port_number = port;
        set_bases(rec.address);
        SapLayer* s = sap_layer();
        ok = s && s->open_serial(port - 40, 115200) == 0;
    } else if (port <= 99 || (port >= 120 && port <= 159)) {
        h.port_access_mode = 4;
        h.interface_type = IFACE_SAP;
        h.family_selector = port <= 99 ? 0 : 1;
        open_failed();
        ok = false;
        SapLayer* s = sap_layer();
        if (s && s->open_udp(ethernet_port_ip(port)) == 0) {
            h.open_port_number = port;
            set_bases(rec.address);
            ok = true;
        }
    } else {
        h.port_access_mode = 5;
        h.open_port_number = port;
        set_bases(PRESENT_MARK);
        const int family = port <= 119 ? 0 : (port <= 179 ? 1 : 2);
        const std::uint32_t k = port - (family == 0 ? 100u : family == 1 ? 160u : 180u);
        SapLayer* s = sap_layer();
        ok = s && s->open_usb(family, k) == 0;
        h.interface_type = IFACE_SAP;
        h.family_selector = static_cast<std::uint8_t>(family);
    }
    if (!ok) {
        open_failed();
        return false;
    }
    if (h.base_address[0] != 0 && h.open_port_number != 0) {
        h.port_open = true;
        h.last_opened_port = port;
    }
    return true;
}

void close_port_driver() {
    PortHubState& h = hub_state();
    h.port_open = false;
    usb_close();
    if (SapLayer* s = sap_layer()) s->close();
    h.family_selector = 0;
}

void usb_close() {
    PortHubState& h = hub_state();
    ftdi_close();
    if (UsbPodChannel* c = usb_kit_channel()) c->close();
    if (UsbPodChannel* c = osbdm_channel()) c->close();
    h.usb_subtype = USB_NONE;
    h.pod_variant = 0;
    h.port_open = false;
}

bool usb_open(std::uint32_t k) {
    PortHubState& h = hub_state();
    usb_close();
    std::uint32_t inner = 0;
    switch (usb_kind_of(k, inner)) {
    case UsbKind::ftdi:
        if (!ftdi_open(inner)) return false;
        h.usb_subtype = USB_FTDI;
        h.pod_variant = 0;
        h.small_pod = false;
        return true;
    case UsbKind::kit: {
        UsbPodChannel* c = usb_kit_channel();
        if (!c || !c->open(inner)) return false;
        h.usb_subtype = USB_KIT;
        h.small_pod =
            shell::UpCaseStr(comma_field(c->device_text(inner, 99), 2)).find("MINI") != std::string::npos;
        const std::string d = shell::UpCaseStr(usb_device_description(k));
        h.pod_variant = d.find("(FS)") != std::string::npos        ? 1
                        : d.find("FX") != std::string::npos        ? 2
                        : d.find("NONE-3288") != std::string::npos ? 3
                                                                   : 0;
        return true;
    }
    case UsbKind::osbdm: {
        UsbPodChannel* c = osbdm_channel();
        if (!c || !c->open(inner)) return false;
        h.usb_subtype = USB_OSBDM;
        h.pod_variant = 0;
        h.small_pod = false;
        return true;
    }
    default:
        return false;
    }
}

void usb_exchange(std::uint32_t length, int timeout_ms) {
    BdmState& b = bdm_state();
    if (length > b.usb_command_buffer.size()) return;
    if (hub_state().usb_subtype == USB_FTDI) {
        ftdi_write(b.usb_command_buffer.data(), length);
        return;
    }
    if (UsbPodChannel* c = open_channel())
        if (length > 4)
            c->exchange(b.usb_command_buffer.data() + 4, length - 4, timeout_ms, hub_state().reply_expected);
}

int usb_rx_available() {
    if (hub_state().usb_subtype == USB_FTDI) return static_cast<int>(ftdi_rx_count());
    if (UsbPodChannel* c = open_channel()) return static_cast<int>(c->rx_available());
    return 0;
}

int usb_link_error() {
    if (hub_state().usb_subtype == USB_FTDI) return static_cast<int>(ftdi_state().ftdi_last_status);
    if (UsbPodChannel* c = open_channel()) return c->link_error();
    return -1;
}

std::uint32_t usb_read(std::uint32_t n) {
    BdmState& b = bdm_state();
    if (n > b.usb_reply_buffer.size()) n = static_cast<std::uint32_t>(b.usb_reply_buffer.size());
    if (hub_state().usb_subtype == USB_FTDI) return ftdi_read(b.usb_reply_buffer.data(), n);
    if (UsbPodChannel* c = open_channel()) return c->read(b.usb_reply_buffer.data(), n);
    return 0;
}

void usb_flush() {
    if (hub_state().usb_subtype == USB_FTDI) {
        ftdi_flush();
        platform::sleep_us(200'000);
        return;
    }
    if (UsbPodChannel* c = open_channel()) c->flush();
}

std::string usb_device_text(std::uint32_t k, int field) {
    if (k < 1 || k > 19) return {};
    std::uint32_t inner = 0;
    switch (usb_kind_of(k, inner)) {
    case UsbKind::ftdi: {
        const FtdiState& f = ftdi_state();
        if (field == 1) return f.ftdi_serials[inner];
        if (field == 2 || field == 3 || field == 99) return f.ftdi_descriptions[inner];
        return {};
    }
    case UsbKind::kit:
        if (UsbPodChannel* c = usb_kit_channel()) {
            if (field == 1 || field == 99) return c->device_text(inner, field);
            if (field >= 2 && field <= 7) return comma_field(c->device_text(inner, 99), field);
        }
        return {};
    case UsbKind::osbdm:
        if (UsbPodChannel* c = osbdm_channel()) {
            if (field == 1 || field == 3) return c->device_text(inner, 1);
            if (field == 2 || field == 99) return c->device_text(inner, 99);
        }
        return {};
    default:
        return {};
    }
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
