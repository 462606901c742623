/*
 * Builds the texts that the port table and the connection settings show for each port family: a
 * port's three names, its one-line description, its address text, its frequency entry and the
 * speed-list items. They are drawn from the USB device list, the serial device paths, the ethernet
 * device entries and the stand-alone command layer. Each function takes the port and the device
 * number k inside its range, and an address of 0 means the device was not detected. The USB pod
 * description is rewritten in steps, and each step sees the text the earlier ones left.
 */
#include "link/transports/port_families.h"

#include "link/connection_settings.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "platform/serial_port.h"
#include "shell/strings.h"

#include <algorithm>

namespace targetlink {
namespace {

std::string num(long v) {
    return std::to_string(v);
}

// Replaces the text from two characters after the first ":" up to the first `until` (case-blind;
// to the end when until is empty) by `with`.
void rewrite_after_colon(std::string& text, const std::string& until, const std::string& with) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    // Example: in "USB1 : X None-3288 REV B" the colon is at 5, so from is 7; with until "REV" and
    // with "Corvex ARM ", the result is "USB1 : Corvex ARM REV B".
    const std::size_t from = std::min(colon + 2, text.size());
    std::size_t to = text.size();
    if (!until.empty()) {
        const std::size_t r = shell::UpCaseStr(text).find(shell::UpCaseStr(until));
        // The text stays unchanged when until is missing or only appears before the replaced part
        // starts.
        if (r == std::string::npos || r < from) return;
        to = r;
    }
    text = text.substr(0, from) + with + text.substr(to);
}

void erase_first(std::string& text, const std::string& what) {
    // Only the first occurrence is removed.
    const std::size_t p = text.find(what);
    if (p != std::string::npos) text.erase(p, what.size());
}

// The command layer's family of the range a port lies in.
int sap_family(int port) {
    const PodDriver* d = driver_for_port(port);
    // Gives 0 for a port outside every range.
    return d ? d->family : 0;
}

std::string sap_usb_name(int port, std::uint32_t k) {
    SapLayer* s = sap_layer();
    // Without a command layer the name, and the raw description below, are empty.
    return s ? s->usb_device_name(sap_family(port), k) : std::string();
}

std::string sap_usb_raw_description(int port, std::uint32_t k) {
    SapLayer* s = sap_layer();
    return s ? s->usb_device_description(sap_family(port), k) : std::string();
}

std::string sap_usb_description(int port, std::uint32_t k, std::uint32_t address, const std::string& model) {
    // An undetected device is reported before the command layer is asked anything.
    if (address == 0) return "USB" + num(k) + " : Not Detected.";
    const std::string raw = sap_usb_raw_description(port, k);
    std::string text = "USB" + num(k) + " : " + model + " (" + sap_usb_name(port, k) + ")";
    if (raw.find("[Open]") != std::string::npos) text += " [Currently Open]";
    return text;
}

} // namespace

// ---- USB pods ----

PortNames usb_pod_port_names(int, std::uint32_t k) {
    // Slots are serial number, an empty second name, and "USB" plus k, for example "USB2".
    return {usb_device_serial(k), "", "USB" + num(k)};
}

std::string usb_pod_port_description(int port, std::uint32_t k, std::uint32_t address) {
    if (address == 0) return "USB" + num(k) + " : Not Detected.";
    std::string text = "USB" + num(k) + " : " + usb_device_description(k) + " (" + usb_device_serial(k) + ")";
    std::uint32_t inner = 0;
    const PodDriver* d = device_of_port(port, inner);
    // Only rows with marks_open_devices get the open mark.
    if (d && d->marks_open_devices && usb_device_text(k, 99).find("[Open]") != std::string::npos)
        text += " [Currently Open]";
    erase_first(text, "USB-CX-12 REF : ");
    erase_first(text, "USB-CX-12 : ");
    // The model prefixes are stripped before the demo check and the rewrites, which all look at
    // the shortened text.
    if (text.find("DEMO") != std::string::npos) text += " *";
    if (text.find("None-3288") != std::string::npos) rewrite_after_colon(text, "REV", "Corvex ARM ");
    if (const std::size_t fs = text.find("(FS)"); fs != std::string::npos) {
        const std::string after = text.substr(fs + 4);
        // Example: "USB1 : Pod (FS) (123)" gives after = " (123)" and becomes "USB1 : Corvex
        // Universal (123)".
        rewrite_after_colon(text, "", "Corvex Universal" + after);
    }
    // This runs on the text already rewritten above, and it changes nothing unless "REV" follows
    // the colon.
    if (text.find("FX") != std::string::npos) rewrite_after_colon(text, "REV", "Corvex Universal FX ");
    return text;
}

std::string usb_pod_port_address_text(int, std::uint32_t k, std::uint32_t, bool present) {
    return present ? usb_device_serial(k) : std::string();
}

