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
    UsbPodChannel* osbdm = nullptr;
    SapLayer* sap = nullptr;
    ParallelAccess* parallel = nullptr;
    OsbdmAccess* osbdm_access = nullptr;
};
ChannelSlots g_slots;
} // namespace

void set_osbdm_channel(UsbPodChannel* channel) {
    g_slots.osbdm = channel;
}
void set_osbdm_access(OsbdmAccess* access) {
    g_slots.osbdm_access = access;
}
OsbdmAccess* osbdm_access() {
    return g_slots.osbdm_access;
}
void set_sap_layer(SapLayer* layer) {
    g_slots.sap = layer;
}
void set_parallel_access(ParallelAccess* access) {
    g_slots.parallel = access;
}
UsbPodChannel* osbdm_channel() {
    return g_slots.osbdm;
}
SapLayer* sap_layer() {
    return g_slots.sap;
}
ParallelAccess* parallel_access() {
    return g_slots.parallel;
}

// ---- driver rows of the families whose transports come later ----
// Each reaches its family through the interface installed above; with none installed it lists no
// device and every open fails. The port numbering needs their ranges already.

namespace {

// The operations of a USB channel, over the channel installed in one slot.
template <UsbPodChannel* ChannelSlots::*Slot> struct UsbChannelOps {
    static std::uint32_t enumerate() {
        UsbPodChannel* c = g_slots.*Slot;
        if (!c) return 0;
        c->enumerate();
        return c->device_count();
    }
    static bool open(std::uint32_t k) { return (g_slots.*Slot) && (g_slots.*Slot)->open(k); }
    static void close() {
        if (g_slots.*Slot) (g_slots.*Slot)->close();
    }
    // The channel frames the payload itself.
    static void exchange(const std::uint8_t* frame, std::uint32_t length, int timeout_ms) {
        if ((g_slots.*Slot) && length > 4)
            (g_slots.*Slot)->exchange(frame + 4, length - 4, timeout_ms, hub_state().reply_expected);
    }
    static std::uint32_t reply_length() { return (g_slots.*Slot) ? (g_slots.*Slot)->rx_available() : 0; }
    static std::uint32_t read(std::uint8_t* dest, std::uint32_t n) {
        return (g_slots.*Slot) ? (g_slots.*Slot)->read(dest, n) : 0;
    }
    static int link_error() { return (g_slots.*Slot) ? (g_slots.*Slot)->link_error() : -1; }
    static void flush() {
        if (g_slots.*Slot) (g_slots.*Slot)->flush();
    }
};
using OsbdmOps = UsbChannelOps<&ChannelSlots::osbdm>;

// OSBDM/OSJTAG boards.
std::string osbdm_text(std::uint32_t k, int field) {
    UsbPodChannel* c = g_slots.osbdm;
    if (!c) return {};
    if (field == 1 || field == 3) return c->device_text(k, 1);
    if (field == 2 || field == 99) return c->device_text(k, 99);
    return {};
}
OsbdmAccess* osbdm_direct() {
    return g_slots.osbdm_access;
}
// In its bootloader the board's version counts as 0.00.
std::string osbdm_firmware_pattern(bool& zero_version) {
    zero_version = bdm_state().pod_bootloader_mode;
    return "osbdm*.???";
}

// Parallel ports and PCI cards: the port table's scan finds them.
bool lpt_open(std::uint32_t) {
    return true;
}
bool pci_open(std::uint32_t k) {
    return k < hub_state().pci_resources.size() && hub_state().pci_resources[k][0] != 0;
}
void no_close() {}
// The pod's lines at rest while an algorithm runs.
void parallel_idle() {
    if (ParallelAccess* pa = g_slots.parallel) pa->write_control(7);
}
std::string parallel_firmware_pattern(bool&) {
    return "corvexens.???";
}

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

// Pod families: parallel-port pods, OSBDM boards, stand-alone programmers.
constexpr PodTraits kParallelPod = {
    .identify = &identify_parallel_pod,
    .bootloader_mode = nullptr,
    .name = &corvex_pod_name,
    .firmware_pattern = &parallel_firmware_pattern,
    .image_pattern_b = nullptr,
    .image_pattern_c = nullptr,
    .kernel_stem = nullptr,
    .region_bootloader = false,
    .version_from_text = true,
    .subcommand_base = nullptr,
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .pod_memory = true,
    .erased_firmware_check = false,
    .starts_marked_firmware = false,
    .sync_count_as_is = false,
    .switches_power = nullptr,
    .powers_at_connect = nullptr,
    .delay_on_new_supply = false,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
    .pod_delay_count = nullptr,
    .pod_delay_clock = nullptr,
};
constexpr PodTraits kOsbdmBoard = {
    .identify = &identify_direct_board,
    .bootloader_mode = nullptr,
    .name = &corvex_pod_name,
    .firmware_pattern = &osbdm_firmware_pattern,
    .image_pattern_b = nullptr,
    .image_pattern_c = nullptr,
    .kernel_stem = nullptr,
    .region_bootloader = false,
    .version_from_text = false,
    .subcommand_base = nullptr,
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .pod_memory = false,
    .erased_firmware_check = true,
    .starts_marked_firmware = false,
    .sync_count_as_is = false,
    .switches_power = nullptr,
    .powers_at_connect = nullptr,
    .delay_on_new_supply = false,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
    .pod_delay_count = nullptr,
    .pod_delay_clock = nullptr,
};
constexpr PodTraits kStandAlone = {
    .identify = &identify_stand_alone,
    .bootloader_mode = &stand_alone_bootloader_mode,
    .name = &stand_alone_pod_name,
    .firmware_pattern = &stand_alone_firmware_pattern,
    .image_pattern_b = "vortanproens.???",
    .image_pattern_c = "vortanproen2.???",
    .kernel_stem = "prokernelen2",
    .region_bootloader = true,
    .version_from_text = false,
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

} // namespace

extern const PodDriver LPT_DRIVER, PCI_DRIVER, OSBDM_DRIVER, COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER,
    USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER, USB_TRACE_DRIVER, OPENSDA_DRIVER;
const PodDriver LPT_DRIVER = {
    .name = "LPT",
    .placeholder = true,
    .first_port = 1,
    .last_port = 9,
    .interface_type = IFACE_PARALLEL,
    .usb_subtype = USB_NONE,
    .family = 0,
    .access_mode = 0,
    .framing = Framing::lpt_handshake,
    .clock_base = kClock,
    .block_write_chunk = 0,
    .block_read_chunk = 0,
    .transfer_block = 1200,
    .showports_interface = nullptr,
    .devices_text = nullptr,
    .marks_open_devices = false,
    .enumerate = nullptr,
    .device_text = nullptr,
    .open = &lpt_open,
    .close = &no_close,
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = nullptr,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kParallelPod,
    .idle = &parallel_idle,
    .port_names = &parallel_port_names,
    .port_description = &parallel_port_description,
    .port_address_text = &parallel_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = 0,
    .listed_ports = 0,
    .frequency_entry = nullptr,
};
const PodDriver PCI_DRIVER = {
    .name = "PCI",
    .placeholder = true,
    .first_port = 11,
    .last_port = 19,
    .interface_type = IFACE_PARALLEL,
    .usb_subtype = USB_NONE,
    .family = 0,
    .access_mode = 1,
    .framing = Framing::lpt_handshake,
    .clock_base = kClock,
    .block_write_chunk = 0,
    .block_read_chunk = 0,
    .transfer_block = 1200,
    .showports_interface = nullptr,
    .devices_text = nullptr,
    .marks_open_devices = false,
    .enumerate = nullptr,
    .device_text = nullptr,
    .open = &pci_open,
    .close = &no_close,
    .exchange = nullptr,
    .reply_length = nullptr,
    .read = nullptr,
    .link_error = nullptr,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kParallelPod,
    .idle = &parallel_idle,
    .port_names = &pci_port_names,
    .port_description = &pci_port_description,
    .port_address_text = &pci_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = nullptr,
    .interface_selection = -1,
    .listed_ports = 0,
    .frequency_entry = &pci_frequency_entry,
};
const PodDriver OSBDM_DRIVER = {
    .name = "OSBDM",
    .placeholder = true,
    .first_port = 21,
    .last_port = 39,
    .interface_type = IFACE_USB,
    .usb_subtype = USB_OSBDM,
    .family = 0,
    .access_mode = 2,
    .framing = Framing::pod_frame,
    .clock_base = kClock,
    .block_write_chunk = 48,
    .block_read_chunk = 48,
    .transfer_block = 56,
    .showports_interface = "INTERFACE=USBCORVEX",
    .devices_text = "USB pods",
    .marks_open_devices = true,
    .enumerate = &OsbdmOps::enumerate,
    .device_text = &osbdm_text,
    .open = &OsbdmOps::open,
    .close = &OsbdmOps::close,
    .exchange = &OsbdmOps::exchange,
    .reply_length = &OsbdmOps::reply_length,
    .read = &OsbdmOps::read,
    .link_error = &OsbdmOps::link_error,
    .flush = &OsbdmOps::flush,
    .direct = &osbdm_direct,
    .drops_stray_bytes = false,
    .paced_rate = 6144,
    .traits = &kOsbdmBoard,
    .idle = nullptr,
    .port_names = &usb_pod_port_names,
    .port_description = &usb_pod_port_description,
    .port_address_text = &usb_pod_port_address_text,
    .ethernet_list = nullptr,
    .count_trace = "osbdm_number_of_devices=",
    .interface_selection = 1,
    .listed_ports = 0,
    .frequency_entry = &usb_pod_frequency_entry,
};
const PodDriver COM_DRIVER = {
    .name = "COM",
    .placeholder = true,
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
    .link_error = nullptr,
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
    .placeholder = true,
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
    .link_error = nullptr,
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
    .placeholder = true,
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
    .link_error = nullptr,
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
    .placeholder = true,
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
    .link_error = nullptr,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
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
    .placeholder = true,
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
    .link_error = nullptr,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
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
    .placeholder = true,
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
    .link_error = nullptr,
    .flush = nullptr,
    .direct = nullptr,
    .drops_stray_bytes = false,
    .paced_rate = 0,
    .traits = &kStandAlone,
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
