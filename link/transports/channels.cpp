#include "link/transports/channels.h"

#include "link/pod_driver.h"
#include "link/ports.h"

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

// Parallel ports and PCI cards: the port table's scan finds them.
bool lpt_open(std::uint32_t) {
    return true;
}
bool pci_open(std::uint32_t k) {
    return k < hub_state().pci_resources.size() && hub_state().pci_resources[k][0] != 0;
}
void no_close() {}

// The stand-alone programmers' command layer: COM ports, ethernet and USB devices.
std::uint32_t com_enumerate() {
    return 19; // the COM ports are always there
}
bool com_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_serial(static_cast<int>(k), 115200) == 0;
}
bool ethernet_programmer_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_udp(ethernet_port_ip(60 + static_cast<int>(k))) == 0;
}
bool ethernet_trace_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_udp(ethernet_port_ip(120 + static_cast<int>(k))) == 0;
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

constexpr std::uint32_t kClock = 100'000'000;

} // namespace

// name, ports, interface type, USB subtype, family, access mode, framing, clock base, block chunks
// (write, read), transfer block, SHOWPORTS text, devices text, "[Open]" marks, then the operations.
extern const PodDriver LPT_DRIVER, PCI_DRIVER, OSBDM_DRIVER, COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER,
    USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER, USB_TRACE_DRIVER, OPENSDA_DRIVER;
const PodDriver LPT_DRIVER = {
    "LPT",   1,         9,         IFACE_PARALLEL, USB_NONE, 0,       0,       Framing::lpt_handshake,
    kClock,  0,         0,         1200,           nullptr,  nullptr, false,   nullptr,
    nullptr, &lpt_open, &no_close, nullptr,        nullptr,  nullptr, nullptr, nullptr,
    nullptr};
const PodDriver PCI_DRIVER = {
    "PCI",   11,        19,        IFACE_PARALLEL, USB_NONE, 0,       1,       Framing::lpt_handshake,
    kClock,  0,         0,         1200,           nullptr,  nullptr, false,   nullptr,
    nullptr, &pci_open, &no_close, nullptr,        nullptr,  nullptr, nullptr, nullptr,
    nullptr};
const PodDriver OSBDM_DRIVER = {"OSBDM",
                                21,
                                39,
                                IFACE_USB,
                                USB_OSBDM,
                                0,
                                2,
                                Framing::pod_frame,
                                kClock,
                                48,
                                48,
                                56,
                                "INTERFACE=USBCORVEX",
                                "USB pods",
                                true,
                                &OsbdmOps::enumerate,
                                &osbdm_text,
                                &OsbdmOps::open,
                                &OsbdmOps::close,
                                &OsbdmOps::exchange,
                                &OsbdmOps::reply_length,
                                &OsbdmOps::read,
                                &OsbdmOps::link_error,
                                &OsbdmOps::flush,
                                &osbdm_direct};
const PodDriver COM_DRIVER = {
    "COM",   41,        59,         IFACE_SAP, USB_NONE, 0,       3,       Framing::sap_command,
    kClock,  240,       240,        1200,      nullptr,  nullptr, false,   &com_enumerate,
    nullptr, &com_open, &sap_close, nullptr,   nullptr,  nullptr, nullptr, nullptr,
    nullptr};
const PodDriver ETHERNET_PROGRAMMER_DRIVER = {"Ethernet programmer",
                                              61,
                                              99,
                                              IFACE_SAP,
                                              USB_NONE,
                                              0,
                                              4,
                                              Framing::sap_command,
                                              kClock,
                                              240,
                                              240,
                                              1200,
                                              "INTERFACE=VORTAN",
                                              nullptr,
                                              false,
                                              nullptr,
                                              nullptr,
                                              &ethernet_programmer_open,
                                              &sap_close,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
const PodDriver USB_PROGRAMMER_DRIVER = {"USB programmer",
                                         101,
                                         119,
                                         IFACE_SAP,
                                         USB_NONE,
                                         0,
                                         5,
                                         Framing::sap_command,
                                         kClock,
                                         240,
                                         240,
                                         1200,
                                         "INTERFACE=VORTAN",
                                         "USB programmers",
                                         true,
                                         &sap_usb_enumerate<0>,
                                         &sap_usb_text<0>,
                                         &sap_usb_open<0>,
                                         &sap_close,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
const PodDriver ETHERNET_TRACE_DRIVER = {"Ethernet trace pod",
                                         121,
                                         159,
                                         IFACE_SAP,
                                         USB_NONE,
                                         1,
                                         4,
                                         Framing::sap_command,
                                         kClock,
                                         240,
                                         240,
                                         1200,
                                         "INTERFACE=SPIRLET",
                                         nullptr,
                                         false,
                                         nullptr,
                                         nullptr,
                                         &ethernet_trace_open,
                                         &sap_close,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
const PodDriver USB_TRACE_DRIVER = {"USB trace pod",
                                    161,
                                    179,
                                    IFACE_SAP,
                                    USB_NONE,
                                    1,
                                    5,
                                    Framing::sap_command,
                                    kClock,
                                    240,
                                    240,
                                    1200,
                                    "INTERFACE=SPIRLET",
                                    "USB trace pods",
                                    true,
                                    &sap_usb_enumerate<1>,
                                    &sap_usb_text<1>,
                                    &sap_usb_open<1>,
                                    &sap_close,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};
const PodDriver OPENSDA_DRIVER = {"OpenSDA",
                                  181,
                                  189,
                                  IFACE_SAP,
                                  USB_NONE,
                                  2,
                                  5,
                                  Framing::sap_command,
                                  kClock,
                                  240,
                                  240,
                                  1200,
                                  "INTERFACE=OPENSDA",
                                  "OpenSDA boards",
                                  true,
                                  &sap_usb_enumerate<2>,
                                  &sap_usb_text<2>,
                                  &sap_usb_open<2>,
                                  &sap_close,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

} // namespace targetlink
