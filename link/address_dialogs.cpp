// The port address dialogs' rules.
#include "link/address_dialogs.h"

#include "engine/runtime/exit_codes.h"
#include "link/connection_settings.h"
#include "link/ports.h"
#include "link/transports/udp.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/timer.h"

namespace targetlink {

namespace {

struct AddressDialogsModule {
    LptAddressDialog lpt;
    IpAddressDialog ip;
    bool end_after_command = false;
};
AddressDialogsModule g_ad;

std::string slot_name(int n) {
    return "LPT" + std::to_string(n);
}

// The status window closes with the program: the user reads the notice in a box before the end.
void tell_new_addresses() {
    shell::writeln_status(kNewAddressesNotice);
    shell::safe_message_dlg(kNewAddressesNotice, shell::mtInformation, shell::mbOK, 0);
}

// The parts between runs of "."; leading and trailing dots give no part.
std::vector<std::string> ip_parts(const std::string& text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == '.') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// A part that is not a decimal number counts as out of range.
bool part_in_range(const std::string& p) {
    if (p.empty() || p.size() > 3) return false;
    int v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= 255;
}

void invalid_ip(const std::string& t) {
    shell::safe_message_dlg("Invalid IP Address " + t, shell::mtError, shell::mbOK, 0);
}

} // namespace

LptAddressDialog& lpt_address_dialog() {
    return g_ad.lpt;
}
IpAddressDialog& ip_address_dialog() {
    return g_ad.ip;
}
void init_address_dialogs() {
    g_ad.lpt = LptAddressDialog{};
    g_ad.ip = IpAddressDialog{};
    g_ad.end_after_command = false;
}

void lpt_form_show() {
    PortHubState& hub = hub_state();
    hub.port_table_valid = false;
    refresh_port_table();
    for (int n = 1; n <= LPT_SLOTS; ++n) {
        LptSlotFields& f = g_ad.lpt.slot[n];
        const std::uint32_t a = hub.port_table[n].address;
        const std::string h = shell::HexW(static_cast<std::uint16_t>(a));
        f = LptSlotFields{};
        f.address = h;
        if (a != 0) {
            f.use_hex = true;
            if (hub.port_user_flag[n]) {
                f.label = slot_name(n) + " not listed in BIOS. Currently specified at " + h + ".";
            } else {
                f.label = slot_name(n) + " Detected via BIOS at Hex Address " + h + ".";
                f.radios_enabled = false;
                f.field_enabled = false;
            }
        } else {
            f.label = slot_name(n) + " not listed in BIOS.";
            f.use_hex = false;
            f.field_enabled = false;
        }
    }
}

void lpt_use_hex_click(int n, bool use_hex) {
    if (n < 1 || n > LPT_SLOTS) return;
    g_ad.lpt.slot[n].use_hex = use_hex;
    g_ad.lpt.slot[n].field_enabled = use_hex;
}

void lpt_ok() {
    try {
        for (int n = 1; n <= LPT_SLOTS; ++n) {
            const LptSlotFields& f = g_ad.lpt.slot[n];
            if (!f.use_hex) {
                write_user_lpt_address(n, 0);
                continue;
            }
            std::int32_t v = 0;
            if (shell::Str2Long("$" + shell::Trim(f.address), v))
                write_user_lpt_address(n, static_cast<std::uint32_t>(v));
        }
        hub_state().port_table_valid = false;
        refresh_port_table();
    } catch (const shell::CommandException&) {
        throw;
    } catch (...) {
    }
    if (shell::program_state.application_terminate_requested) return;
    // A running command is never cut off here: its next key poll would end it without a word.
    if (shell::program_state.command_busy) {
        g_ad.end_after_command = true;
        return;
    }
    shell::end_partial_line();
    tell_new_addresses();
    shell::request_program_end();
}

bool new_addresses_end_pending() {
    return g_ad.end_after_command;
}

void end_command_for_new_addresses() {
    g_ad.end_after_command = false;
    shell::TwiddleStop();                       // off the command's progress line first, as the halt would
    shell::end_status_line("Canceled by user."); // ends the progress line, as a command's own cancel does
    // Before the halt: nothing reaches the status once the program is ending.
    tell_new_addresses();
    shell::run_halt_routine(engine::exit_canceled);
}

bool is_ip_address(const std::string& text) {
    const auto parts = ip_parts(shell::Trim(text));
    if (parts.size() != 4) return false;
    for (const auto& p : parts)
        if (!part_in_range(p)) return false;
    return true;
}

void fill_user_ip_list() {
    IpAddressDialog& d = g_ad.ip;
    d.ip_list.clear();
    const int n = count_user_ips();
    for (int i = 1; i <= n; ++i)
        d.ip_list.push_back(read_user_ip(i));
    d.selected = d.ip_list.empty() ? -1 : 0;
}

void ip_form_show() {
    g_ad.ip.ip_field.clear();
    fill_user_ip_list();
    g_ad.ip.netcard_field = read_network_card_ip();
}

void ip_add_click() {
    const std::string t = shell::Trim(g_ad.ip.ip_field);
    if (!is_ip_address(t)) {
        invalid_ip(t);
        return;
    }
    add_user_ip(t);
    fill_user_ip_list();
}

void ip_remove_click() {
    IpAddressDialog& d = g_ad.ip;
    if (d.selected < 0 || d.selected >= static_cast<int>(d.ip_list.size())) return;
    const std::string t = shell::Trim(d.ip_list[static_cast<std::size_t>(d.selected)]);
    const auto parts = ip_parts(t);
    if (parts.size() != 4) {
        invalid_ip(t);
        return;
    }
    for (const auto& p : parts)
        if (!part_in_range(p)) return;
    remove_user_ip(t);
    fill_user_ip_list();
}

void ip_set_network_card_click() {
    const std::string t = shell::Trim(g_ad.ip.netcard_field);
    if (!t.empty() && !is_ip_address(t)) {
        invalid_ip(t);
        return;
    }
    write_network_card_ip(t);
    // At once: the UDP channel binds to that card (an empty text: any local address).
    udp_bind_or_default(t);
}

} // namespace targetlink
