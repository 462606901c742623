// The connection manager's rules. The interface list, the speed list a port gets, the hint and the
// power fields come from the pod driver table (the interface's first row and the port's driver), so a
// transport's list appears when its driver lands.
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

std::uint32_t to_u32(const std::string& text) {
    std::uint32_t v = 0;
    for (char c : shell::Trim(text)) {
        if (c < '0' || c > '9') break;
        v = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{v} * 10 + (c - '0'), 0xFFFFFFFF));
    }
    return v;
}

// The first row of an interface selection; a number of none is the parallel ports'.
const PodDriver& selection_row(int selection) {
    const PodDriver* d = driver_for_selection(selection);
    return d ? *d : *pod_drivers().front();
}

// The row of the interface chosen in the manager (the parallel ports' before it exists).
const PodDriver& chosen_row() {
    return selection_row(cm().exists ? cs().interface_selection : 0);
}

// The interfaces whose devices the user types in by address.
bool by_address(int selection) {
    return selection_row(selection).ethernet_list != nullptr;
}

std::string upper_description(int position) {
    return position < 0 ? std::string() : shell::UpCaseStr(usb_device_description(position + 1));
}

bool is_osbdm_text(const std::string& d) {
    return d.find("OSBDM") != std::string::npos || d.find("OSJTAG") != std::string::npos;
}

