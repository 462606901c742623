// Connection settings in the desktop file and the user's addresses in the registry store.
#include "link/connection_settings.h"

#include "link/bdm.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "platform/registry.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "shell/strings.h"

#include <algorithm>

namespace targetlink {
namespace {

ConnectionSettings g_cs;

const char* const kFreqKeys[7] = {"FREQ_FX",      "FREQ_NORMAL",  "FREQ_OSJTAG", "FREQ_VORTAN",
                                  "FREQ_SPIRLET", "FREQ_ZEPHRIN", "FREQ_OPENSDA"};

std::string desktop() {
    return shell::program_state.desktop_file_name;
}
bool is_cli() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

std::int32_t get_int(const char* section, const char* key, std::int64_t def) {
    return shell::GET_INI_INTEGER(desktop(), section, key, static_cast<std::int32_t>(def));
}
void put_int(const char* section, const char* key, std::int64_t v) {
    shell::PUT_INI_INTEGER(desktop(), section, key, static_cast<std::int32_t>(v));
}
std::uint32_t get_u32(const char* key, std::uint32_t def) {
    return static_cast<std::uint32_t>(get_int("STARTUP", key, def));
}

// A wait in milliseconds from the desktop file: a negative value (which would read as a wait of
// weeks) keeps the current one, and no wait is longer than a minute.
std::uint32_t get_wait_ms(const char* key, std::uint32_t def) {
    const std::uint32_t current = bounded_target_wait_ms(def);
    const std::int32_t v = get_int("STARTUP", key, static_cast<std::int32_t>(current));
    if (v < 0) return current;
    return bounded_target_wait_ms(static_cast<std::uint32_t>(v));
}

std::string ip_name(int n) {
    return "virtualip" + std::to_string(n);
}

// Which entry of the frequency block a port uses; -1 for none. A number of no family counts with
// the family above it; outside the port numbers the interface selection's family decides.
int frequency_entry(int interface_selection, int port) {
    std::uint32_t k = 0;
    const PodDriver* d = range_at_or_above(port, k);
    if (!d) d = driver_for_selection(interface_selection);
    return d && d->frequency_entry ? d->frequency_entry(k) : -1;
}

} // namespace

bool is_valid_supply_code(std::uint32_t code) {
    return code == SUPPLY_5V || code == SUPPLY_3V || code == SUPPLY_2V;
}

std::uint32_t bounded_target_wait_ms(std::uint32_t ms) {
    return std::min(ms, kLongestTargetWaitMs);
}

void set_power_up_delay(std::uint32_t ms) {
    g_cs.VortanPro_PowerUpDelay = g_cs.Corvex_PowerUpDelay = bounded_target_wait_ms(ms);
}

void set_power_down_delay(std::uint32_t ms) {
    g_cs.VortanPro_PowerDownDelay = g_cs.Corvex_PowerDownDelay = bounded_target_wait_ms(ms);
}

void set_reset_delay(std::uint32_t ms) {
    bdm_state().RESET_DELAY = bounded_target_wait_ms(ms);
}

ConnectionSettings& connection_settings() {
    return g_cs;
}

void init_connection_settings() {
    g_cs = ConnectionSettings{};
}
void shutdown_connection_settings() {
    g_cs = ConnectionSettings{};
}

void load_connection_settings() {
    BdmState& b = bdm_state();
    PodState& pod = pod_state();
    std::int64_t io = get_int("STARTUP", "IO_DELAY_CNT", 0);
    if (!is_cli())
        g_cs.prog_auto_show_module_CRC_on_choose_module =
            shell::GET_INI_BOOLEAN(desktop(), "SAVESETTINGS", "prog_auto_show_module_CRC_on_choose_module",
                                   g_cs.prog_auto_show_module_CRC_on_choose_module);
    for (int i = 0; i < 7; ++i)
        g_cs.user_frequencies[i] = get_u32(kFreqKeys[i], g_cs.user_frequencies[i]);
    if (!is_cli()) b.RESET_DELAY = get_wait_ms("RESET_DELAY", b.RESET_DELAY);
    std::int32_t port = get_int("STARTUP", "PORT", 21);
    g_cs.PORT_NAME_STRING = shell::GET_INI_STRING(desktop(), "STARTUP", "PORT_NAME_STRING", "");
    g_cs.interface_selection = get_int("STARTUP", "interface_selection", 1);
    // A number of no family moves up to the first of the family above it.
    if (!driver_for_port(port) && driver_for_port(port + 1)) ++port;
    const PodDriver* family = driver_for_port(port);
    if (family && family->ethernet_list && shell::Trim(g_cs.PORT_NAME_STRING).empty())
        g_cs.PORT_NAME_STRING = shell::GET_INI_STRING(desktop(), "PORT", "IP", "");
    std::uint16_t p = static_cast<std::uint16_t>(std::clamp(port, 0, 0xFFFF));
    find_port_by_name_in_current_family(true, g_cs.PORT_NAME_STRING, p);
    g_cs.PORT = p;
    g_cs.show_dialog_at_start = get_int("STARTUP", "SHOWDIALOG", 1) == 1;
    if (get_int("VKDEBUG", "NOCONNECTIONGDLG", 0) == 1) g_cs.show_dialog_at_start = false;
    b.IO_DELAY_SET = get_int("STARTUP", "IO_DELAY_SET", b.IO_DELAY_SET ? 1 : 0) != 0;
    pod.frequency_has_changed_old_io_delay_cnt =
        get_u32("frequency_has_changed_old_io_delay_cnt", pod.frequency_has_changed_old_io_delay_cnt);
    g_cs.USE_VORTANPRO_RELAYS = get_int("STARTUP", "USE_VORTANPRO_RELAYS", g_cs.USE_VORTANPRO_RELAYS) != 0;
    g_cs.VortanPro_poweroffonexit =
        get_int("STARTUP", "VortanPro_poweroffonexit", g_cs.VortanPro_poweroffonexit) != 0;
    g_cs.VortanPro_currentvoltage = get_u32("VortanPro_currentvoltage", g_cs.VortanPro_currentvoltage);
    g_cs.VortanPro_PowerDownDelay = get_wait_ms("VortanPro_PowerDownDelay", g_cs.VortanPro_PowerDownDelay);
    g_cs.VortanPro_PowerUpDelay = get_wait_ms("VortanPro_PowerUpDelay", g_cs.VortanPro_PowerUpDelay);
    g_cs.Corvex_PowerUpDelay = get_wait_ms("Corvex_PowerUpDelay", g_cs.Corvex_PowerUpDelay);
    g_cs.Corvex_PowerDownDelay = get_wait_ms("Corvex_PowerDownDelay", g_cs.Corvex_PowerDownDelay);
    b.IO_DELAY_CNT = static_cast<std::uint16_t>(std::clamp<std::int64_t>(io, 0, 4096));
    g_cs.cpu_target_type_name =
        shell::GET_INI_STRING(desktop(), "STARTUP", "CPUTARGETTYPENAME", g_cs.cpu_target_type_name);
}

void save_connection_settings() {
    const BdmState& b = bdm_state();
    put_int("STARTUP", "IO_DELAY_SET", b.IO_DELAY_SET ? 1 : 0);
    put_int("STARTUP", "frequency_has_changed_old_io_delay_cnt",
            pod_state().frequency_has_changed_old_io_delay_cnt);
    if (!is_cli())
        shell::PUT_INI_BOOLEAN(desktop(), "SAVESETTINGS", "prog_auto_show_module_CRC_on_choose_module",
                               g_cs.prog_auto_show_module_CRC_on_choose_module);
    shell::PUT_INI_STRING(desktop(), "STARTUP", "CPUTARGETTYPENAME", g_cs.cpu_target_type_name);
    put_int("STARTUP", "USE_VORTANPRO_RELAYS", g_cs.USE_VORTANPRO_RELAYS ? 1 : 0);
    put_int("STARTUP", "VortanPro_poweroffonexit", g_cs.VortanPro_poweroffonexit ? 1 : 0);
    put_int("STARTUP", "VortanPro_currentvoltage", g_cs.VortanPro_currentvoltage);
    put_int("STARTUP", "VortanPro_PowerDownDelay", g_cs.VortanPro_PowerDownDelay);
    put_int("STARTUP", "VortanPro_PowerUpDelay", g_cs.VortanPro_PowerUpDelay);
    put_int("STARTUP", "Corvex_PowerDownDelay", g_cs.Corvex_PowerDownDelay);
    put_int("STARTUP", "Corvex_PowerUpDelay", g_cs.Corvex_PowerUpDelay);
    put_int("STARTUP", "IO_DELAY_CNT", b.IO_DELAY_CNT);
    for (int i = 0; i < 7; ++i)
        put_int("STARTUP", kFreqKeys[i], g_cs.user_frequencies[i]);
    put_int("STARTUP", "RESET_DELAY", b.RESET_DELAY);
    // A start that opened no port (pod not plugged in) keeps the stored choice: port 0 would be read
    // back as the first parallel port, and without the connection manager the pod is never found again.
    const std::uint16_t port = hub_state().open_port_number;
    if (port != 0) {
        put_int("STARTUP", "PORT", port);
        shell::PUT_INI_STRING(desktop(), "STARTUP", "PORT_NAME_STRING", port_settings_name(port));
    }
    put_int("STARTUP", "interface_selection", g_cs.interface_selection);
    put_int("STARTUP", "SHOWDIALOG", g_cs.show_dialog_at_start ? 1 : 0);
}

void set_interface_frequencies(const FrequencyBlock& block) {
    g_cs.current_frequencies = block;
}
void apply_alternate_frequencies() {
    g_cs.current_frequencies = g_cs.user_frequencies;
}

std::uint32_t frequency_setting_for_port(int interface_selection, int port) {
    const int e = frequency_entry(interface_selection, port);
    return e < 0 ? 0 : g_cs.user_frequencies[static_cast<std::size_t>(e)];
}

void set_port_frequency(int interface_selection, int port, int list_index) {
    const int e = frequency_entry(interface_selection, port);
    if (e < 0 || list_index < 0) return;
    std::uint32_t v = static_cast<std::uint32_t>(list_index);
    if (list_index >= 32 && (e == FREQ_VORTAN || e == FREQ_SPIRLET || e == FREQ_OPENSDA))
        v = std::min<std::uint32_t>((1u << std::min(list_index - 32 + 6, 12)) - 1, 4095);
    else if (list_index > 31)
        return;
    g_cs.user_frequencies[static_cast<std::size_t>(e)] = v;
}

int frequency_list_index(std::uint32_t value) {
    if (value <= 31) return static_cast<int>(value);
    if (value <= 63) return 32;
    if (value <= 127) return 33;
    if (value <= 255) return 34;
    if (value <= 511) return 35;
    if (value <= 1023) return 36;
    if (value <= 2047) return 37;
    if (value <= 4095) return 38;
    return 0;
}

// ---- registry ----

std::uint32_t read_user_lpt_address(int n) {
    std::int64_t v = 0;
    if (!platform::registry_read_int(REG_PARALLEL, "virtuallpt" + std::to_string(n), v)) return 0;
    return (v < 0 || v > 0xFFFFFFFF) ? 0 : static_cast<std::uint32_t>(v);
}

void write_user_lpt_address(int n, std::uint32_t address) {
    platform::registry_write_int(REG_PARALLEL, "virtuallpt" + std::to_string(n), address);
}

int count_user_ips() {
    return static_cast<int>(platform::registry_value_names(REG_ETHERNET).size());
}

std::string read_user_ip(int n) {
    std::string v;
    if (!platform::registry_read_string(REG_ETHERNET, ip_name(n), v)) return {};
    return v;
}

namespace {

// Brings the values to the names virtualip1..n, in the store's order, without writing over any value:
// each value is first written under its new name and only then deleted under the old one. Values
// that are out of place go through names of their own first, so that no two can meet on one name.
// Empty values hold no address and are dropped, so the numbering has no gaps afterwards.
void renumber_user_ips() {
    const std::string key = REG_ETHERNET;
    std::vector<std::string> names = platform::registry_value_names(key);
    int wanted = 0;
    std::vector<std::pair<std::string, int>> misplaced; // name, number it should have
    for (const std::string& name : names) {
        std::string text;
        if (!platform::registry_read_string(key, name, text)) continue;
        if (shell::Trim(text).empty()) {
            platform::registry_delete_value(key, name);
            continue;
        }
        ++wanted;
        if (name != ip_name(wanted)) misplaced.emplace_back(name, wanted);
    }
    if (misplaced.empty()) return;
    std::vector<std::pair<std::string, int>> parked;
    for (const auto& [name, number] : misplaced) {
        std::string text, spare;
        if (!platform::registry_read_string(key, name, text)) continue;
        int k = 1;
        do
            spare = "renumbering" + std::to_string(k++);
        while (platform::registry_value_exists(key, spare));
        if (!platform::registry_write_string(key, spare, text)) continue; // stays where it was
        platform::registry_delete_value(key, name);
        parked.emplace_back(spare, number);
    }
    for (const auto& [spare, number] : parked) {
        std::string text;
        if (!platform::registry_read_string(key, spare, text)) continue;
        // A name that is still taken belongs to a value that is not ours to move: keep the spare.
        if (platform::registry_value_exists(key, ip_name(number))) continue;
        if (platform::registry_write_string(key, ip_name(number), text))
            platform::registry_delete_value(key, spare);
    }
}

} // namespace

void add_user_ip(const std::string& ip) {
    const std::string t = shell::Trim(ip);
    if (t.empty()) return;
    // Lookups go by number, so the numbers must first be 1..count without gaps.
    renumber_user_ips();
    const int count = count_user_ips();
    for (int k = 1; k <= count; ++k)
        if (read_user_ip(k) == t) return;
    // Never write over a value: take the first free number from count + 1 on.
    int n = count + 1;
    while (platform::registry_value_exists(REG_ETHERNET, ip_name(n)))
        ++n;
    platform::registry_write_string(REG_ETHERNET, ip_name(n), t);
}

void remove_user_ip(const std::string& ip) {
    const std::string t = shell::Trim(ip);
    renumber_user_ips();
    const int count = count_user_ips();
    for (int k = 1; k <= count; ++k) {
        if (read_user_ip(k) == t) {
            platform::registry_delete_value(REG_ETHERNET, ip_name(k));
            break;
        }
    }
    renumber_user_ips();
}

std::string read_network_card_ip() {
    std::string v;
    if (!platform::registry_read_string(REG_NETCARD, "ip", v)) return {};
    return v;
}

void write_network_card_ip(const std::string& ip) {
    platform::registry_write_string(REG_NETCARD, "ip", ip);
}

} // namespace targetlink
