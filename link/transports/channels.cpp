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

// The region images by hardware kind: 13 the FX programmer, 14 the LC programmer.
constexpr RegionImage kStandAloneRegionImages[] = {
    {2, 13, "VortanFXunivBootPens.????"}, {3, 13, "VortanFXunivBootSens.????"},
    {4, 13, "VortanFXunivappens.????"},   {5, 13, "VortanFXunivappens.????"},
    {6, 13, "VortanFXunivappens.????"},   {2, 14, "VortanLCunivBootPens.????"},
    {3, 14, "VortanLCunivBootSens.????"}, {4, 14, "VortanLCunivappens.????"},
    {5, 14, "VortanLCunivappens.????"},   {6, 14, "VortanLCunivappens.????"},
};

// Pod families: stand-alone programmers.
constexpr PodTraits kStandAlone = {
    .identify = &identify_stand_alone,
    .bootloader_mode = &stand_alone_bootloader_mode,
    .name = &stand_alone_pod_name,
    .firmware = {.updater = FirmwareUpdater::stand_alone,
                 .firmware_pattern = &stand_alone_firmware_pattern,
                 .image_pattern_b = "vortanproens.???",
                 .image_pattern_c = "vortanproen2.???",
                 .kernel_stem = "prokernelen2",
                 .region_bootloader = true,
                 .region_images = kStandAloneRegionImages,
                 .picture = UpdatePicture::stand_alone,
                 .by_hardware_kind = true},
    .subcommand_base = nullptr,
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .pod_memory = false,
    .erased_firmware_check = false,
    .starts_marked_firmware = false,
    .sync_count_as_is = true,
    .switches_power = &always,
    .powers_at_connect = &always,
    .delay_on_new_supply = true,
    .power_up_delay = &ConnectionSettings::VortanPro_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::VortanPro_PowerDownDelay,
    .pod_delay_count = nullptr,
    .pod_delay_clock = nullptr,
};

// The trace pods and the OpenSDA boards on the same command layer: the stand-alone programmers'
// traits with a picture of their own and none of the programmers' rules by hardware kind.
constexpr PodTraits stand_alone_relative(UpdatePicture picture) {
    PodTraits t = kStandAlone;
    t.firmware.picture = picture;
    t.firmware.by_hardware_kind = false;
    return t;
}
constexpr PodTraits kTracePod = stand_alone_relative(UpdatePicture::none);
constexpr PodTraits kOpenSda = stand_alone_relative(UpdatePicture::osbdm_board);

} // namespace

extern const PodDriver COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER, USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER,
    USB_TRACE_DRIVER, OPENSDA_DRIVER;
const PodDriver COM_DRIVER = {
    .name = "COM",
    .placeholder = false,
    .first_port = 41,
    .last_port = 59,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
    .family = 0,
    .access_mode = 3,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = nullptr,
    .devices_text = nullptr,
    .marks_open_devices = false,
    .enumerate = &com_enumerate,
    .device_text = nullptr,
    .open = &com_open,
    .close = &sap_close,
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
    .idle = nullptr,
    .port_names = &com_port_names,
    .port_description = &com_port_description,
    .port_address_text = &com_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = 2,
    .listed_ports = 4,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver ETHERNET_PROGRAMMER_DRIVER = {
    .name = "Ethernet programmer",
    .placeholder = false,
    .first_port = 61,
    .last_port = 99,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
    .family = 0,
    .access_mode = 4,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=VORTAN",
    .devices_text = nullptr,
    .marks_open_devices = false,
    .enumerate = nullptr,
    .device_text = nullptr,
    .open = &ethernet_open<&PortHubState::ethernet_programmer_list>,
    .close = &sap_close,
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
    .idle = nullptr,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_programmer_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_programmer_list,
    .count_trace = nullptr,
    .interface_selection = 3,
    .listed_ports = 0,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver USB_PROGRAMMER_DRIVER = {
    .name = "USB programmer",
    .placeholder = false,
    .first_port = 101,
    .last_port = 119,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
    .family = 0,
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
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
    .idle = nullptr,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_programmer_description,
    .port_address_text = &sap_usb_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = 4,
    .listed_ports = 0,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
};
const PodDriver ETHERNET_TRACE_DRIVER = {
    .name = "Ethernet trace pod",
    .placeholder = false,
    .first_port = 121,
    .last_port = 159,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
    .family = 1,
    .access_mode = 4,
    .framing = Framing::sap_command,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=SPIRLET",
    .devices_text = nullptr,
    .marks_open_devices = false,
    .enumerate = nullptr,
    .device_text = nullptr,
    .open = &ethernet_open<&PortHubState::ethernet_trace_list>,
    .close = &sap_close,
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kTracePod,
    .idle = nullptr,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_trace_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_trace_list,
    .count_trace = nullptr,
    .interface_selection = 91,
    .listed_ports = 0,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
};
const PodDriver USB_TRACE_DRIVER = {
    .name = "USB trace pod",
    .placeholder = false,
    .first_port = 161,
    .last_port = 179,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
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
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kTracePod,
    .idle = nullptr,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_trace_description,
    .port_address_text = &sap_usb_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = 90,
    .listed_ports = 0,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
};
const PodDriver OPENSDA_DRIVER = {
    .name = "OpenSDA",
    .placeholder = false,
    .first_port = 181,
    .last_port = 189,
    .interface_type = IFACE_SAP,
    .usb_subtype = USB_NONE,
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
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = &sap_link_error,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kOpenSda,
    .idle = nullptr,
    .port_names = &sap_usb_port_names,
    .port_description = &opensda_description,
    .port_address_text = &sap_usb_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = 99,
    .listed_ports = 0,
    .frequency_entry = &fixed_frequency_entry<FREQ_OPENSDA>,
};

} // namespace targetlink
