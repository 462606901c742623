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

// The one hub state behind every function here; hub_state hands it out, and init_ports and
// shutdown_ports reset it by assigning a fresh PortHubState.
PortHubState g_hub;

constexpr std::size_t kNameMax = 50;
constexpr std::size_t kIpMax = 60;
constexpr std::size_t kDescriptionMax = 120;
// Cap on each ethernet list. append_ethernet and add_user_ip_device refuse an entry once a list
// holds this many, and their status lines report it as having no port number.
constexpr std::size_t kEthernetEntries = 39;
// read_discovery skips a programmer answer whose revision equals this text exactly.
constexpr const char* kExcludedRevision = "fafhasdfuiasdhfuiasdn fico shr";

std::string num(long v) {
    return std::to_string(v);
}

// Keeps at most max characters, so cut("abcdef", 4) gives "abcd"; shorter strings come back
// unchanged.
std::string cut(const std::string& s, std::size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

bool in(int port, int low, int high) {
    return port >= low && port <= high;
}

// The port table's list of programmers or of trace pods.
std::vector<EthernetDeviceEntry> PortHubState::*ethernet_list(bool trace) {
    // Returns a pointer to member rather than a list. ethernet_port can then compare it with a
    // driver row's ethernet_list, and callers can apply it to g_hub.
    return trace ? &PortHubState::ethernet_trace_list : &PortHubState::ethernet_programmer_list;
}

bool present(int port) {
    // Numbers outside 1..MAX_PORT, including 0, are absent before the table is indexed. Inside the
    // range, any nonzero address counts: an I/O base for a parallel slot, PRESENT_MARK for the
    // others.
    return in(port, 1, MAX_PORT) && g_hub.port_table[port].address != 0;
}

void append_ethernet(std::vector<EthernetDeviceEntry>& list, const EthernetDeviceEntry& e,
                     const char* family) {
    // A full list keeps the entries it already has; a later discovery answer is dropped with a
    // status line naming its trimmed IP.
    if (list.size() >= kEthernetEntries) {
        shell::writeln_status(std::string("More ") + family +
                              " found than port numbers: " + shell::Trim(e.ip) + " not numbered.");
        return;
    }
    list.push_back(e);
}

// The parallel ports and PCI cards, numbered by the port table itself from their driver rows: the
// slots the machine reports, then the user's addresses, then the command line's.
void scan_parallel_and_pci() {
    // Slot n of the parallel driver is port lpt + n - 1; with a first_port of 6, LPT3 would be
    // port 8.
    const int lpt = LPT_DRIVER.first_port;
    const int lpt_filled = LPT_DRIVER.filled_ports;
    for (int n = 1; n <= LPT_DRIVER.detected_ports; ++n) {
        const std::uint32_t a = lpt_detect_base(n);
        // First pass: bases the system reports. A zero base leaves the slot empty for the two
        // passes below.
        if (a != 0) g_hub.port_table[lpt + n - 1].address = a;
    }
    // Second pass: only slots still empty take the user's stored address. They are flagged as
    // user-given whatever that read returns.
    for (int n = 1; n <= lpt_filled; ++n) {
        if (g_hub.port_table[lpt + n - 1].address == 0) {
            g_hub.port_table[lpt + n - 1].address = read_user_lpt_address(n);
            g_hub.port_user_flag[lpt + n - 1] = 1;
        }
    }
    // Third pass: the command-line address goes into the first empty slot and is stored for the
    // user. The loop stops at the first slot that is empty or already holds that address, so the
    // address is never placed twice. If every filled slot holds another address, nothing changes.
    if (g_hub.cmdline_lpt_address_given) {
        for (int n = 1; n <= lpt_filled; ++n) {
            const std::uint32_t a = g_hub.port_table[lpt + n - 1].address;
            if (a == 0 || a == g_hub.cmdline_lpt_address) {
                if (a == 0) {
                    g_hub.port_table[lpt + n - 1].address = g_hub.cmdline_lpt_address;
                    g_hub.port_user_flag[lpt + n - 1] = 1;
                    write_user_lpt_address(n, g_hub.cmdline_lpt_address);
                }
                break;
            }
        }
    }
    // Row 0 of pci_resources is unused, hence size minus one. Capping by it keeps k within the
    // rows 1..6 that the array has.
    const int cards =
        std::min<int>(PCI_DRIVER.detected_ports, static_cast<int>(g_hub.pci_resources.size()) - 1);
    for (int k = 1; k <= cards; ++k) {
        std::uint32_t res[4] = {0, 0, 0, 0};
        // A card's port is PCI first_port + k - 1 whether or not earlier cards were found.
        // pci_count counts only the cards find accepted.
        if (card_access().find(k, res)) {
            g_hub.port_table[PCI_DRIVER.first_port - 1 + k].address = PRESENT_MARK;
            std::copy(res, res + 4, g_hub.pci_resources[k].begin());
            ++g_hub.pci_count;
        }
    }
    // Counted after all three passes, so lpt_count includes user and command-line addresses.
    for (int n = 1; n <= lpt_filled; ++n)
        if (g_hub.port_table[lpt + n - 1].address != 0) ++g_hub.lpt_count;
}

// Numbers the devices of every driver that lists its own, in table order: drivers that share a range
// fill it one after the other, and devices beyond the range are left out with a status line.
void number_devices() {
    const auto drivers = pod_drivers();
    std::uint32_t left_out = 0;
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < drivers.size() && i < MAX_DRIVERS; ++i) {
        const PodDriver* d = drivers[i];
        // Drivers with the same first_port share one range, and the counters restart whenever the
        // range changes. Example: two drivers share 10 ports, the first finds 7 and the second 5.
        // The second gets room 3 and numbers 3, and one status line reports 2 left out.
        if (i == 0 || drivers[i - 1]->first_port != d->first_port) used = 0, left_out = 0;
        // A row without enumerate numbers nothing here and keeps a zero count.
        if (!d->enumerate) continue;
        // Unsigned arithmetic stays valid because used never exceeds the range size: each driver
        // adds at most the room left.
        const std::uint32_t room = static_cast<std::uint32_t>(d->last_port - d->first_port + 1) - used;
        const std::uint32_t found = d->enumerate();
        const std::uint32_t n = std::min(found, room);
        g_hub.driver_device_count[i] = n;
        for (std::uint32_t k = 0; k < n; ++k)
            g_hub.port_table[d->first_port + used + k].address = PRESENT_MARK;
        used += n;
        left_out += found - n;
        // The status line waits for the last driver of a shared range so that left_out covers all
        // of them; a null devices_text suppresses it.
        const bool range_ends = i + 1 == drivers.size() || drivers[i + 1]->first_port != d->first_port;
        if (range_ends && left_out > 0 && d->devices_text)
            shell::writeln_status(std::string("More ") + d->devices_text +
                                  " found than port numbers: " + num(left_out) + " not numbered.");
    }
    g_hub.usb_pod_count = numbered_in_range(usb_pod_range().first_port);
    // Walks the rows backwards, so the trace lines appear in reverse table order; each is the
    // row's text followed by its count.
    for (std::size_t i = std::min(drivers.size(), MAX_DRIVERS); i-- > 0;)
        if (drivers[i]->count_trace) link_trace(drivers[i]->count_trace + num(g_hub.driver_device_count[i]));
}

