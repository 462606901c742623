// Connection settings: which port to open, how fast to talk to pod and target, how the pods power the
// target. Section STARTUP of the desktop file (one key each in SAVESETTINGS, PORT and VKDEBUG); the
// user's parallel-port and IP addresses in the per-user registry store.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace targetlink {

// FREQ_FX, FREQ_NORMAL, FREQ_OSJTAG, FREQ_VORTAN, FREQ_SPIRLET, FREQ_ZEPHRIN, FREQ_OPENSDA.
using FrequencyBlock = std::array<std::uint32_t, 7>;
enum FrequencyEntry {
    FREQ_FX = 0,
    FREQ_NORMAL,
    FREQ_OSJTAG,
    FREQ_VORTAN,
    FREQ_SPIRLET,
    FREQ_ZEPHRIN,
    FREQ_OPENSDA
};

// Target supply codes a pod accepts.
inline constexpr std::uint8_t SUPPLY_5V = 255;
inline constexpr std::uint8_t SUPPLY_3V = 128;
inline constexpr std::uint8_t SUPPLY_2V = 0;
bool is_valid_supply_code(std::uint32_t code);

struct ConnectionSettings {
    FrequencyBlock user_frequencies{4, 0, 0, 3, 3, 1, 0};
    FrequencyBlock current_frequencies{4, 0, 0, 3, 3, 1, 0};
    std::string cpu_target_type_name;
    bool USE_VORTANPRO_RELAYS = true;
    bool VortanPro_poweroffonexit = false;
    std::uint32_t VortanPro_currentvoltage = 255;
    std::uint32_t VortanPro_PowerDownDelay = 250;
    std::uint32_t VortanPro_PowerUpDelay = 250;
    std::uint32_t Corvex_PowerDownDelay = 250;
    std::uint32_t Corvex_PowerUpDelay = 1000;
    std::uint16_t PORT = 21;
    std::string PORT_NAME_STRING;
    int interface_selection = 1;
    bool show_dialog_at_start = true;
    bool prog_auto_show_module_CRC_on_choose_module = false;
};

ConnectionSettings& connection_settings();

// No wait that powers or resets the target lasts longer than a minute, whoever sets it: the desktop
// file, a command-line option or a script directive.
inline constexpr std::uint32_t kLongestTargetWaitMs = 60'000;
std::uint32_t bounded_target_wait_ms(std::uint32_t ms);
// Power-up and power-down waits of both pod families, and the wait after a target reset.
void set_power_up_delay(std::uint32_t ms);
void set_power_down_delay(std::uint32_t ms);
void set_reset_delay(std::uint32_t ms);

void init_connection_settings();
void shutdown_connection_settings();

void load_connection_settings();
void save_connection_settings();

void set_interface_frequencies(const FrequencyBlock& block);
void apply_alternate_frequencies();
std::uint32_t frequency_setting_for_port(int interface_selection, int port);
void set_port_frequency(int interface_selection, int port, int list_index);
int frequency_list_index(std::uint32_t value);

// Registry store: user parallel-port addresses and IP addresses.
inline constexpr const char* REG_PARALLEL = "Software\\Velkor Labs\\Parallel Port";
inline constexpr const char* REG_ETHERNET = "Software\\Velkor Labs\\Ethernet IP";
inline constexpr const char* REG_NETCARD = "Software\\Velkor Labs\\NetworkCardIP";
std::uint32_t read_user_lpt_address(int n);
void write_user_lpt_address(int n, std::uint32_t address);
int count_user_ips();
std::string read_user_ip(int n);
void add_user_ip(const std::string& ip);
void remove_user_ip(const std::string& ip);
std::string read_network_card_ip();
void write_network_card_ip(const std::string& ip);

} // namespace targetlink
