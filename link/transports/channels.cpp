#include "link/transports/channels.h"

#include "link/pod_driver.h"
#include "link/ports.h"
#include "shell/strings.h"

namespace targetlink {
namespace {
struct ChannelSlots {
    UsbPodChannel* kit = nullptr;
    UsbPodChannel* osbdm = nullptr;
    SapLayer* sap = nullptr;
    OsbdmAccess* osbdm_access = nullptr;
};
ChannelSlots g_slots;
} // namespace

void set_usb_kit_channel(UsbPodChannel* channel) {
    g_slots.kit = channel;
}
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
UsbPodChannel* usb_kit_channel() {
    return g_slots.kit;
}
UsbPodChannel* osbdm_channel() {
    return g_slots.osbdm;
}
SapLayer* sap_layer() {
    return g_slots.sap;
}

// ---- driver rows of the families whose transports come later ----
// Each reaches its family through the interface installed above; with none installed it lists no
// device and every open fails. The port numbering needs their ranges already.

namespace {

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

// The operations both USB channels share, over the channel installed in one slot.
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
using KitOps = UsbChannelOps<&ChannelSlots::kit>;
using OsbdmOps = UsbChannelOps<&ChannelSlots::osbdm>;

// USB kit pods.
std::string kit_text(std::uint32_t k, int field) {
    UsbPodChannel* c = g_slots.kit;
    if (!c) return {};
    if (field == 1 || field == 99) return c->device_text(k, field);
    if (field >= 2 && field <= 7) return comma_field(c->device_text(k, 99), field);
    return {};
}
bool kit_open(std::uint32_t k) {
    if (!KitOps::open(k)) return false;
    PortHubState& h = hub_state();
    const std::string d = shell::UpCaseStr(kit_text(k, 2));
    h.small_pod = d.find("MINI") != std::string::npos;
    h.pod_variant = d.find("(FS)") != std::string::npos        ? 1
                    : d.find("FX") != std::string::npos        ? 2
                    : d.find("NONE-3288") != std::string::npos ? 3
                                                               : 0;
    return true;
}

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
extern const PodDriver KIT_DRIVER, OSBDM_DRIVER, COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER,
    USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER, USB_TRACE_DRIVER, OPENSDA_DRIVER;
const PodDriver KIT_DRIVER = {"USB kit",
                              21,
                              39,
                              IFACE_USB,
                              USB_KIT,
                              0,
                              2,
                              Framing::pod_frame,
                              120'000'000,
                              1040,
                              528,
                              1008,
                              "INTERFACE=USBCORVEX",
                              "USB pods",
                              true,
                              &KitOps::enumerate,
                              &kit_text,
                              &kit_open,
                              &KitOps::close,
                              &KitOps::exchange,
                              &KitOps::reply_length,
                              &KitOps::read,
                              &KitOps::link_error,
                              &KitOps::flush,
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
