// Pod identification, target power and link speed: what is at the other end of the open port, its
// firmware revision, the BDM timing, SYNC measurement or divisor search, and bringing the target into
// background mode with a proved link.
#pragma once
#include <cstdint>
#include <string>

namespace targetlink {

struct FirmwareFamily;

inline constexpr std::uint32_t POD_CLOCK_KIT = 120'000'000;
inline constexpr std::uint32_t POD_CLOCK_OTHER = 100'000'000;

struct PodState {
    bool sync_clock_mode = false;
    bool link_synchronised = false;
    bool pll_switch_in_progress = false;
    bool frequency_has_changed = false;
    std::uint32_t frequency_has_changed_old_io_delay_cnt = 0;
    std::uint32_t measured_target_frequency = 0;
    std::uint32_t target_frequency = 0;
    bool target_frequency_known = false;
    std::uint32_t pod_delay_count = 0;
    std::uint32_t pod_clock_khz = 0;
    bool power_is_on = false;
    std::uint8_t last_power_code = 0xEE;
    bool first_identification = true;
    bool reopen_loop_running = false;
    bool lpt_slow_handshake = true;
    std::uint16_t lpt_old_protocol = 0;
    // Written to the parallel port's data register while the pod is held in reset: 0xAA starts the
    // updated firmware, 0x00 the original one. The firmware updater changes it.
    std::uint8_t pod_boot_select = 0xAA;
    // Resets sent to the target (the reset itself or the reset-and-status command); the link's recovery
    // compares it to learn whether it reset the target.
    std::uint32_t target_resets = 0;
};

// What identification hands to the firmware updater (read by it; written here before the check).
struct FirmwareHandoff {
    const FirmwareFamily* family = nullptr; // the identified pod's family; null before any
    std::uint32_t pod_subcommand_base = 0;  // 0x80 for kit pods of variant 1 or 2
    std::uint8_t version_major = 0, version_minor = 0;
    std::uint16_t pod_version_number = 0; // major * 100 + minor
    std::string firmware_file_pattern;    // image pattern A (program folder + pattern)
    std::string image_pattern_b;          // alternative main pattern (stand-alone programmers)
    std::string image_pattern_c;          // second pattern
    std::string kernel_stem;
    bool region_bootloader = false;
    // Set by the updater while it runs: re-initialisation stops after identification.
    bool update_in_progress = false;
};

PodState& pod_state();
FirmwareHandoff& firmware_handoff();

void init_pod();
void shutdown_pod();

void detect_interface();
void reinitialize_link();
bool connect_target();
void ensure_target_connected(std::uint16_t port);
void reopen_port_loop();
bool bdm_register_test();
bool speed_test();
bool io_delay_search(int low, int high);
bool connect_at_current_speed();
bool sync_connect();
bool connect_by_reset();
// RESET_DELAY ends at a stop, which is taken once the reset is let go.
void target_reset();

void resync_target_speed(int count);
void check_target_frequency_change();
std::uint32_t get_target_frequency(int count);
std::uint32_t get_target_frequency_retry(int count);
void sync_measure_frequency(int count);
std::uint16_t compute_io_delay_cnt(std::uint32_t frequency, std::uint32_t& pod_delay, std::uint32_t& khz);
void derive_pod_timing();
bool send_pod_timing();

// The power waits (:POWERUPDELAY, :POWERDOWNDELAY) end at a stop, which is taken once the power state is
// noted.
void poweruptarget(std::uint8_t code);
// wait_for_supply false: the supply is switched off without the power-down wait.
void powerdowntarget(bool wait_for_supply = true);
void power_down_target_at_exit(bool wait_for_supply = true);
bool power_up_needs_delay(std::uint8_t code);

void read_pod_firmware_version(std::uint16_t pod_address);
std::uint32_t read_numeric_firmware_version(int region);
struct FirmwareVersionRecord {
    std::uint32_t number = 0;
    std::uint32_t value = 0;
    std::string text;
};
std::uint32_t read_firmware_version_record(int region, FirmwareVersionRecord& record);
std::uint32_t read_firmware_version_number(int region);
void read_bootloader_firmware_version();
void read_sap_firmware_version();
// A stand-alone programmer's version text (command 29): the major number, ".", and the minor number in
// the two characters after it ("6.50"; "9.9" is 9.09; "10.00"). False for a text that holds no version.
bool parse_sap_version_text(const std::string& text, std::uint8_t& major, std::uint8_t& minor);
// Reads that text, again when the read fails or its text holds no version; false after the last read,
// with the link lost (HS_ERROR 0): a version never read is never taken for 0.00.
bool read_sap_version(std::string& text, std::uint8_t& major, std::uint8_t& minor);
bool detect_bootloader_mode();
bool pod_command_a3_is_set();

// The family steps that the driver table's pod traits name: identification of the pod behind the
// open port, whether it sits in its bootloader, and its name in the detected line.
void identify_parallel_pod();
void identify_usb_pod();
void identify_stand_alone();
bool usb_pod_bootloader_mode();
bool stand_alone_bootloader_mode();
const char* corvex_pod_name(unsigned major);
const char* stand_alone_pod_name(unsigned major);

std::uint16_t pod_read_memory_word(std::uint16_t pod_address);
void pod_write_memory_word(std::uint16_t pod_address, std::uint16_t value);

std::uint32_t transfer_block_size();
std::string handshake_state_text();
// No session may start on the pod: its firmware is invalid (in its bootloader) or it has none that can
// program a target.
bool pod_firmware_refused();
void write_status_str(const std::string& text);
void writeln_status_str(const std::string& text);

// The pod's base clock for the open channel (120 MHz kit pods, 100 MHz others).
std::uint32_t pod_clock_base();

} // namespace targetlink
