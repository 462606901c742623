// Port table and port numbering: one record per port number, filled by a scan of every family.
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "link/transports/ftdi245.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <algorithm>

namespace targetlink {
namespace {

PortHubState g_hub;

constexpr std::size_t kNameMax = 50;
constexpr std::size_t kIpMax = 60;
constexpr std::size_t kDescriptionMax = 120;
constexpr std::size_t kEthernetEntries = 39;
constexpr const char* kUserSpecified = "User Specified";
constexpr const char* kExcludedRevision = "fafhasdfuiasdhfuiasdn fico shr";

std::string num(long v) {
    return std::to_string(v);
}

std::string cut(const std::string& s, std::size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

bool in(int port, int low, int high) {
    return port >= low && port <= high;
}

bool present(int port) {
    return in(port, 1, MAX_PORT) && g_hub.port_table[port].address != 0;
}

// The ethernet list of a port 61-99 or 121-159 and the entry's index (0-based), or null.
const EthernetDeviceEntry* ethernet_entry(int port) {
    if (in(port, 61, 99)) {
        const std::size_t k = static_cast<std::size_t>(port - 61);
        return k < g_hub.ethernet_programmer_list.size() ? &g_hub.ethernet_programmer_list[k] : nullptr;
    }
    if (in(port, 121, 159)) {
        const std::size_t k = static_cast<std::size_t>(port - 121);
        return k < g_hub.ethernet_trace_list.size() ? &g_hub.ethernet_trace_list[k] : nullptr;
    }
    return nullptr;
}

// USB stand-alone family and device number of a port 101-119, 161-179, 181-189.
bool sap_usb_device(int port, int& family, std::uint32_t& k) {
    if (in(port, 101, 119))
        family = 0, k = static_cast<std::uint32_t>(port - 100);
    else if (in(port, 161, 179))
        family = 1, k = static_cast<std::uint32_t>(port - 160);
    else if (in(port, 181, 189))
        family = 2, k = static_cast<std::uint32_t>(port - 180);
    else
        return false;
    return true;
}

std::string sap_usb_name(int port) {
    int family;
    std::uint32_t k;
    SapLayer* s = sap_layer();
    if (!s || !sap_usb_device(port, family, k)) return {};
    return s->usb_device_name(family, k);
}

std::string sap_usb_raw_description(int port) {
    int family;
    std::uint32_t k;
    SapLayer* s = sap_layer();
    if (!s || !sap_usb_device(port, family, k)) return {};
    return s->usb_device_description(family, k);
}

// Number of devices a family may number: the rest are left out with a status line.
std::uint32_t fit(std::uint32_t found, std::uint32_t room, const char* family) {
    if (found <= room) return found;
    shell::writeln_status(std::string("More ") + family + " found than port numbers: " + num(found - room) +
                          " not numbered.");
    return room;
}

void append_ethernet(std::vector<EthernetDeviceEntry>& list, const EthernetDeviceEntry& e,
                     const char* family) {
    if (list.size() >= kEthernetEntries) {
        shell::writeln_status(std::string("More ") + family +
                              " found than port numbers: " + shell::Trim(e.ip) + " not numbered.");
        return;
    }
    list.push_back(e);
}

void scan_parallel_and_pci() {
    ParallelAccess* pa = parallel_access();
    if (pa && pa->is_wow64()) return;
    for (int n = 1; n <= 3; ++n) {
        const std::uint32_t a = pa ? pa->detect_lpt(n) : 0;
        if (a != 0) g_hub.port_table[n].address = a;
    }
    for (int n = 1; n <= LPT_SLOTS; ++n) {
        if (g_hub.port_table[n].address == 0) {
            g_hub.port_table[n].address = read_user_lpt_address(n);
            g_hub.port_user_flag[n] = 1;
        }
    }
    if (g_hub.cmdline_lpt_address_given) {
        for (int n = 1; n <= LPT_SLOTS; ++n) {
            const std::uint32_t a = g_hub.port_table[n].address;
            if (a == 0 || a == g_hub.cmdline_lpt_address) {
                if (a == 0) {
                    g_hub.port_table[n].address = g_hub.cmdline_lpt_address;
                    g_hub.port_user_flag[n] = 1;
                    write_user_lpt_address(n, g_hub.cmdline_lpt_address);
                }
                break;
            }
        }
    }
    for (int k = 1; k <= 6; ++k) {
        std::uint32_t res[4] = {0, 0, 0, 0};
        if (pa && pa->pci_card(k, res)) {
            g_hub.port_table[10 + k].address = PRESENT_MARK;
            std::copy(res, res + 4, g_hub.pci_resources[k].begin());
            ++g_hub.pci_count;
        }
    }
    for (int n = 1; n <= LPT_SLOTS; ++n)
        if (g_hub.port_table[n].address != 0) ++g_hub.lpt_count;
}

void enumerate_usb() {
    SapLayer* sap = sap_layer();
    if (sap) {
        g_hub.sap_usb_count = fit(sap->usb_device_count(0), 19, "USB programmers");
        g_hub.trace_usb_count = fit(sap->usb_device_count(1), 19, "USB trace pods");
        g_hub.opensda_count = fit(sap->usb_device_count(2), 9, "OpenSDA boards");
        for (std::uint32_t k = 1; k <= g_hub.sap_usb_count; ++k)
            g_hub.port_table[100 + k].address = PRESENT_MARK;
        for (std::uint32_t k = 1; k <= g_hub.trace_usb_count; ++k)
            g_hub.port_table[160 + k].address = PRESENT_MARK;
        for (std::uint32_t k = 1; k <= g_hub.opensda_count; ++k)
            g_hub.port_table[180 + k].address = PRESENT_MARK;
    }
    UsbPodChannel* kit = usb_kit_channel();
    UsbPodChannel* osbdm = osbdm_channel();
    if (kit) kit->enumerate();
    if (osbdm) osbdm->enumerate();
    ftdi_enumerate_maker_pods();
    // FTDI pods first, then kit pods, then OSBDM boards, all inside ports 21-39.
    std::uint32_t room = 19;
    g_hub.ftdi_pod_count = std::min(ftdi_device_count(), room);
    room -= g_hub.ftdi_pod_count;
    const std::uint32_t kit_found = kit ? kit->device_count() : 0;
    const std::uint32_t osbdm_found = osbdm ? osbdm->device_count() : 0;
    g_hub.kit_pod_count = std::min(kit_found, room);
    room -= g_hub.kit_pod_count;
    g_hub.osbdm_pod_count = std::min(osbdm_found, room);
    const std::uint32_t left_out = kit_found + osbdm_found - g_hub.kit_pod_count - g_hub.osbdm_pod_count;
    if (left_out > 0)
        shell::writeln_status("More USB pods found than port numbers: " + num(left_out) + " not numbered.");
    g_hub.usb_pod_count = g_hub.ftdi_pod_count + g_hub.kit_pod_count + g_hub.osbdm_pod_count;
    for (std::uint32_t k = 1; k <= g_hub.usb_pod_count; ++k)
        g_hub.port_table[20 + k].address = PRESENT_MARK;
    link_trace("osbdm_number_of_devices=" + num(g_hub.osbdm_pod_count));
    link_trace("wdusb_number_of_devices_usbcorvex=" + num(g_hub.kit_pod_count));
    link_trace("vkusb2_number_of_devices_enumerated=" + num(g_hub.ftdi_pod_count));
}

void read_discovery() {
    SapLayer* sap = sap_layer();
    if (!sap || !g_hub.ethernet_scan_enabled) return;
    for (const DiscoveryAnswer& a : sap->discovery_answers()) {
        EthernetDeviceEntry e{cut(shell::Trim(a.ip), kIpMax),
                              cut(shell::Trim(a.description), kDescriptionMax), a.product_code};
        if (a.product_code == 0 || a.product_code == 13 || a.product_code == 14) {
            if (a.revision != kExcludedRevision)
                append_ethernet(g_hub.ethernet_programmer_list, e, "programmers");
        } else if (a.product_code == 2) {
            append_ethernet(g_hub.ethernet_trace_list, e, "trace pods");
        }
    }
}

// Replaces the text from two characters after the first ":" up to the first `until` (case-blind;
// to the end when until is empty) by `with`.
void rewrite_after_colon(std::string& text, const std::string& until, const std::string& with) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    const std::size_t from = std::min(colon + 2, text.size());
    std::size_t to = text.size();
    if (!until.empty()) {
        const std::size_t r = shell::UpCaseStr(text).find(shell::UpCaseStr(until));
        if (r == std::string::npos || r < from) return;
        to = r;
    }
    text = text.substr(0, from) + with + text.substr(to);
}

void erase_first(std::string& text, const std::string& what) {
    const std::size_t p = text.find(what);
    if (p != std::string::npos) text.erase(p, what.size());
}

std::string usb_pod_description(int port, std::uint32_t address) {
    const std::uint32_t k = static_cast<std::uint32_t>(port - 20);
    if (address == 0) return "USB" + num(k) + " : Not Detected.";
    std::string text = "USB" + num(k) + " : " + usb_device_description(k) + " (" + usb_device_serial(k) + ")";
    if (usb_device_text(k, 99).find("[Open]") != std::string::npos && k > g_hub.ftdi_pod_count)
        text += " [Currently Open]";
    erase_first(text, "USB-CX-12 REF : ");
    erase_first(text, "USB-CX-12 : ");
    if (text.find("DEMO") != std::string::npos) text += " *";
    if (text.find("None-3288") != std::string::npos) rewrite_after_colon(text, "REV", "Corvex ARM ");
    if (const std::size_t fs = text.find("(FS)"); fs != std::string::npos) {
        const std::string after = text.substr(fs + 4);
        rewrite_after_colon(text, "", "Corvex Universal" + after);
    }
    if (text.find("FX") != std::string::npos) rewrite_after_colon(text, "REV", "Corvex Universal FX ");
    return text;
}

std::string sap_usb_description(int port, std::uint32_t address, const std::string& model) {
    int family;
    std::uint32_t k;
    sap_usb_device(port, family, k);
    if (address == 0) return "USB" + num(k) + " : Not Detected.";
    const std::string raw = sap_usb_raw_description(port);
    std::string text = "USB" + num(k) + " : " + model + " (" + sap_usb_name(port) + ")";
    if (raw.find("[Open]") != std::string::npos) text += " [Currently Open]";
    return text;
}

} // namespace

PortHubState& hub_state() {
    return g_hub;
}

void init_ports() {
    g_hub = PortHubState{};
    clear_port_table();
    g_hub.port_list_index.fill(-1);
}

void shutdown_ports() {
    close_port_driver();
    g_hub = PortHubState{};
}

bool port_family_of(int port, std::uint8_t& type, std::uint8_t& family) {
    type = 0;
    family = 0;
    if (in(port, 1, 9) || in(port, 11, 19))
        type = IFACE_PARALLEL;
    else if (in(port, 21, 39))
        type = IFACE_USB;
    else if (in(port, 41, 59) || in(port, 61, 99) || in(port, 101, 119))
        type = IFACE_SAP, family = 0;
    else if (in(port, 121, 159) || in(port, 161, 179))
        type = IFACE_SAP, family = 1;
    else if (in(port, 181, 189))
        type = IFACE_SAP, family = 2;
    else
        return false;
    return true;
}

void clear_port_table() {
    for (int p = 1; p <= MAX_PORT; ++p) {
        g_hub.port_table[p].address = 0;
        for (auto& n : g_hub.port_table[p].names)
            n.clear();
        g_hub.port_user_flag[p] = 0;
    }
}

void refresh_port_table() {
    if (g_hub.connection_window_exists) g_hub.scanning_label_visible = true;
    if (!g_hub.port_table_valid) {
        close_port_driver();
        g_hub.port_table_valid = true;
        clear_port_table();
        for (auto& r : g_hub.pci_resources)
            r.fill(0);
        g_hub.lpt_count = g_hub.pci_count = g_hub.usb_pod_count = g_hub.sap_usb_count = 0;
        g_hub.trace_usb_count = g_hub.opensda_count = 0;
        g_hub.ftdi_pod_count = g_hub.kit_pod_count = g_hub.osbdm_pod_count = 0;
        g_hub.ethernet_programmer_list.clear();
        g_hub.ethernet_trace_list.clear();
        if (SapLayer* s = sap_layer()) s->start_discovery();
        scan_parallel_and_pci();
        for (int p = 41; p <= 59; ++p)
            g_hub.port_table[p].address = PRESENT_MARK;
        enumerate_usb();
        read_discovery();
        const int ips = count_user_ips();
        for (int k = 1; k <= ips; ++k)
            add_user_ip_device(read_user_ip(k));
        for (std::size_t k = 1; k <= g_hub.ethernet_programmer_list.size(); ++k)
            g_hub.port_table[60 + k].address = PRESENT_MARK;
        for (std::size_t k = 1; k <= g_hub.ethernet_trace_list.size(); ++k)
            g_hub.port_table[120 + k].address = PRESENT_MARK;
        name_ports();
    }
    fill_port_list();
    g_hub.scanning_label_visible = false;
}

void name_ports() {
    for (int p = 1; p <= MAX_PORT; ++p)
        for (auto& n : g_hub.port_table[p].names)
            n.clear();
    for (int p = 1; p <= MAX_PORT; ++p) {
        PortRecord& r = g_hub.port_table[p];
        if (r.address == 0) continue;
        std::uint8_t type, family;
        if (!port_family_of(p, type, family)) continue;
        r.interface_type = type;
        if (type == IFACE_SAP) r.family = family;
        std::array<std::string, 3> n;
        if (in(p, 1, 9))
            n = {num(p), "LPT" + num(p), ""};
        else if (in(p, 11, 19))
            n = {"PCI" + num(p - 10), "", ""};
        else if (in(p, 21, 39))
            n = {usb_device_serial(static_cast<std::uint32_t>(p - 20)), "", "USB" + num(p - 20)};
        else if (in(p, 41, 59))
            n = {"COM" + num(p - 40), "ttyS" + num(p - 40), ""};
        else if (in(p, 61, 99) || in(p, 121, 159)) {
            if (const EthernetDeviceEntry* e = ethernet_entry(p)) {
                if (e->description == kUserSpecified)
                    n = {"", kUserSpecified, e->ip};
                else
                    n = {e->ip, e->description, ""};
            }
        } else {
            int fam;
            std::uint32_t k;
            sap_usb_device(p, fam, k);
            n = {"", sap_usb_name(p), "USB" + num(k)};
        }
        for (int i = 0; i < 3; ++i)
            r.names[i] = cut(n[i], kNameMax);
    }
}

void list_ports(std::vector<std::string>* list) {
    if (!list) return;
    list->clear();
    if (!g_hub.port_table_valid) refresh_port_table();
    for (int p = 1; p <= MAX_PORT; ++p) {
        if (!present(p)) continue;
        std::string iface;
        if (in(p, 21, 39))
            iface = "INTERFACE=USBCORVEX";
        else if (in(p, 61, 99) || in(p, 101, 119))
            iface = "INTERFACE=VORTAN";
        else if (in(p, 121, 159) || in(p, 161, 179))
            iface = "INTERFACE=SPIRLET";
        else if (in(p, 181, 189))
            iface = "INTERFACE=OPENSDA";
        else
            continue;
        std::string mark;
        for (const std::string& name : g_hub.port_table[p].names) {
            const std::string t = shell::Trim(name);
            if (t.empty() || t.find(kUserSpecified) != std::string::npos) continue;
            std::string port_text = "PORT=" + t;
            if (port_text.find(' ') != std::string::npos) port_text = "\"" + port_text + "\"";
            list->push_back(shell::Pad(iface, 25) + shell::Pad(port_text, 30) + "; " + port_description(p) +
                            "[PortNum=" + num(p) + "]" + mark);
            mark = "[DUPLICATE]";
        }
    }
}

bool find_port_by_name(bool allow_add_ip, std::uint8_t type, std::uint16_t& port, const std::string& name,
                       std::uint8_t family) {
    if (!g_hub.port_table_valid) refresh_port_table();
    if (allow_add_ip && type == IFACE_SAP && (family == 0 || family == 1) &&
        is_dotted_ipv4(shell::Trim(name))) {
        add_user_ip_device(name);
        name_ports();
    }
    const std::string wanted = shell::UpCaseStr(shell::Trim(name));
    for (int p = 1; p <= MAX_PORT; ++p) {
        const PortRecord& r = g_hub.port_table[p];
        if (r.address == 0) continue;
        const bool type_matches = r.interface_type == type && (r.family == family || type != IFACE_SAP);
        const bool loose = type_matches || type == 4;
        for (int i = 0; i < 3; ++i) {
            const std::string have = shell::UpCaseStr(shell::Trim(r.names[i]));
            if (have.empty()) continue;
            const bool counts = (i == 1) ? type_matches : loose;
            if (counts && have == wanted) {
                port = static_cast<std::uint16_t>(p);
                return true;
            }
        }
    }
    return false;
}

bool find_port_by_name_in_current_family(bool allow_add_ip, const std::string& name, std::uint16_t& port) {
    std::uint8_t type, family;
    if (in(port, 1, 5) || in(port, 11, 19) || in(port, 21, 39) || in(port, 41, 59) || in(port, 61, 99) ||
        in(port, 101, 119) || in(port, 121, 159) || in(port, 161, 179) || in(port, 181, 189)) {
        port_family_of(port, type, family);
    } else {
        type = 4;
        family = 3;
    }
    return find_port_by_name(allow_add_ip, type, port, name, family);
}

std::string port_settings_name(std::uint16_t port) {
    if (!present(port)) return {};
    for (const std::string& n : g_hub.port_table[port].names) {
        const std::string t = shell::Trim(n);
        if (!t.empty() && t != kUserSpecified) return t;
    }
    return {};
}

std::string port_description(int port) {
    if (!in(port, 1, MAX_PORT)) return "Port" + num(port) + " is Invalid.";
    return port_description_for(port, g_hub.port_table[port].address);
}

std::string port_description_for(int port, std::uint32_t address) {
    const bool here = address != 0;
    if (in(port, 1, 9)) {
        const std::string head = "LPT" + num(port) + " : Parallel Port " + num(port);
        return here ? head + " (Address " + port_address_text(port, address) + ")" : head + " (Not Detected)";
    }
    if (in(port, 11, 19)) {
        const std::string head = "PCI" + num(port - 10) + " : BDM Zephrin Card " + num(port - 10);
        return here ? head + " (Address " + port_address_text(port, address) + ")" : head + " (Not Detected)";
    }
    if (in(port, 21, 39)) return usb_pod_description(port, address);
    if (in(port, 41, 59)) {
        const std::string head = "COM" + num(port - 40) + " : Serial Port " + num(port - 40);
        return here ? head : head + " (Not Detected)";
    }
    if (in(port, 61, 99)) {
        const EthernetDeviceEntry* e = ethernet_entry(port);
        if (!here || !e) return "Ethernet Device : Not Detected.";
        return "IP=" + shell::Trim(e->ip) + " , Name=" + shell::Trim(e->description) + "     (" +
               stand_alone_model_name(static_cast<int>(e->product_code)) + ")";
    }
    if (in(port, 101, 119))
        return sap_usb_description(port, address,
                                   stand_alone_model_from_reply(sap_usb_raw_description(port)));
    if (in(port, 121, 159)) {
        const EthernetDeviceEntry* e = ethernet_entry(port);
        if (!here || !e) return "Ethernet Device : Not Detected.";
        return shell::Trim(e->ip) + "  :  " + shell::Trim(e->description);
    }
    if (in(port, 161, 179)) return sap_usb_description(port, address, "Spirlet");
    if (in(port, 181, 189)) return sap_usb_description(port, address, "OpenSDA");
    return "Port" + num(port) + " is Invalid.";
}

std::string port_address_text(int port, std::uint32_t address) {
    if (!in(port, 1, MAX_PORT) || g_hub.port_table[port].address == 0) {
        if (!in(port, 1, 9) || address == 0) return {};
    }
    if (in(port, 1, 9))
        return address == 0 ? std::string() : shell::HexW(static_cast<std::uint16_t>(address));
    if (in(port, 11, 19)) return shell::HexL(address);
    if (in(port, 21, 39)) return usb_device_serial(static_cast<std::uint32_t>(port - 20));
    if (in(port, 41, 59)) return "COM" + num(port - 40);
    if (in(port, 61, 99) || in(port, 121, 159)) return ethernet_port_ip(port);
    if (in(port, 101, 119) || in(port, 161, 189)) return sap_usb_name(port);
    return {};
}

int port_to_list_index(int port) {
    if (!g_hub.port_table_valid) refresh_port_table();
    if (!in(port, 1, MAX_PORT)) return -1;
    return g_hub.port_list_index[port];
}

int list_index_to_port(int index) {
    if (!g_hub.port_table_valid) refresh_port_table();
    if (index < 0) return 0;
    for (int p = 1; p <= MAX_PORT; ++p)
        if (g_hub.port_list_index[p] == index) return p;
    return 0;
}

void fill_port_list() {
    if (!g_hub.connection_window_exists) return;
    g_hub.port_list_items.clear();
    g_hub.port_list_index.fill(-1);
    auto add = [](int p) {
        g_hub.port_list_index[p] = static_cast<std::int8_t>(g_hub.port_list_items.size());
        g_hub.port_list_items.push_back(port_description_for(p, g_hub.port_table[p].address));
    };
    auto add_range = [&](int first, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k)
            if (present(first + static_cast<int>(k))) add(first + static_cast<int>(k));
    };
    switch (connection_settings().interface_selection) {
    case 1:
        add_range(21, g_hub.usb_pod_count);
        break;
    case 2:
        add_range(41, 4);
        break;
    case 3:
        add_range(61, static_cast<std::uint32_t>(g_hub.ethernet_programmer_list.size()));
        break;
    case 4:
        add_range(101, g_hub.sap_usb_count);
        break;
    case 90:
        add_range(161, g_hub.trace_usb_count);
        break;
    case 91:
        add_range(121, static_cast<std::uint32_t>(g_hub.ethernet_trace_list.size()));
        break;
    case 99:
        add_range(181, g_hub.opensda_count);
        break;
    default:
        add(1);
        for (int p = 2; p <= LPT_SLOTS; ++p)
            if (present(p)) add(p);
        break;
    }
}

