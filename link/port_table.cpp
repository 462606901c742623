// Port table and port numbering: one record per port number, filled by a scan of every family.
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "link/transports/parport.h"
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
    for (int n = 1; n <= 3; ++n) {
        const std::uint32_t a = lpt_detect_base(n);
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
        if (card_access() && card_access()->find(k, res)) {
            g_hub.port_table[10 + k].address = PRESENT_MARK;
            std::copy(res, res + 4, g_hub.pci_resources[k].begin());
            ++g_hub.pci_count;
        }
    }
    for (int n = 1; n <= LPT_SLOTS; ++n)
        if (g_hub.port_table[n].address != 0) ++g_hub.lpt_count;
}

// Numbers the devices of every driver that lists its own, in table order: drivers that share a range
// fill it one after the other, and devices beyond the range are left out with a status line.
void number_devices() {
    const auto drivers = pod_drivers();
    std::uint32_t left_out = 0;
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < drivers.size() && i < MAX_DRIVERS; ++i) {
        const PodDriver* d = drivers[i];
        if (i == 0 || drivers[i - 1]->first_port != d->first_port) used = 0, left_out = 0;
        if (!d->enumerate) continue;
        const std::uint32_t room = static_cast<std::uint32_t>(d->last_port - d->first_port + 1) - used;
        const std::uint32_t found = d->enumerate();
        const std::uint32_t n = std::min(found, room);
        g_hub.driver_device_count[i] = n;
        for (std::uint32_t k = 0; k < n; ++k)
            g_hub.port_table[d->first_port + used + k].address = PRESENT_MARK;
        used += n;
        left_out += found - n;
        const bool range_ends = i + 1 == drivers.size() || drivers[i + 1]->first_port != d->first_port;
        if (range_ends && left_out > 0 && d->devices_text)
            shell::writeln_status(std::string("More ") + d->devices_text +
                                  " found than port numbers: " + num(left_out) + " not numbered.");
    }
    g_hub.usb_pod_count = numbered_in_range(21);
    std::uint32_t counts[4] = {};
    for (std::size_t i = 0; i < drivers.size() && i < MAX_DRIVERS; ++i)
        if (drivers[i]->interface_type == IFACE_USB && drivers[i]->usb_subtype < 4)
            counts[drivers[i]->usb_subtype] += g_hub.driver_device_count[i];
    link_trace("osbdm_number_of_devices=" + num(counts[USB_OSBDM]));
    link_trace("wdusb_number_of_devices_usbcorvex=" + num(counts[USB_KIT]));
    link_trace("vkusb2_number_of_devices_enumerated=" + num(counts[USB_FTDI]));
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
    std::uint32_t inner = 0;
    const PodDriver* d = device_of_port(port, inner);
    if (d && d->marks_open_devices && usb_device_text(k, 99).find("[Open]") != std::string::npos)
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
    init_lpt();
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
    const PodDriver* d = driver_for_port(port);
    if (!d) return false;
    type = d->interface_type;
    if (type == IFACE_SAP) family = d->family;
    return true;
}

const PodDriver* device_of_port(int port, std::uint32_t& k) {
    const PodDriver* range = driver_for_port(port);
    if (!range) return nullptr;
    std::uint32_t left = static_cast<std::uint32_t>(port - range->first_port + 1);
    const auto drivers = pod_drivers();
    for (std::size_t i = 0; i < drivers.size() && i < MAX_DRIVERS; ++i) {
        const PodDriver* d = drivers[i];
        if (d->first_port != range->first_port) continue;
        const std::uint32_t n = d->enumerate ? g_hub.driver_device_count[i] : left;
        if (left <= n) {
            k = left;
            return d;
        }
        left -= n;
    }
    return nullptr;
}

std::uint32_t numbered_in_range(int first_port) {
    std::uint32_t n = 0;
    const auto drivers = pod_drivers();
    for (std::size_t i = 0; i < drivers.size() && i < MAX_DRIVERS; ++i)
        if (drivers[i]->first_port == first_port) n += g_hub.driver_device_count[i];
    return n;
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
        g_hub.lpt_count = g_hub.pci_count = g_hub.usb_pod_count = 0;
        g_hub.driver_device_count.fill(0);
        g_hub.ethernet_programmer_list.clear();
        g_hub.ethernet_trace_list.clear();
        if (SapLayer* s = sap_layer()) s->start_discovery();
        scan_parallel_and_pci();
        number_devices();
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
        const PodDriver* d = driver_for_port(p);
        if (!d || !d->showports_interface) continue;
        const std::string iface = d->showports_interface;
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
    // Only the parallel slots that are ever filled name a family.
    const bool unfilled_lpt = port > LPT_SLOTS && port < 10;
    if (unfilled_lpt || !port_family_of(port, type, family)) {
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
        add_range(21, numbered_in_range(21));
        break;
    case 2:
        add_range(41, 4);
        break;
    case 3:
        add_range(61, static_cast<std::uint32_t>(g_hub.ethernet_programmer_list.size()));
        break;
    case 4:
        add_range(101, numbered_in_range(101));
        break;
    case 90:
        add_range(161, numbered_in_range(161));
        break;
    case 91:
        add_range(121, static_cast<std::uint32_t>(g_hub.ethernet_trace_list.size()));
        break;
    case 99:
        add_range(181, numbered_in_range(181));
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