void read_discovery() {
    SapLayer* sap = sap_layer();
    // Without a SAP layer or with the scan disabled, both lists stay as refresh_port_table cleared
    // them.
    if (!sap || !g_hub.ethernet_scan_enabled) return;
    for (const DiscoveryAnswer& a : sap->discovery_answers()) {
        EthernetDeviceEntry e{cut(shell::Trim(a.ip), kIpMax),
                              cut(shell::Trim(a.description), kDescriptionMax), a.product_code};
        // Answers are sorted by product code into the programmer or trace list; any other code is
        // ignored.
        if (a.product_code == 0 || a.product_code == 13 || a.product_code == 14) {
            if (a.revision != kExcludedRevision)
                append_ethernet(g_hub.ethernet_programmer_list, e, "programmers");
        } else if (a.product_code == 2) {
            append_ethernet(g_hub.ethernet_trace_list, e, "trace pods");
        }
    }
}

} // namespace

PortHubState& hub_state() {
    return g_hub;
}

void init_ports() {
    // init_lpt runs before the reset. The fresh state has port_table_valid false, so the first
    // lookup triggers a full scan.
    init_lpt();
    g_hub = PortHubState{};
    clear_port_table();
    // -1 marks every port as absent from the connection window's list.
    g_hub.port_list_index.fill(-1);
}