void find_ethernet_port(const std::string& ip, std::uint16_t& port, bool add_if_missing, bool trace) {
    const std::string wanted = shell::Trim(ip);
    for (int pass = 0; pass < 2; ++pass) {
        const auto& list = trace ? g_hub.ethernet_trace_list : g_hub.ethernet_programmer_list;
        int found = 0;
        for (std::size_t k = 0; k < list.size(); ++k)
            if (shell::Trim(list[k].ip) == wanted) found = static_cast<int>(k) + 1;
        if (found) {
            port = static_cast<std::uint16_t>(found + (trace ? 120 : 60));
            return;
        }
        if (pass == 1 || wanted.empty() || !add_if_missing) return;
        add_user_ip_device(wanted);
    }
}

std::string ethernet_port_ip(int port) {
    const EthernetDeviceEntry* e = ethernet_entry(port);
    return e ? shell::Trim(e->ip) : std::string();
}

void add_user_ip_device(const std::string& ip) {
    const std::string t = shell::Trim(ip);
    for (int trace = 0; trace < 2; ++trace) {
        auto& list = trace ? g_hub.ethernet_trace_list : g_hub.ethernet_programmer_list;
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&](const EthernetDeviceEntry& e) { return shell::Trim(e.ip) == t; });
        if (known) continue;
        if (list.size() >= kEthernetEntries) {
            shell::writeln_status("No port number left for " + t + ".");
            continue;
        }
        list.push_back(EthernetDeviceEntry{cut(t, kIpMax), kUserSpecified, 255});
        const int port = static_cast<int>(list.size()) + (trace ? 120 : 60);
        g_hub.port_user_flag[port] = 1;
        g_hub.port_table[port].address = PRESENT_MARK;
    }
}

bool is_dotted_ipv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = text.find('.', i);
        const std::string part = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit))
            return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return parts == 4;
}

std::string stand_alone_model_name(int code) {
    switch (code) {
    case 0:
        return "Vortan Pro";
    case 1:
        return "Vortan Max";
    case 10:
        return "Vortan Renesas";
    case 11:
        return "Vortan for ST";
    case 12:
        return "Vortan for ARM devices";
    case 13:
        return "Vortan Universal FX";
    case 14:
        return "Vortan Universal";
    default:
        return "Vortan";
    }
}

std::string stand_alone_model_from_reply(const std::string& description) {
    const std::string prefix = "Velkor,";
    if (description.rfind(prefix, 0) != 0) return stand_alone_model_name(99);
    const std::string rest = description.substr(prefix.size());
    const std::string field = rest.substr(0, rest.find(','));
    std::int32_t v = 0;
    if (!field.empty() && shell::Str2Int(field, v)) return stand_alone_model_name(v);
    return stand_alone_model_name(255);
}

} // namespace targetlink
