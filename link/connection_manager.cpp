// The connection manager's rules. Which speed list a port gets comes from the pod driver table (the
// port's driver: its framing, and whether it is a board reached by direct calls), so a transport's
// list appears when its driver lands.
#include "link/connection_manager.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "link/address_dialogs.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace targetlink {

namespace {

struct ConnectionManagerModule {
    ConnectionManager cm;
    ConnectionManagerHooks hooks;
    ConnectionDialogView* view = nullptr;
    std::uint16_t chosen_port = 0;
    std::string open_failure; // why the last Connect could not open its port; shown at the next showing
};
ConnectionManagerModule g_cmm;

// The last line a port's open wrote: the reason it failed, in the driver's own words. Only lines begun
// during the open count (not a command's progress line that the open's first line ends).
class LastLine : public shell::StatusSink {
public:
    LastLine() { shell::add_status_sink(this); }
    ~LastLine() override { shell::remove_status_sink(this); }
    void line_added(std::size_t index, const std::string& t) override {
        if (!added_) first_ = index;
        added_ = true;
        take(t);
    }
    void line_changed(std::size_t index, const std::string& t) override {
        if (added_ && index >= first_) take(t);
    }
    void lines_dropped(std::size_t count) override { first_ = first_ > count ? first_ - count : 0; }
    std::string text;

private:
    void take(const std::string& t) {
        const std::string line = shell::Trim(shell::strip_status_codes(t));
        if (!line.empty()) text = line;
    }
    bool added_ = false;
    std::size_t first_ = 0;
};

ConnectionManager& cm() {
    return g_cmm.cm;
}
ConnectionSettings& cs() {
    return connection_settings();
}

// The interface list: position = interface_selection, each family named by the first port of its
// range in the driver table.
struct InterfaceRow {
    const char* text;
    int first_port;
};
constexpr InterfaceRow kInterfaces[] = {
    {"BDM Corvex or TOLVEN12 - Parallel Port", 1},
    {"USB Corvex, USB Corvex FX, or Embedded OSBDM", 21},
    {"Vortan - Serial Port", 41},
    {"Vortan - Ethernet Port", 61},
    {"Vortan - USB Port", 101},
};

std::uint32_t to_u32(const std::string& text) {
    std::uint32_t v = 0;
    for (char c : shell::Trim(text)) {
        if (c < '0' || c > '9') break;
        v = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{v} * 10 + (c - '0'), 0xFFFFFFFF));
    }
    return v;
}

bool usb_selection(int s) {
    return s == 1 || s == 4 || s == 90 || s == 99;
}

std::string upper_description(int position) {
    return position < 0 ? std::string() : shell::UpCaseStr(usb_device_description(position + 1));
}

bool is_osbdm_text(const std::string& d) {
    return d.find("OSBDM") != std::string::npos || d.find("OSJTAG") != std::string::npos;
}

// The driver a port's speed list follows: the one that numbered it, else the first of the selection's
// interface type.
const PodDriver* speed_driver(int selection, int port) {
    std::uint32_t k = 0;
    if (const PodDriver* d = port > 0 ? device_of_port(port, k) : nullptr) return d;
    const int type = interface_type_for_selection(selection);
    for (const PodDriver* d : pod_drivers())
        if (d->interface_type == type) return d;
    return nullptr;
}

std::string usb_speed_item(int i) {
    return " (" + std::to_string(i) + ")  :  Corvex = " + shell::Real2Str(1.0 / (i + 1), 4, 2) +
           "Mhz  ,  Corvex FX = " + shell::LeftPad(shell::Real2Str(25.0 / (i + 1), 5, 2), 5) +
           "Mhz  ,  OSJTAG = 0.25Mhz";
}

std::string sap_speed_item(int v) {
    return " (" + std::to_string(v) +
           ")  :  Shift Frequency =  " + shell::Real2Str(50.0 / (2.0 * v + 5), 5, 3) + "Mhz";
}

void select_speed_from_settings(int selection, int port) {
    ConnectionManager& c = cm();
    const int k = frequency_list_index(frequency_setting_for_port(selection, port));
    const int n = static_cast<int>(c.speed_items.size());
    if (k >= 0 && k < n)
        cm_speed_change(k);
    else if (n > 0)
        cm_speed_change(0);
}

} // namespace

ConnectionManager& connection_manager() {
    return g_cmm.cm;
}

ConnectionNotice::ConnectionNotice(std::string text)
    : old_(std::exchange(cm().error_label, std::move(text))) {}

ConnectionNotice::~ConnectionNotice() {
    cm().error_label = std::move(old_);
}

ConnectionManagerHooks& connection_manager_hooks() {
    return g_cmm.hooks;
}
void set_connection_dialog_view(ConnectionDialogView* view) {
    g_cmm.view = view;
}
std::uint16_t connection_dialog_chosen_port() {
    return g_cmm.chosen_port;
}