void shutdown_ports() {
    close_port_driver();
    // Leaves port_table_valid false, so any later lookup rescans from scratch.
    g_hub = PortHubState{};
}

const PodDriver* device_of_port(int port, std::uint32_t& k) {
    const PodDriver* range = driver_for_port(port);
    if (!range) return nullptr;
    // left is the port's 1-based position in its range. Rows of that range are walked in table
    // order, each consuming its last-scan count; a row without enumerate claims every remaining
    // port. Example: the range starts at 20, row A counted 3 and row B 4. Port 24 gives left 5; A
    // takes 3, leaving 2, so B is returned with k = 2.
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
    // Port 0 is never touched. The ethernet lists and counters are left for refresh_port_table to
    // clear.
    for (int p = 1; p <= MAX_PORT; ++p) {
        g_hub.port_table[p].address = 0;
        for (auto& n : g_hub.port_table[p].names)
            n.clear();
        g_hub.port_user_flag[p] = 0;
    }
}

void refresh_port_table() {
    // The scanning label is shown for the length of the call and hidden at its end.
    if (g_hub.connection_window_exists) g_hub.scanning_label_visible = true;
    // Only an invalid table is rescanned; a valid one just has its window list refilled.
    if (!g_hub.port_table_valid) {
        // The open channel is closed before the scan renumbers the ports it could be using.
        close_port_driver();
        g_hub.port_table_valid = true;
        clear_port_table();
        for (auto& r : g_hub.pci_resources)
            r.fill(0);
        g_hub.lpt_count = g_hub.pci_count = g_hub.usb_pod_count = 0;
        g_hub.driver_device_count.fill(0);
        g_hub.ethernet_programmer_list.clear();
        g_hub.ethernet_trace_list.clear();
        // Discovery is started before the parallel, PCI and driver scans, and its answers are read
        // only after them.
        if (SapLayer* s = sap_layer()) s->start_discovery();
        scan_parallel_and_pci();
        number_devices();
        read_discovery();
        // User addresses come after the discovered ones. add_user_ip_device skips an IP already in
        // a list, so a device that was both found and stored appears once.
        const int ips = count_user_ips();
        for (int k = 1; k <= ips; ++k)
            add_user_ip_device(read_user_ip(k));
        // Each ethernet entry k marks port first_port + k - 1 of its driver; user-added entries
        // were already marked when they were added.
        for (const PodDriver* d : pod_drivers())
            if (d->ethernet_list)
                for (std::size_t k = 1; k <= (g_hub.*d->ethernet_list).size(); ++k)
                    g_hub.port_table[ethernet_port(d->ethernet_list, k)].address = PRESENT_MARK;
        // Naming runs after all marking, since name_ports names only ports with a nonzero address.
        name_ports();
    }
    fill_port_list();
    g_hub.scanning_label_visible = false;
}