// The driver a port's speed list follows: the one that numbered it, else the interface's first.
const PodDriver& speed_driver(const PodDriver& interface, int port) {
    std::uint32_t k = 0;
    if (const PodDriver* d = port > 0 ? device_of_port(port, k) : nullptr) return *d;
    return interface;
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

void select_cpu_type(const std::string& name) {
    cs().cpu_target_type_name = name;
}

void cm_form_create() {
    ConnectionManager& c = cm();
    c.exists = true;
    hub_state().connection_window_exists = true;
    c.interface_items.clear();
    for (int i = 0;; ++i) {
        const PodDriver* d = driver_for_selection(i);
        if (!d || !d->interface_text) break;
        c.interface_items.push_back(d->interface_text);
    }
    // The list starts as the parallel ports' (the interface at position 0).
    c.speed_items.clear();
    const PodDriver& first = selection_row(0);
    for (int i = 0; first.speed_item && i < first.speed_items; ++i)
        c.speed_items.push_back(first.speed_item(i));
}

void update_power_controls() {
    ConnectionManager& c = cm();
    const bool r = c.relay;
    const PodDriver* d = driver_for_selection(cs().interface_selection);
    const bool relay = d && d->offers_relay;
    c.relay_enabled = relay;
    c.voltage_enabled = relay && d->offers_supply_voltage && r;
    // A family without the relay shows the stand-alone programmers' delays.
    const PodTraits& t = relay ? *d->traits : *driver_for_selection(2)->traits;
    c.power_up = std::to_string(cs().*t.power_up_delay);
    c.power_down = std::to_string(cs().*t.power_down_delay);
    c.power_fields_enabled = relay && r;
}

void cm_speed_change(int position) {
    ConnectionManager& c = cm();
    c.speed_position = position;
    c.speed_label2 = "BDM_SPEED = " + std::to_string(position);
    set_port_frequency(c.interface_position, list_index_to_port(c.port_position), position);
}

void update_speed_controls(int selection, int port) {
    ConnectionManager& c = cm();
    const PodDriver& interface = chosen_row();
    const PodDriver& d = speed_driver(selection_row(selection), port);
    const std::string desc = upper_description(c.port_position);
    const bool boards = interface.describes_boards;
    if (interface.fixed_speed_list) {
        c.speed_list_enabled = false;
    } else {
        // The interface's list, unless the port's board sets its speed itself or (for a family that
        // does not tell its boards apart) the port's driver has another list.
        const bool none = boards ? is_osbdm_text(desc) || d.own_speed : d.speed_item != interface.speed_item;
        c.speed_items.clear();
        for (int i = 0; !none && interface.speed_item && i < interface.speed_items; ++i)
            c.speed_items.push_back(interface.speed_item(i));
        c.speed_list_enabled = !c.speed_items.empty();
    }
    c.bdm_speed_enabled = !(boards && desc.find("OSBDM") != std::string::npos);
    c.demo_labels_visible = c.port_position >= 0 && boards &&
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
        const PodDriver* d = driver_for_selection(s);
        if (d && d->usb)
            c.hint = "Undetected. Disconnect/Connect USB cable. Click Refresh List.";
        else if (d && d->ethernet_list)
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
    const PodDriver* range = driver_for_port(p);
    const bool listed = range && range->ethernet_list;
    const bool trace = listed && range->ethernet_list == &PortHubState::ethernet_trace_list;
    const std::string ip = listed ? ethernet_port_ip(p) : std::string();
    if (!c.dialog_first_show) hub_state().port_table_valid = false;
    refresh_port_table();
    if (listed) {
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
    c.button4 = by_address(c.interface_position) ? "Specify IP" : "Add LPT Port";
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
    if (const PodDriver* d = driver_for_selection(s.interface_selection); d && d->keeps_power_delays) {
        s.*d->traits->power_up_delay = bounded_target_wait_ms(up);
        s.*d->traits->power_down_delay = bounded_target_wait_ms(down);
    }
}

void cm_interface_change(int position) {
    ConnectionManager& c = cm();
    c.interface_position = position;
    if (position != cs().interface_selection) {
        cs().interface_selection = position;
        update_power_controls();
        c.button4 = by_address(position) ? "Specify IP" : "Add LPT Port";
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
    if (by_address(pos)) {
        if (h.show_ip_address_dialog) h.show_ip_address_dialog();
    } else if (h.show_lpt_address_dialog) {
        h.show_lpt_address_dialog();
    }
    refresh_port_list();
    cm().closing = shell::program_state.application_terminate_requested || new_addresses_end_pending();
}

namespace {

// One showing: `notice` (when given) stands at the top for it only. The showing is on screen until
// its window closes, not while its choice is applied: the port it opens may identify the pod and start
// its firmware update, and a link lost there must bring the window up again, not take this answer.
int show_connection_dialog(std::optional<std::string> notice) {
    ConnectionManager& c = cm();
    if (c.on_screen) return c.modal_result;
    if (!c.exists) cm_form_create();
    refresh_port_list();
    c.modal_result = 0;
    c.closing = false;
    int result = CM_CLOSED;
    {
        c.on_screen = true;
        struct OffScreen {
            ~OffScreen() { g_cmm.cm.on_screen = false; }
        } off;
        // After a Connect that opened nothing the notice says why.
        if (!g_cmm.open_failure.empty()) notice = std::exchange(g_cmm.open_failure, {});
        std::optional<ConnectionNotice> shown;
        if (notice) shown.emplace(std::move(*notice));
        cm_form_show();
        // FormClose takes the fields back at every close, Abort included.
        try {
            result = g_cmm.view ? g_cmm.view->run_modal(c) : CM_CLOSED;
        } catch (...) {
            cm_form_close();
            throw;
        }
        cm_form_close();
    }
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
        } else if (driver_for_port(p)->identify_on_connect && hub_state().open_port_number != 0) {
            reinitialize_link();
        }
    }
    if (c.speed_position >= 0) {
        set_port_frequency(c.interface_position, p, c.speed_position);
        apply_alternate_frequencies();
    }
    return result;
}

} // namespace

int show_connection_dialog() {
    return show_connection_dialog(std::nullopt);
}

bool show_connection_dialog_at_start() {
    if (!cs().show_dialog_at_start) return true;
    // The start's notice is this showing's own: a link lost while its Connect identifies the pod (a
    // firmware update) already shows the notice of every later showing.
    cm().error_label = kLostNotice;
    const int result = show_connection_dialog(std::string(kStartNotice));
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