void init_connection_manager() {
    g_cmm.cm = ConnectionManager{};
    g_cmm.chosen_port = 0;
    g_cmm.open_failure.clear();
}

void shutdown_connection_manager() {
    hub_state().connection_window_exists = false;
    g_cmm.cm = ConnectionManager{};
}

int interface_type_for_selection(int value) {
    if (!cm().exists) return 0;
    switch (value) {
    case 1:
        return IFACE_USB;
    case 2:
    case 3:
    case 4:
    case 90:
    case 91:
    case 99:
        return IFACE_SAP;
    default:
        return IFACE_PARALLEL;
    }
}

void select_cpu_type(const std::string& name) {
    cs().cpu_target_type_name = name;
}

void cm_form_create() {
    ConnectionManager& c = cm();
    c.exists = true;
    hub_state().connection_window_exists = true;
    c.interface_items.clear();
    for (const auto& row : kInterfaces)
        if (driver_for_port(row.first_port)) c.interface_items.push_back(row.text);
    // The list starts as the parallel ports' (the interface at position 0).
    c.speed_items.clear();
    if (const PodDriver* d = driver_for_selection(0); d && d->speed_item)
        for (int i = 0; i < d->speed_items; ++i)
            c.speed_items.push_back(d->speed_item(i));
}

void update_power_controls() {
    ConnectionManager& c = cm();
    bool r = c.relay;
    c.relay_enabled = true;
    const int s = cs().interface_selection;
    if (s == 1) {
        c.voltage_enabled = false;
        c.power_up = std::to_string(cs().Corvex_PowerUpDelay);
        c.power_down = std::to_string(cs().Corvex_PowerDownDelay);
    } else {
        if (s == 2 || s == 3 || s == 4 || s == 90 || s == 91) {
            c.voltage_enabled = r;
        } else {
            r = false;
            c.relay_enabled = false;
            c.voltage_enabled = false;
        }
        c.power_up = std::to_string(cs().VortanPro_PowerUpDelay);
        c.power_down = std::to_string(cs().VortanPro_PowerDownDelay);
    }
    c.power_fields_enabled = r;
}

void cm_speed_change(int position) {
    ConnectionManager& c = cm();
    c.speed_position = position;
    c.speed_label2 = "BDM_SPEED = " + std::to_string(position);
    set_port_frequency(c.interface_position, list_index_to_port(c.port_position), position);
}

void update_speed_controls(int selection, int port) {
    ConnectionManager& c = cm();
    const PodDriver* d = speed_driver(selection, port);
    const std::string desc = upper_description(c.port_position);
    switch (interface_type_for_selection(cs().interface_selection)) {
    case IFACE_PARALLEL:
        c.speed_list_enabled = false;
        break;
    case IFACE_USB:
        c.speed_items.clear();
        if (is_osbdm_text(desc) || (d && d->own_speed)) {
            c.speed_position = -1;
            c.speed_list_enabled = false;
        } else {
            for (int i = 0; i < 32; ++i)
                c.speed_items.push_back(usb_speed_item(i));
            c.speed_list_enabled = true;
        }
        break;
    default:
        c.speed_items.clear();
        if (d && d->framing == Framing::sap_command) {
            for (int i = 0; i < 32; ++i)
                c.speed_items.push_back(sap_speed_item(i));
            for (int v : {63, 127, 255, 511, 1023, 2047, 4095})
                c.speed_items.push_back(sap_speed_item(v));
        }
        c.speed_list_enabled = !c.speed_items.empty();
        break;
    }
    c.bdm_speed_enabled = !(interface_type_for_selection(cs().interface_selection) == IFACE_USB &&
                            desc.find("OSBDM") != std::string::npos);
    c.demo_labels_visible = c.port_position >= 0 &&
                            interface_type_for_selection(cs().interface_selection) == IFACE_USB &&
                            (desc.find("REF") != std::string::npos ||
                             desc.find("DEMO") != std::string::npos || is_osbdm_text(desc));
    if (c.speed_items.empty()) {
        c.speed_position = -1; // an OSBDM board's stored speed stays as it is
        return;
    }
    select_speed_from_settings(selection, port);
}

