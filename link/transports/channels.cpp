#include "link/transports/channels.h"

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/port_families.h"

namespace targetlink {
namespace {
struct ChannelSlots {
    SapLayer* sap = nullptr;
};
ChannelSlots g_slots;
} // namespace

void set_sap_layer(SapLayer* layer) {
    g_slots.sap = layer;
}
SapLayer* sap_layer() {
    return g_slots.sap;
}

// ---- driver rows of the families whose transports come later ----
// Each reaches its family through the interface installed above; with none installed it lists no
// device and every open fails. The port numbering needs their ranges already.

namespace {

// The stand-alone programmers' command layer: COM ports, ethernet and USB devices.
std::uint32_t com_enumerate() {
    return 19; // the COM ports are always there
}
bool com_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_serial(static_cast<int>(k), 115200) == 0;
}
template <std::vector<EthernetDeviceEntry> PortHubState::*List> bool ethernet_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_udp(ethernet_port_ip(ethernet_port(List, k))) == 0;
}
void sap_close() {
    if (g_slots.sap) g_slots.sap->close();
}
int sap_link_error() {
    return g_slots.sap ? g_slots.sap->link_error() : -1;
}
template <int Family> std::uint32_t sap_usb_enumerate() {
    return g_slots.sap ? g_slots.sap->usb_device_count(Family) : 0;
}
template <int Family> std::string sap_usb_text(std::uint32_t k, int field) {
    if (!g_slots.sap) return {};
    return field == 1 ? g_slots.sap->usb_device_name(Family, k)
                      : g_slots.sap->usb_device_description(Family, k);
}
template <int Family> bool sap_usb_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_usb(Family, k) == 0;
}
bool always() {
    return true;
}
std::string stand_alone_firmware_pattern(bool&) {
    return "vortanproens.???";
}

constexpr std::uint32_t kClock = 100'000'000;

// Pod families: stand-alone programmers.
constexpr PodTraits kStandAlone = {
    .identify = &identify_stand_alone,
    .bootloader_mode = &stand_alone_bootloader_mode,
    .name = &stand_alone_pod_name,
    .firmware_pattern = &stand_alone_firmware_pattern,
    .image_pattern_b = "vortanproens.???",
    .image_pattern_c = "vortanproen2.???",
    .kernel_stem = "prokernelen2",
    .region_bootloader = true,
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .sync_count_as_is = true,
    .switches_power = &always,
    .powers_at_connect = &always,
    .delay_on_new_supply = true,
    .power_up_delay = &ConnectionSettings::VortanPro_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::VortanPro_PowerDownDelay,
};

} // namespace

extern const PodDriver COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER, USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER,
    USB_TRACE_DRIVER, OPENSDA_DRIVER;
const PodDriver COM_DRIVER = {
    .name = "COM",
    .first_port = 41,
    .last_port = 59,
    .interface_type = IFACE_SAP,
    .access_mode = 3,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .enumerate = &com_enumerate,
    .open = &com_open,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &com_port_names,
    .port_description = &com_port_description,
    .port_address_text = &com_port_address_text,
    .interface_selection = 2,
    .listed_ports = 4,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver ETHERNET_PROGRAMMER_DRIVER = {
    .name = "Ethernet programmer",
    .first_port = 61,
    .last_port = 99,
    .interface_type = IFACE_SAP,
    .access_mode = 4,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=VORTAN",
    .open = &ethernet_open<&PortHubState::ethernet_programmer_list>,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_programmer_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_programmer_list,
    .interface_selection = 3,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver USB_PROGRAMMER_DRIVER = {
    .name = "USB programmer",
    .first_port = 101,
    .last_port = 119,
    .interface_type = IFACE_SAP,
    .access_mode = 5,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=VORTAN",
    .devices_text = "USB programmers",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<0>,
    .device_text = &sap_usb_text<0>,
    .open = &sap_usb_open<0>,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_programmer_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 4,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver ETHERNET_TRACE_DRIVER = {
    .name = "Ethernet trace pod",
    .first_port = 121,
    .last_port = 159,
    .interface_type = IFACE_SAP,
    .family = 1,
    .access_mode = 4,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=SPIRLET",
    .open = &ethernet_open<&PortHubState::ethernet_trace_list>,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_trace_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_trace_list,
    .interface_selection = 91,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
};
const PodDriver USB_TRACE_DRIVER = {
    .name = "USB trace pod",
    .first_port = 161,
    .last_port = 179,
    .interface_type = IFACE_SAP,
    .family = 1,
    .access_mode = 5,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=SPIRLET",
    .devices_text = "USB trace pods",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<1>,
    .device_text = &sap_usb_text<1>,
    .open = &sap_usb_open<1>,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_trace_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 90,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
};
const PodDriver OPENSDA_DRIVER = {
    .name = "OpenSDA",
    .first_port = 181,
    .last_port = 189,
    .interface_type = IFACE_SAP,
    .family = 2,
    .access_mode = 5,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=OPENSDA",
    .devices_text = "OpenSDA boards",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<2>,
    .device_text = &sap_usb_text<2>,
    .open = &sap_usb_open<2>,
    .close = &sap_close,
    .link_error = &sap_link_error,
    .traits = &kStandAlone,
    .port_names = &sap_usb_port_names,
    .port_description = &opensda_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 99,
    .frequency_entry = &fixed_frequency_entry<FREQ_OPENSDA>,
};

} // namespace targetlink