// Names are cleared first, so a port that went absent loses its old names.
void name_ports() {
    for (int p = 1; p <= MAX_PORT; ++p)
        for (auto& n : g_hub.port_table[p].names)
            n.clear();
    for (int p = 1; p <= MAX_PORT; ++p) {
        PortRecord& r = g_hub.port_table[p];
        if (r.address == 0) continue;
        const PodDriver* d = driver_for_port(p);
        if (!d) continue;
        // Each port's driver gives up to three names from the port and its 1-based device number.
        // A row without the hook leaves all three empty.
        const std::array<std::string, 3> n =
            d->port_names ? d->port_names(p, static_cast<std::uint32_t>(p - d->first_port + 1))
                          : std::array<std::string, 3>{};
        for (int i = 0; i < 3; ++i)
            r.names[i] = cut(n[i], kNameMax);
    }
}

void list_ports(std::vector<std::string>* list) {
    // A null list is ignored. Otherwise the list is cleared, and the table is rescanned if
    // invalid.
    if (!list) return;
    list->clear();
    if (!g_hub.port_table_valid) refresh_port_table();
    for (int p = 1; p <= MAX_PORT; ++p) {
        if (!present(p)) continue;
        const PodDriver* d = driver_for_port(p);
        // Ports whose driver gives no showports_interface are left out of the listing.
        if (!d || !d->showports_interface) continue;
        const std::string iface = d->showports_interface;
        std::string mark;
        for (const std::string& name : g_hub.port_table[p].names) {
            const std::string t = shell::Trim(name);
            // Empty names and names containing USER_SPECIFIED give no line.
            if (t.empty() || t.find(USER_SPECIFIED) != std::string::npos) continue;
            std::string port_text = "PORT=" + t;
            // A name with a space is quoted so that the whole PORT= value stays one token.
            if (port_text.find(' ') != std::string::npos) port_text = "\"" + port_text + "\"";
            // The interface is padded to 25 characters and PORT=name to 30, followed by "; ", the
            // description and [PortNum=p]. A port with two usable names gets a second line ending
            // in [DUPLICATE], because mark is set only after the first push.
            list->push_back(shell::Pad(iface, 25) + shell::Pad(port_text, 30) + "; " + port_description(p) +
                            "[PortNum=" + num(p) + "]" + mark);
            mark = "[DUPLICATE]";
        }
    }
}