void update_port_list_display() {
    ConnectionManager& c = cm();
    PortHubState& hub = hub_state();
    fill_port_list();
    c.faq_visible = false;
    c.hint.clear();
    const int n = static_cast<int>(hub.port_list_items.size());
    const int open_index = port_to_list_index(hub.open_port_number);
    c.port_position = open_index >= 0 && open_index < n ? open_index : -1;
    if (c.port_position < 0 && n > 0) {
        c.port_position = 0;
        hub.open_port_number = static_cast<std::uint16_t>(list_index_to_port(0));
    }
    const int s = cs().interface_selection;
    if (n == 0) {
        if (usb_selection(s))
            c.hint = "Undetected. Disconnect/Connect USB cable. Click Refresh List.";
        else if (s == 3 || s == 91)
            c.hint = "Undetected. Check Power/Connections. Click Refresh List.";
        else
            c.hint = "Undetected. Check Driver/Port Installation.";
        c.hint_visible = true;
        c.faq_visible = true;
        c.port_list_visible = false;
    } else {
        c.hint_visible = false;
        c.faq_visible = false;
        c.port_list_visible = true;
    }
    update_speed_controls(s, list_index_to_port(c.port_position));
}

void refresh_port_list() {
    ConnectionManager& c = cm();
    const int p = list_index_to_port(c.port_position);
    const bool programmer = p >= 61 && p <= 99, trace = p >= 121 && p <= 159;
    const std::string ip = programmer || trace ? ethernet_port_ip(p) : std::string();
    if (!c.dialog_first_show) hub_state().port_table_valid = false;
    refresh_port_table();
    if (programmer || trace) {
        std::uint16_t found = 0;
        find_ethernet_port(ip, found, true, trace);
        if (found != 0) hub_state().open_port_number = found;
    }
    update_port_list_display();
}

void cm_form_show() {
    ConnectionManager& c = cm();
    ConnectionSettings& s = cs();
    BdmState& b = bdm_state();
    // The help link goes with the hint: a later showing keeps the hint of the refresh made just before.
    c.faq_visible = c.hint_visible;
    c.show_at_start = s.show_dialog_at_start;
    if (shell::program_state.application_terminate_requested) shell::terminate_program();
    const int n = static_cast<int>(c.interface_items.size());
    if (s.interface_selection >= 0 && s.interface_selection < n) c.interface_position = s.interface_selection;
    c.button4 = c.interface_position == 3 || c.interface_position == 91 ? "Specify IP" : "Add LPT Port";
    if (c.dialog_first_show) refresh_port_list();
    const int idx = port_to_list_index(hub_state().open_port_number);
    if (idx < static_cast<int>(hub_state().port_list_items.size())) c.port_position = idx;
    c.relay = s.USE_VORTANPRO_RELAYS;
    c.power_off_on_exit = s.VortanPro_poweroffonexit;
    c.voltage_position = s.VortanPro_currentvoltage == SUPPLY_2V   ? 2
                         : s.VortanPro_currentvoltage == SUPPLY_5V ? 0
                                                                   : 1;
    update_power_controls();
    update_speed_controls(c.interface_position, list_index_to_port(c.port_position));
    c.io_delay = c.io_delay_hidden = std::to_string(b.IO_DELAY_CNT);
    c.bdm_speed = b.IO_DELAY_SET ? 1 : 0;
    select_speed_from_settings(s.interface_selection, list_index_to_port(c.port_position));
    ConnectionManagerHooks& h = g_cmm.hooks;
    if (h.bus_frequency_given && *h.bus_frequency_given) {
        c.mcu_freq_choice = 1;
        c.mcu_freq = h.bus_frequency_hz ? std::to_string(*h.bus_frequency_hz) : "0";
    } else {
        c.mcu_freq_choice = 0;
    }
    c.reset_delay_checked = b.RESET_DELAY != 0;
    c.reset_delay = std::to_string(b.RESET_DELAY);
    c.dialog_first_show = false;
}

void cm_form_close() {
    ConnectionManager& c = cm();
    ConnectionSettings& s = cs();
    BdmState& b = bdm_state();
    s.show_dialog_at_start = c.show_at_start;
    select_cpu_type(c.cpu_label.substr(0, 255));
    b.IO_DELAY_CNT = static_cast<std::uint16_t>(to_u32(c.io_delay_hidden));
    b.IO_DELAY_CNT = static_cast<std::uint16_t>(to_u32(c.io_delay));
    b.RESET_DELAY = c.reset_delay_checked ? bounded_target_wait_ms(to_u32(c.reset_delay)) : 0;
    s.USE_VORTANPRO_RELAYS = c.relay;
    s.VortanPro_poweroffonexit = c.power_off_on_exit;
    if (c.voltage_position >= 0 && c.voltage_position <= 2) {
        static constexpr std::uint8_t kCodes[] = {SUPPLY_5V, SUPPLY_3V, SUPPLY_2V};
        s.VortanPro_currentvoltage = kCodes[c.voltage_position];
    }
    // The field holds a 16-bit value; more than 4096 is the slowest speed the pod takes.
    if (to_u32(c.io_delay) > 0x1000 || b.IO_DELAY_CNT > 0x1000) b.IO_DELAY_CNT = 0x1000;
    b.IO_DELAY_SET = c.bdm_speed == 1;
    ConnectionManagerHooks& h = g_cmm.hooks;
    if (h.bus_frequency_given) *h.bus_frequency_given = c.mcu_freq_choice == 1;
    if (c.mcu_freq_choice == 1 && h.bus_frequency_hz) *h.bus_frequency_hz = to_u32(c.mcu_freq);
    const std::uint32_t up = to_u32(c.power_up), down = to_u32(c.power_down);
    switch (s.interface_selection) {
    case 1:
        s.Corvex_PowerUpDelay = bounded_target_wait_ms(up);
        s.Corvex_PowerDownDelay = bounded_target_wait_ms(down);
        break;
    case 2:
    case 3:
    case 4:
        s.VortanPro_PowerUpDelay = bounded_target_wait_ms(up);
        s.VortanPro_PowerDownDelay = bounded_target_wait_ms(down);
        break;
    default:
        break;
    }
}

