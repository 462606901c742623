// The port hub: one number space 1..189 for every way of reaching a debug interface, the table that
// a scan of every family fills, the names and descriptions of a port, and the opening of a port with
// the selectors the whole link reads afterwards (interface type, family, USB subtype, pod variant).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

struct PodDriver;
inline constexpr std::size_t MAX_DRIVERS = 16;

inline constexpr int MAX_PORT = 189;
inline constexpr int LPT_SLOTS = 5;
inline constexpr std::uint32_t PRESENT_MARK = 0x100;
// Description of an ethernet device added by the user.
inline constexpr const char* USER_SPECIFIED = "User Specified";

struct PortRecord {
    std::uint32_t address = 0; // 0: absent; parallel port: I/O base; others: PRESENT_MARK
    std::array<std::string, 3> names;
};

struct EthernetDeviceEntry {
    std::string ip;          // at most 60 characters
    std::string description; // at most 120; "User Specified" for a user-added address
    std::uint32_t product_code = 0;
};

struct PortHubState {
    // Port table, indexed by port number (0 unused).
    std::array<PortRecord, MAX_PORT + 1> port_table;
    std::array<std::uint8_t, MAX_PORT + 1> port_user_flag{};
    std::array<std::int8_t, MAX_PORT + 1> port_list_index{};
    std::uint32_t lpt_count = 0, pci_count = 0, usb_pod_count = 0;
    // Devices each driver of the table numbered at the last scan, by table position.
    std::array<std::uint32_t, MAX_DRIVERS> driver_device_count{};
    std::vector<EthernetDeviceEntry> ethernet_programmer_list;
    std::vector<EthernetDeviceEntry> ethernet_trace_list;
    std::array<std::array<std::uint32_t, 4>, 7> pci_resources{}; // cards 1-6
    bool port_table_valid = false;
    bool ethernet_scan_enabled = true;
    std::uint32_t cmdline_lpt_address = 0;
    bool cmdline_lpt_address_given = false;

    // The connection manager's port list (its items and whether the window exists).
    bool connection_window_exists = false;
    std::vector<std::string> port_list_items;
    bool scanning_label_visible = false;

    // Channel state set by LOAD_PORT_DRIVER.
    const PodDriver* open_driver = nullptr;
    // The kind of the port opened last, as its row names it (link/transports/pod_kinds.h): the
    // range's interface type and family, the opened device's USB subtype (3: none). The link asks
    // the row; the firmware updater reads these.
    std::uint8_t interface_type = 0;
    std::uint8_t family_selector = 0;
    std::uint8_t usb_subtype = 3;
    std::uint8_t pod_variant = 0;
    bool small_pod = false;
    std::uint16_t open_port_number = 0;
    std::array<std::uint32_t, 3> base_address{};
    std::uint8_t port_access_mode = 0;
    bool port_open = false;
    std::uint32_t last_opened_port = 0;
    bool reply_expected = true;
    std::uint32_t lpt_emul_latch = 0xFFFF;
};

PortHubState& hub_state();

void init_ports();
void shutdown_ports();

// Port table (scan, names, listing).
void refresh_port_table();
void clear_port_table();
void name_ports();
void list_ports(std::vector<std::string>* list);
bool find_port_by_name(bool allow_add_ip, std::uint8_t type, std::uint16_t& port, const std::string& name,
                       std::uint8_t family);
bool find_port_by_name_in_current_family(bool allow_add_ip, const std::string& name, std::uint16_t& port);
std::string port_settings_name(std::uint16_t port);
std::string port_description(int port);
std::string port_description_for(int port, std::uint32_t address);
std::string port_address_text(int port, std::uint32_t address);
int port_to_list_index(int port);
int list_index_to_port(int index);
void fill_port_list();
void find_ethernet_port(const std::string& ip, std::uint16_t& port, bool add_if_missing, bool trace);
std::string ethernet_port_ip(int port);
// The ethernet device numbered at a port, or null.
const EthernetDeviceEntry* ethernet_entry(int port);
// The port of the k-th device (from 1) of an ethernet list.
int ethernet_port(const std::vector<EthernetDeviceEntry> PortHubState::*list, std::uint32_t k);
void add_user_ip_device(const std::string& ip);
bool is_dotted_ipv4(const std::string& text);
std::string stand_alone_model_name(int code);
std::string stand_alone_model_from_reply(const std::string& description);
// Interface type, family and first number of the range a port number lies in; false for no family.
bool port_family_of(int port, std::uint8_t& type, std::uint8_t& family);
// The driver that numbered a port and the port's device number inside it; null when the last scan
// numbered no device there. Families the port table numbers itself answer for every port of their range.
const PodDriver* device_of_port(int port, std::uint32_t& k);
// Devices numbered at the last scan in the range that starts at first_port.
std::uint32_t numbered_in_range(int first_port);

// Channel opening and USB dispatch.
bool LOAD_PORT_DRIVER(std::uint16_t port);
void close_port_driver();
void usb_close();
bool usb_open(std::uint32_t k);
std::string usb_device_text(std::uint32_t k, int field);
std::string usb_device_serial(std::uint32_t k);
std::string usb_device_description(std::uint32_t k);
std::uint8_t lpt_emul_read(std::uint32_t register_address);
void lpt_emul_write(std::uint32_t register_address, std::uint8_t value);

// Windows version classes of the original design; the library loaders accept codes >= 2 except 4.
enum class PlatformId { win32s, win95, nt };
std::uint8_t windows_version_kind_for(PlatformId platform, int major, int minor);
// On Linux: a fixed value that loads every library.
std::uint8_t windows_version_kind();
bool libraries_allowed(std::uint8_t kind);

} // namespace targetlink