// By the pod's description: OSBDM and OSJTAG boards, FX pods, the others.
int usb_pod_frequency_entry(std::uint32_t k) {
    const std::string d = shell::UpCaseStr(usb_device_description(k));
    // The description is upper-cased, so the matches ignore case; OSBDM/OSJTAG is tested before
    // FX, so a description holding both gets FREQ_OSJTAG.
    if (d.find("OSBDM") != std::string::npos || d.find("OSJTAG") != std::string::npos) return FREQ_OSJTAG;
    if (d.find("FX") != std::string::npos) return FREQ_FX;
    return FREQ_NORMAL;
}

std::string usb_pod_speed_item(int i) {
    // Position i stands for divisor i+1: Corvex 1/(i+1) MHz and FX 25/(i+1) MHz, so i = 4 gives
    // 0.20 and 5.00.
    return " (" + std::to_string(i) + ")  :  Corvex = " + shell::Real2Str(1.0 / (i + 1), 4, 2) +
           "Mhz  ,  Corvex FX = " + shell::LeftPad(shell::Real2Str(25.0 / (i + 1), 5, 2), 5) +
           "Mhz  ,  OSJTAG = 0.25Mhz";
}

std::string sap_speed_item(int position) {
    static constexpr int kSlow[] = {63, 127, 255, 511, 1023, 2047, 4095};
    // Positions below 32 are used as the divisor directly; from 32 up they index kSlow, clamped to
    // its last entry. Position 33 gives 127, that is 50/(2·127+5) ≈ 0.193 MHz, and position 0
    // gives 10 MHz.
    const int v = position < 32 ? position : kSlow[std::clamp(position - 32, 0, 6)];
    return " (" + std::to_string(v) +
           ")  :  Shift Frequency =  " + shell::Real2Str(50.0 / (2.0 * v + 5), 5, 3) + "Mhz";
}

// ---- serial ports ----

// The second name is the device the port opens, as a Linux user names it: COM1 is "ttyS0" unless the
// store maps it to another device (a USB adapter's "ttyUSB0").
PortNames com_port_names(int, std::uint32_t k) {
    const std::string path = platform::serial_device_path(static_cast<int>(k));
    // Keeps the path after its last '/', so "/dev/ttyS0" gives "ttyS0"; a path without '/' makes
    // npos+1 wrap to 0, and the whole path is kept.
    return {"COM" + num(k), path.substr(path.find_last_of('/') + 1), ""};
}
std::string com_port_description(int, std::uint32_t k, std::uint32_t address) {
    const std::string head = "COM" + num(k) + " : Serial Port " + num(k);
    return address != 0 ? head : head + " (Not Detected)";
}
std::string com_port_address_text(int, std::uint32_t k, std::uint32_t, bool present) {
    return present ? "COM" + num(k) : std::string();
}

// ---- ethernet devices ----

PortNames ethernet_port_names(int port, std::uint32_t) {
    const EthernetDeviceEntry* e = ethernet_entry(port);
    // A port with no ethernet entry gets three empty names.
    if (!e) return {};
    // A user-specified device carries its IP in the third slot instead of the first.
    if (e->description == USER_SPECIFIED) return {"", USER_SPECIFIED, e->ip};
    return {e->ip, e->description, ""};
}
std::string ethernet_programmer_description(int port, std::uint32_t, std::uint32_t address) {
    const EthernetDeviceEntry* e = ethernet_entry(port);
    if (address == 0 || !e) return "Ethernet Device : Not Detected.";
    return "IP=" + shell::Trim(e->ip) + " , Name=" + shell::Trim(e->description) + "     (" +
           stand_alone_model_name(static_cast<int>(e->product_code)) + ")";
}
std::string ethernet_trace_description(int port, std::uint32_t, std::uint32_t address) {
    const EthernetDeviceEntry* e = ethernet_entry(port);
    if (address == 0 || !e) return "Ethernet Device : Not Detected.";
    return shell::Trim(e->ip) + "  :  " + shell::Trim(e->description);
}
std::string ethernet_port_address_text(int port, std::uint32_t, std::uint32_t, bool present) {
    return present ? ethernet_port_ip(port) : std::string();
}

// ---- USB devices of the stand-alone command layer ----

PortNames sap_usb_port_names(int port, std::uint32_t k) {
    return {"", sap_usb_name(port, k), "USB" + num(k)};
}
std::string usb_programmer_description(int port, std::uint32_t k, std::uint32_t address) {
    // The model comes from the command layer's raw reply, while the trace and OpenSDA rows below
    // pass fixed model names.
    return sap_usb_description(port, k, address,
                               stand_alone_model_from_reply(sap_usb_raw_description(port, k)));
}
std::string usb_trace_description(int port, std::uint32_t k, std::uint32_t address) {
    return sap_usb_description(port, k, address, "Spirlet");
}
std::string opensda_description(int port, std::uint32_t k, std::uint32_t address) {
    return sap_usb_description(port, k, address, "OpenSDA");
}
std::string sap_usb_port_address_text(int port, std::uint32_t k, std::uint32_t, bool present) {
    return present ? sap_usb_name(port, k) : std::string();
}

} // namespace targetlink