void cm_interface_change(int position) {
    ConnectionManager& c = cm();
    c.interface_position = position;
    if (position != cs().interface_selection) {
        cs().interface_selection = position;
        update_power_controls();
        c.button4 = position == 3 || position == 91 ? "Specify IP" : "Add LPT Port";
        refresh_port_list();
    }
    const int p = list_index_to_port(c.port_position);
    if (p != 0) update_speed_controls(position, p);
}

void cm_port_change(int position) {
    ConnectionManager& c = cm();
    c.port_position = position;
    const int p = list_index_to_port(position);
    if (p != 0) update_speed_controls(c.interface_position, p);
}

void cm_button4_click() {
    const int pos = cm().interface_position;
    ConnectionManagerHooks& h = g_cmm.hooks;
    if (pos == 3 || pos == 91) {
        if (h.show_ip_address_dialog) h.show_ip_address_dialog();
    } else if (h.show_lpt_address_dialog) {
        h.show_lpt_address_dialog();
    }
    refresh_port_list();
    cm().closing = shell::program_state.application_terminate_requested || new_addresses_end_pending();
}

int show_connection_dialog() {
    ConnectionManager& c = cm();
    if (c.on_screen) return c.modal_result;
    if (!c.exists) cm_form_create();
    refresh_port_list();
    c.modal_result = 0;
    c.closing = false;
    c.on_screen = true;
    struct OffScreen {
        ~OffScreen() { g_cmm.cm.on_screen = false; }
    } off;
    // After a Connect that opened nothing the notice says why, for this showing only.
    std::optional<ConnectionNotice> why;
    if (!g_cmm.open_failure.empty()) why.emplace(std::exchange(g_cmm.open_failure, {}));
    cm_form_show();
    // FormClose takes the fields back at every close, Abort included.
    int result = CM_CLOSED;
    try {
        result = g_cmm.view ? g_cmm.view->run_modal(c) : CM_CLOSED;
    } catch (...) {
        cm_form_close();
        throw;
    }
    cm_form_close();
    c.modal_result = result;
    const int p = list_index_to_port(c.port_position);
    g_cmm.chosen_port = 0;
    if (p != -1 && p != 0 && result != CM_ABORT && result != CM_CLOSED) {
        g_cmm.chosen_port = static_cast<std::uint16_t>(p);
        LastLine reason;
        if (!LOAD_PORT_DRIVER(static_cast<std::uint16_t>(p))) {
            g_cmm.open_failure = !reason.text.empty()
                                     ? reason.text
                                     : "Error - Port could not be opened (" + port_description(p) + ").";
        } else if (hub_state().interface_type != IFACE_PARALLEL && hub_state().open_port_number != 0) {
            reinitialize_link();
        }
    }
    if (c.speed_position >= 0) {
        set_port_frequency(c.interface_position, p, c.speed_position);
        apply_alternate_frequencies();
    }
    return result;
}

bool show_connection_dialog_at_start() {
    if (!cs().show_dialog_at_start) return true;
    ConnectionManager& c = cm();
    c.error_label = kStartNotice;
    const int result = show_connection_dialog();
    c.error_label = kLostNotice;
    return result != CM_ABORT && result != CM_CLOSED;
}

RecoveryChoice connection_manager_link_lost() {
    // A lost handle is not reused: with the port closed first, Connect opens the chosen one afresh, and
    // that open is the recovery's only one.
    close_port_driver();
    const int result = show_connection_dialog();
    if (new_addresses_end_pending()) end_command_for_new_addresses();
    switch (result) {
    case CM_CONNECT:
        // No port chosen (an empty list): the recovery opens the port in use.
        return {RECOVERY_RETRY, g_cmm.chosen_port, g_cmm.chosen_port != 0};
    case CM_ABORT:
        return {RECOVERY_ABORT, 0};
    default:
        return {RECOVERY_CANCEL, 0};
    }
}

} // namespace targetlink