bool find_port_by_name(bool allow_add_ip, std::uint8_t type, std::uint16_t& port, const std::string& name,
                       std::uint8_t family) {
    if (!g_hub.port_table_valid) refresh_port_table();
    // True when some row with an ethernet list answers the requested type and family. Only then
    // may a dotted IPv4 name create a user device.
    const auto numbers_ethernet = [&] {
        const auto drivers = pod_drivers();
        return std::any_of(drivers.begin(), drivers.end(), [&](const PodDriver* d) {
            return d->ethernet_list && row_answers_interface(*d, type, family) && d->family == family;
        });
    };
    if (allow_add_ip && numbers_ethernet() && is_dotted_ipv4(shell::Trim(name))) {
        add_user_ip_device(name);
        // Renamed before the search so that the newly added entry has its names.
        name_ports();
    }
    // Names are compared trimmed and upper-cased, so " com1" matches "COM1". The first match in
    // port order wins.
    const std::string wanted = shell::UpCaseStr(shell::Trim(name));
    for (int p = 1; p <= MAX_PORT; ++p) {
        const PortRecord& r = g_hub.port_table[p];
        if (r.address == 0) continue;
        const PodDriver* d = driver_for_port(p);
        const bool type_matches = d && row_answers_interface(*d, type, family);
        // Type 4 lets names 0 and 2 of any port match. Name 1 counts only when the port's driver
        // answers the exact type and family.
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
    const bool unfilled_lpt =
        port >= LPT_DRIVER.first_port + LPT_DRIVER.filled_ports && port <= LPT_DRIVER.last_port;
    // port is the current port on entry and the result on success. Unfilled parallel slots and
    // ports without a family fall back to type 4 and family 3.
    if (unfilled_lpt || !port_family_of(port, type, family)) {
        type = 4;
        family = 3;
    }
    return find_port_by_name(allow_add_ip, type, port, name, family);
}

std::string port_settings_name(std::uint16_t port) {
    if (!present(port)) return {};
    // Returns the first trimmed name that is neither empty nor exactly USER_SPECIFIED; an absent
    // port gives an empty string.
    for (const std::string& n : g_hub.port_table[port].names) {
        const std::string t = shell::Trim(n);
        if (!t.empty() && t != USER_SPECIFIED) return t;
    }
    return {};
}

std::string port_description(int port) {
    if (!in(port, 1, MAX_PORT)) return "Port" + num(port) + " is Invalid.";
    // Passes the table's own address; port_description_for lets a caller pass another.
    return port_description_for(port, g_hub.port_table[port].address);
}

std::string port_description_for(int port, std::uint32_t address) {
    const PodDriver* d = driver_for_port(port);
    if (!d || !d->port_description) return "Port" + num(port) + " is Invalid.";
    // Hooks receive the port, its 1-based number inside the driver's range, and the address.
    return d->port_description(port, static_cast<std::uint32_t>(port - d->first_port + 1), address);
}

std::string port_address_text(int port, std::uint32_t address) {
    const PodDriver* d = driver_for_port(port);
    if (!d || !d->port_address_text) return {};
    return d->port_address_text(port, static_cast<std::uint32_t>(port - d->first_port + 1), address,
                                present(port));
}

int port_to_list_index(int port) {
    if (!g_hub.port_table_valid) refresh_port_table();
    // -1 for numbers outside the table and for ports not in the current window list.
    if (!in(port, 1, MAX_PORT)) return -1;
    return g_hub.port_list_index[port];
}

int list_index_to_port(int index) {
    if (!g_hub.port_table_valid) refresh_port_table();
    // A linear search over the index table; 0 means no port holds that position.
    if (index < 0) return 0;
    for (int p = 1; p <= MAX_PORT; ++p)
        if (g_hub.port_list_index[p] == index) return p;
    return 0;
}

void fill_port_list() {
    // Without a connection window nothing is rebuilt, and the old items and indexes stay.
    if (!g_hub.connection_window_exists) return;
    g_hub.port_list_items.clear();
    g_hub.port_list_index.fill(-1);
    auto add = [](int p) {
        // A port's list index is the item count before its push, so indexes follow insertion order
        // from 0.
        g_hub.port_list_index[p] = static_cast<std::int8_t>(g_hub.port_list_items.size());
        g_hub.port_list_items.push_back(port_description_for(p, g_hub.port_table[p].address));
    };
    auto add_range = [&](int first, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k)
            if (present(first + static_cast<int>(k))) add(first + static_cast<int>(k));
    };
    const PodDriver* d = driver_for_selection(connection_settings().interface_selection);
    // An interface that maps to a row with a nonzero selection lists that row's range. Its count
    // comes from the ethernet list size or the scan counts, capped by listed_ports when that is
    // nonzero; absent ports are skipped.
    if (d && d->interface_selection != 0) {
        std::uint32_t count = d->ethernet_list ? static_cast<std::uint32_t>((g_hub.*d->ethernet_list).size())
                                               : numbered_in_range(d->first_port);
        if (d->listed_ports != 0) count = std::min(count, d->listed_ports);
        add_range(d->first_port, count);
        return;
    }
    // Parallel ports: the first always, the others when present.
    add(LPT_DRIVER.first_port);
    // Ports after LPT1 up to the filled slots are listed only when present.
    for (int p = LPT_DRIVER.first_port + 1; p < LPT_DRIVER.first_port + LPT_DRIVER.filled_ports; ++p)
        if (present(p)) add(p);
}

void find_ethernet_port(const std::string& ip, std::uint16_t& port, bool add_if_missing, bool trace) {
    const std::string wanted = shell::Trim(ip);
    // The second pass runs only after add_user_ip_device has added the address. port is left
    // unchanged when nothing is found.
    for (int pass = 0; pass < 2; ++pass) {
        const auto& list = trace ? g_hub.ethernet_trace_list : g_hub.ethernet_programmer_list;
        int found = 0;
        for (std::size_t k = 0; k < list.size(); ++k)
            if (shell::Trim(list[k].ip) == wanted) found = static_cast<int>(k) + 1;
        // found keeps the last matching entry, so with duplicates the later port wins.
        if (found) {
            port = static_cast<std::uint16_t>(
                ethernet_port(ethernet_list(trace), static_cast<std::uint32_t>(found)));
            return;
        }
        // Stops after the second pass, on an empty address, or when adding is not allowed.
        if (pass == 1 || wanted.empty() || !add_if_missing) return;
        add_user_ip_device(wanted);
    }
}

const EthernetDeviceEntry* ethernet_entry(int port) {
    const PodDriver* d = driver_for_port(port);
    if (!d || !d->ethernet_list) return nullptr;
    const auto& list = g_hub.*d->ethernet_list;
    // The entry index is the port's 0-based offset in its range; ports past the list's end give
    // null.
    const std::size_t k = static_cast<std::size_t>(port - d->first_port);
    return k < list.size() ? &list[k] : nullptr;
}

int ethernet_port(const std::vector<EthernetDeviceEntry> PortHubState::*list, std::uint32_t k) {
    for (const PodDriver* d : pod_drivers())
        if (d->ethernet_list == list) return d->first_port + static_cast<int>(k) - 1;
    return 0;
}

std::string ethernet_port_ip(int port) {
    const EthernetDeviceEntry* e = ethernet_entry(port);
    return e ? shell::Trim(e->ip) : std::string();
}

void add_user_ip_device(const std::string& ip) {
    const std::string t = shell::Trim(ip);
    // The address goes into both the programmer and trace lists; each list skips it if already
    // known or full.
    for (int trace = 0; trace < 2; ++trace) {
        auto& list = trace ? g_hub.ethernet_trace_list : g_hub.ethernet_programmer_list;
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&](const EthernetDeviceEntry& e) { return shell::Trim(e.ip) == t; });
        if (known) continue;
        if (list.size() >= kEthernetEntries) {
            shell::writeln_status("No port number left for " + t + ".");
            continue;
        }
        // Product code 255 and USER_SPECIFIED mark a user entry. The port is computed from the new
        // size, so it is the list's next number.
        list.push_back(EthernetDeviceEntry{cut(t, kIpMax), USER_SPECIFIED, 255});
        const int port = ethernet_port(ethernet_list(trace != 0), static_cast<std::uint32_t>(list.size()));
        g_hub.port_user_flag[port] = 1;
        // Ports are marked but not renamed here; find_port_by_name calls name_ports afterwards,
        // and refresh_port_table names them all.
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
    // Exactly four parts: "1.2.3" and "1.2.3.4.5" both fail.
    return parts == 4;
}

std::string stand_alone_model_name(int code) {
    // Codes not listed, such as the 99 and 255 used below, give the bare family name.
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
    // A reply without the fixed prefix maps to code 99, the generic name.
    if (description.rfind(prefix, 0) != 0) return stand_alone_model_name(99);
    const std::string rest = description.substr(prefix.size());
    // The field runs up to the next comma, or to the end. With the prefix followed by "13,x", code
    // 13 is used; an empty or unparsable field maps to 255.
    const std::string field = rest.substr(0, rest.find(','));
    std::int32_t v = 0;
    if (!field.empty() && shell::Str2Int(field, v)) return stand_alone_model_name(v);
    return stand_alone_model_name(255);
}

} // namespace targetlink
