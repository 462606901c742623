// Pod identification, target power and link speed.
#include "link/pod.h"
#include "link/pod_driver.h"

#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/bdm.h"
#include "link/channel.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/ports.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <algorithm>
#include <vector>

namespace targetlink {
namespace {

// Module-wide pod state, read and changed through pod_state(); init_pod and shutdown_pod reset it
// to its defaults.
PodState g_pod;
// Data that detect_interface hands to the firmware update hook; it is reset together with g_pod.
FirmwareHandoff g_fw;
// The last divisor search ended by ESC: the speed test then does not start its full scan.
bool g_search_cancelled = false;

BdmState& B() {
    return bdm_state();
}
const PortHubState& H() {
    return hub_state();
}

// Traits of the selected link driver, reached through its traits pointer, so a driver with traits
// must be selected before any command in this file runs.
const PodTraits& traits() {
    return *link_driver().traits;
}

// Whether power-up and power-down switch the target supply of the open pod.
bool switches_power() {
    // A family without this hook counts as not switching power.
    const auto f = traits().switches_power;
    return f && f();
}

// Whether the target supply is switched on at connection and off at exit.
bool can_switch_power() {
    const auto f = traits().powers_at_connect;
    return f && f();
}

// hi and lo split a value into the big-endian byte pair the pod commands carry: 0x1234 gives 0x12
// and 0x34, and bits above 15 are dropped.
std::uint8_t hi(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

std::uint8_t major() {
    return B().pod_firmware_major;
}
std::uint8_t minor() {
    return B().pod_firmware_minor;
}

void wait_ms(std::uint32_t ms) {
    platform::sleep_us(static_cast<std::uint64_t>(ms) * 1000);
}

// Reads the next reply word into bdm_result and keeps its low 16 bits; callers read the words in
// the order the pod sends them.
std::uint16_t reply_word() {
    bdm_read_reply_word();
    return static_cast<std::uint16_t>(B().bdm_result & 0xFFFF);
}

// Pads so that minor 5 prints as 05 and 4.05 is not shown as 4.5; values of 100 or more keep all
// their digits.
std::string two_digits(unsigned v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// Firmware file pattern of the open pod; zero_version: the pod's version is taken as 0.00.
std::string firmware_pattern(bool& zero_version) {
    zero_version = false;
    return traits().firmware.firmware_pattern(zero_version);
}

// The whole write, from its first byte, is repeated until bdm_check_link passes, so a failed
// exchange never leaves a half-sent command; the value byte goes with the slow send.
void pod_write_memory_byte(std::uint16_t pod_address, std::uint8_t value) {
    do {
        bdm_put_byte(POD_WRITE_MEMORY);
        bdm_put_byte(hi(pod_address));
        bdm_put_byte(lo(pod_address));
        bdm_send_and_execute_slow(value);
    } while (!bdm_check_link());
}

// The reset-and-status command's leading bytes: the pod family's.
void reset_and_status_prefix() {
    const PodTraits& t = traits();
    for (std::uint8_t i = 0; i < t.reset_status_prefix_length; ++i)
        bdm_put_byte(t.reset_status_prefix[i]);
}

// Mask 0xBD keeps bits 7, 5, 4, 3, 2 and 0 and requires only bit 7 among them: 0xC0 passes (bit 6
// is ignored), while 0x81 and 0x84 fail.
bool status_is_good(std::uint16_t s) {
    return (lo(s) & 0xBD) == 0x80;
}

// BDM STATUS with bit 1 cleared, for the clock-change scan.
std::uint8_t scan_status() {
    bdm_put_byte(BDM_READ_BD_BYTE);
    bdm_put_byte(hi(BDM_STATUS_ADDR));
    bdm_send_and_execute(lo(BDM_STATUS_ADDR));
    return static_cast<std::uint8_t>(reply_word() & 0xFF & ~0x02);
}

} // namespace

PodState& pod_state() {
    return g_pod;
}
FirmwareHandoff& firmware_handoff() {
    return g_fw;
}

// Gathers every file pattern any registered driver's firmware family may need, in first-seen order
// and without duplicates, so a pattern shared by two families is listed once.
std::vector<std::string> firmware_image_patterns() {
    std::vector<std::string> patterns;
    auto add = [&](const std::string& p) {
        if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    };
    for (const PodDriver* d : pod_drivers()) {
        const FirmwareFamily& f = d->traits->firmware;
        for (const char* p : f.firmware_patterns)
            add(p);
        if (f.image_pattern_b) add(f.image_pattern_b);
        if (f.image_pattern_c) add(f.image_pattern_c);
        // A kernel stem stands for two files, numbered .001 and .002.
        if (f.kernel_stem) {
            add(std::string(f.kernel_stem) + ".001");
            add(std::string(f.kernel_stem) + ".002");
        }
        for (const RegionImage& r : f.region_images)
            add(r.pattern);
    }
    return patterns;
}

// Starts from default-constructed state; shutdown_pod does the same, so nothing from an earlier
// pod survives either call.
void init_pod() {
    g_pod = PodState{};
    g_fw = FirmwareHandoff{};
}

void shutdown_pod() {
    g_pod = PodState{};
    g_fw = FirmwareHandoff{};
}

std::uint32_t pod_clock_base() {
    return link_driver().clock_base;
}

// ---- helpers ----

std::uint32_t transfer_block_size() {
    return link_driver().transfer_block;
}

// Shows only the high bytes of the handshake reload and of the current handshake counter, with xx
// in place of the low bytes; the caller closes the parenthesis.
std::string handshake_state_text() {
    return "(HC=$" + shell::HexB(hi(B().hs_error_reload)) + "xx/HE=$" + shell::HexB(hi(B().HS_ERROR)) + "xx";
}

// Refused means a bootloader found the firmware invalid, or the pod has no firmware;
// connect_target checks this both before and after identification.
bool pod_firmware_refused() {
    return (B().pod_bootloader_mode && B().pod_firmware_invalid) || B().pod_without_firmware;
}

void write_status_str(const std::string& text) {
    shell::write_status(text);
}
void writeln_status_str(const std::string& text) {
    shell::writeln_status(text);
}

// Pods whose traits have no pod memory read as 0 without any exchange. Otherwise the read is
// repeated from its first byte until the link check passes, and the last reply word is returned.
std::uint16_t pod_read_memory_word(std::uint16_t pod_address) {
    if (!traits().pod_memory) return 0;
    std::uint16_t w;
    do {
        bdm_put_byte(POD_READ_MEMORY);
        bdm_put_byte(hi(pod_address));
        bdm_put_byte(lo(pod_address));
        bdm_send_and_execute(0x02);
        w = reply_word();
    } while (!bdm_check_link());
    return w;
}

// A no-op for pods without pod memory; otherwise it repeats like the read until the link check
// passes.
void pod_write_memory_word(std::uint16_t pod_address, std::uint16_t value) {
    if (!traits().pod_memory) return;
    do {
        bdm_put_byte(POD_WRITE_MEMORY);
        bdm_put_byte(hi(pod_address));
        bdm_put_byte(lo(pod_address));
        bdm_put_byte(hi(value));
        bdm_send_and_execute(lo(value));
    } while (!bdm_check_link());
}

// ---- identification ----

void read_pod_firmware_version(std::uint16_t pod_address) {
    // A channel that reports its own version fills major and minor and only traces them. Otherwise
    // the version is read from pod memory as characters: words 0x3320 and 0x3135 give major 3,
    // minor 15 and text "315".
    BdmState& b = B();
    if (link_channel().own_version(b.pod_firmware_major, b.pod_firmware_minor)) {
        link_trace(handshake_state_text() + ")  Interface Major Rev:" + std::to_string(b.pod_firmware_major));
        link_trace(handshake_state_text() + ")  Interface Minor Rev:" + std::to_string(b.pod_firmware_minor));
        return;
    }
    bdm_put_byte(POD_READ_MEMORY);
    bdm_put_byte(hi(pod_address));
    bdm_put_byte(lo(pod_address));
    bdm_send_and_execute(0x04);
    const std::uint16_t w1 = reply_word();
    const std::uint16_t w2 = reply_word();
    // A failed exchange (HS_ERROR 0) leaves major, minor and text as they were.
    if (b.HS_ERROR == 0) return;
    b.pod_firmware_major = static_cast<std::uint8_t>(hi(w1) - '0');
    b.pod_version_text = std::string(1, static_cast<char>(hi(w1)));
    // A first word above 0x322E or a second above 0x3032 clears lpt_old_protocol; nothing here
    // sets it again.
    if (w1 > 0x322E) g_pod.lpt_old_protocol = 0;
    b.pod_version_text += static_cast<char>(hi(w2));
    b.pod_version_text += static_cast<char>(lo(w2));
    b.pod_firmware_minor = static_cast<std::uint8_t>((hi(w2) - '0') * 10 + (lo(w2) - '0'));
    if (w2 > 0x3032) g_pod.lpt_old_protocol = 0;
    // The check word is the last word of the 16 KB block holding pod_address: 0x4058 checks 0x7FFE
    // and 0xC058 checks 0xFFFE. 0xFFFF there turns the version into XXX with both parts 0xFF.
    if (traits().erased_firmware_check || b.pod_firmware_major == 4 || b.pod_firmware_major == 5) {
        if (pod_read_memory_word(static_cast<std::uint16_t>((pod_address & 0xC000) + 0x3FFE)) == 0xFFFF) {
            b.pod_version_text = "XXX";
            b.pod_firmware_major = b.pod_firmware_minor = 0xFF;
        }
    }
}

// Region 0 to 6 picks a selector from the table; any other region uses 2. The record reader's
// table differs only at region 2.
static std::uint8_t numeric_selector(int region) {
    static const std::uint8_t table[] = {0, 1, 2, 5, 2, 3, 4};
    return (region >= 0 && region <= 6) ? table[region] : 2;
}

// The two reply words are the high and low halves of the number; anything above 9999 counts as no
// version and gives 0. Words 0 and 315 give 315.
std::uint32_t read_numeric_firmware_version(int region) {
    bdm_put_byte(POD_CMD);
    bdm_put_byte(0xA2);
    bdm_send_and_execute_slow3(numeric_selector(region), 0x1A);
    const std::uint32_t first = reply_word();
    const std::uint32_t second = reply_word();
    const std::uint32_t v = first * 65536u + second;
    return v > 9999 ? 0 : v;
}

// Tries the record form first: four big-endian bytes, then trimmed "value,text". Bytes 00 00 01 3B
// followed by " 7,beta" give number 315, value 7 and text "beta". A short reply or a failed
// handshake falls back to the numeric query and then sets HS_ERROR to 0.
std::uint32_t read_firmware_version_record(int region, FirmwareVersionRecord& record) {
    static const std::uint8_t table[] = {0, 1, 1, 5, 2, 3, 4};
    const std::uint8_t sel = (region >= 0 && region <= 6) ? table[region] : 2;
    bdm_put_byte(POD_CMD);
    bdm_put_byte(0xA2);
    bdm_send_and_execute_slow3(sel, 0x1A);
    const std::string reply = bdm_read_reply_record(255);
    record = FirmwareVersionRecord{};
    if (reply.size() >= 4 && B().HS_ERROR != 0) {
        record.number = (static_cast<std::uint8_t>(reply[0]) << 24) |
                        (static_cast<std::uint8_t>(reply[1]) << 16) |
                        (static_cast<std::uint8_t>(reply[2]) << 8) | static_cast<std::uint8_t>(reply[3]);
        const std::string rest = shell::Trim(reply.substr(4));
        record.value = 0xFF;
        // A rest of one character keeps value 0xFF and an empty text; a rest with no comma is read
        // whole as the value.
        if (rest.size() > 1) {
            const std::size_t comma = rest.find(',');
            std::int32_t v = 0;
            if (shell::Str2Int(rest.substr(0, comma), v)) record.value = static_cast<std::uint32_t>(v);
            if (comma != std::string::npos) record.text = shell::Trim(rest.substr(comma + 1));
        }
        return record.number;
    }
    record.number = read_numeric_firmware_version(region);
    record.value = 0xFF;
    record.text.clear();
    B().HS_ERROR = 0;
    return record.number;
}

std::uint32_t read_firmware_version_number(int region) {
    FirmwareVersionRecord r;
    return read_firmware_version_record(region, r);
}

// Zeroes the version first, so a pod outside bootloader mode reports 0.00; in bootloader mode
// region 4's number is split as hundreds and remainder, 315 giving 3.15.
void read_bootloader_firmware_version() {
    BdmState& b = B();
    b.pod_firmware_major = b.pod_firmware_minor = 0;
    if (!b.pod_bootloader_mode) return;
    const std::uint32_t v = read_numeric_firmware_version(4);
    if (b.HS_ERROR != 0) {
        b.pod_firmware_major = static_cast<std::uint8_t>(v / 100);
        b.pod_firmware_minor = static_cast<std::uint8_t>(v % 100);
    }
}

bool detect_bootloader_mode() {
    const auto in_bootloader = traits().bootloader_mode;
    return in_bootloader && in_bootloader();
}

// Any reply bytes mean bootloader mode, and the two reply words are read so they do not remain for
// the next command; HS_ERROR is set to 0xFFFF whatever the answer.
bool usb_pod_bootloader_mode() {
    bdm_put_byte(POD_CMD);
    bdm_put_byte(0xA2);
    bdm_send_and_execute_slow3(0x01, 0x1A);
    B().HS_ERROR = 0xFFFF;
    if (bdm_reply_bytes_available() != 0) {
        reply_word();
        reply_word();
        return true;
    }
    return false;
}

// Each name ends with a space so that a following word can be appended; a major outside 2 to 5
// gets the generic name.
const char* corvex_pod_name(unsigned major) {
    switch (major) {
    case 2:
        return "TOLVEN12 ";
    case 3:
    case 4:
        return "BDM CORVEX ";
    case 5:
        return "USB HCS08/HCS12 CORVEX ";
    default:
        return "Velkor Interface ";
    }
}

// True only when the pod's one-byte reply to query 0xA3 is 1.
bool pod_command_a3_is_set() {
    bdm_put_byte(POD_CMD);
    bdm_send_and_execute_slow3(0xA3, 0x1A);
    return bdm_read_reply_byte() == 1;
}

// The channel is flushed first so that earlier bytes are not read as the version reply.
void identify_usb_pod() {
    BdmState& b = B();
    link_channel().flush();
    b.pod_bootloader_mode = detect_bootloader_mode();
    read_pod_firmware_version(0x4058);
    // A pod that did not answer its version is not asked further (its reads would loop).
    if (b.pod_bootloader_mode || b.HS_ERROR == 0) return;
    read_pod_firmware_version(0x4058);
    // A major above 16 reads the version again from 0xC058.
    if (major() > 16) read_pod_firmware_version(0xC058);
    const std::uint16_t marker = pod_read_memory_word(0x7FFE);
    bdm_put_byte(POD_CMD);
    bdm_send_and_execute(lo(g_fw.pod_subcommand_base + 0x15));
    const std::uint16_t check = reply_word();
    // When the low byte of pod word 0x7FFE equals the pod's answer to subcommand base + 0x15, pod
    // word 0x4000 is not 0xFFFF and the family sets starts_marked_firmware, subcommand base + 0x10
    // is sent.
    if (lo(marker) == lo(check) && pod_read_memory_word(0x4000) != 0xFFFF &&
        traits().starts_marked_firmware) {
        bdm_put_byte(POD_CMD);
        bdm_send_and_execute_slow(lo(g_fw.pod_subcommand_base + 0x10));
    }
}

// Clears bootloader mode and reloads the handshake counter before the family's identify runs, so a
// failure is judged by that identification alone. A family without subcommand_base uses base 0.
void detect_interface() {
    BdmState& b = B();
    b.pod_bootloader_mode = false;
    b.HS_ERROR = b.hs_error_reload;
    link_channel().drop_command();
    g_pod.lpt_slow_handshake = true;
    const PodTraits& t = traits();
    g_fw.pod_subcommand_base = t.subcommand_base ? t.subcommand_base() : 0;
    t.identify();
    if (b.pod_bootloader_mode) read_bootloader_firmware_version();
    if (b.HS_ERROR == 0) {
        shell::writeln_status("Could not contact Velkor BDM interface. Check Power and Connections.");
        b.block_capable = false;
        return;
    }
    // Block transfers need firmware 3.20 or later: 3.19 gives false, 3.20 and 4.00 give true.
    b.block_capable = major() > 3 || (major() == 3 && minor() >= 20);
    const std::string name = traits().name(major());
    // The banner, firmware checks and handoff below run only on the first identification, so a
    // reconnect repeats none of them.
    if (!g_pod.first_identification) return;
    g_pod.first_identification = false;
    // Until this pod's firmware check says otherwise (another pod may have been refused before).
    b.pod_without_firmware = false;
    shell::writeln_status(name + "detected - Flash Version " + std::to_string(major()) + "." +
                          two_digits(minor()));
    bool first_valid = true;
    if (b.pod_bootloader_mode) {
        // first_valid later stops the update check for a bootloader with invalid firmware.
        first_valid = firmware_update_hook().pod_firmware_is_valid();
        b.pod_firmware_invalid = !firmware_update_hook().pod_firmware_is_valid();
        if (b.pod_firmware_invalid)
            shell::safe_message_dlg(
                "Error - firmware is invalid or corrupted. Please contact Velkor for assistance.",
                shell::mtError, shell::mbOK, 0);
    }
    // Majors 2 and 3 stop here, before the handoff fields are filled.
    if (major() == 2 || major() == 3) return;
    bool zero_version = false;
    const std::string folder = shell::AddBackSlash(platform::program_folder());
    const FirmwareFamily& f = t.firmware;
    g_fw.family = &f;
    g_fw.region_bootloader = b.pod_bootloader_mode && f.region_bootloader;
    g_fw.firmware_file_pattern = folder + firmware_pattern(zero_version);
    if (f.image_pattern_b) g_fw.image_pattern_b = folder + f.image_pattern_b;
    if (f.image_pattern_c) g_fw.image_pattern_c = folder + f.image_pattern_c;
    if (f.kernel_stem) g_fw.kernel_stem = folder + f.kernel_stem;
    // A pattern that asks for zero_version makes the handoff treat the pod as 0.00; otherwise 4.05
    // gives pod_version_number 405.
    g_fw.version_major = zero_version ? 0 : major();
    g_fw.version_minor = zero_version ? 0 : minor();
    g_fw.pod_version_number = static_cast<std::uint16_t>(g_fw.version_major * 100 + g_fw.version_minor);
    if (b.pod_bootloader_mode && !first_valid) return;
    std::string version;
    // Families that take the version from text use its first character and the next two, so "405"
    // becomes "4.05"; others format major 4 and minor 5 as "4.05" as well.
    if (f.version_from_text && b.pod_version_text.size() >= 3)
        version = b.pod_version_text.substr(0, 1) + "." + b.pod_version_text.substr(1, 2);
    else
        version = std::to_string(g_fw.version_major) + "." + two_digits(g_fw.version_minor);
    firmware_update_hook().check_interface_firmware_update(version);
}

// Stops after identification when the pod did not answer or a firmware update is in progress.
// Then, on pod-timed channels with major 3 or more, command 0x03 0x12 is sent until the link is
// good; the supply is switched on when relays are used, and the timing for the current
// IO_DELAY_CNT is derived and sent.
void reinitialize_link() {
    detect_interface();
    if (B().HS_ERROR == 0 || g_fw.update_in_progress) return;
    if (major() >= 3 && link_channel().pod_timing()) {
        do {
            bdm_put_byte(POD_CMD);
            bdm_put_byte(0x03);
            bdm_send_and_execute(0x12);
        } while (!bdm_check_link());
    }
    const ConnectionSettings& cs = connection_settings();
    if (can_switch_power() && cs.USE_VORTANPRO_RELAYS) {
        if (is_valid_supply_code(cs.VortanPro_currentvoltage))
            poweruptarget(static_cast<std::uint8_t>(cs.VortanPro_currentvoltage));
        else
            shell::writeln_status("Target supply code " + std::to_string(cs.VortanPro_currentvoltage) +
                                  " is not 255 (5 V), 128 (3 V) or 0 (2 V): target power not switched on.");
    }
    // The slow handshake set for identification stays only for firmware 4.00 to 4.03.
    g_pod.lpt_slow_handshake = (major() == 4 && minor() <= 3);
    derive_pod_timing();
    send_pod_timing();
}

// ---- power ----

bool power_up_needs_delay(std::uint8_t code) {
    if (!g_pod.power_is_on) return true;
    return traits().delay_on_new_supply && code != g_pod.last_power_code;
}

// Invalid codes are refused before any exchange.
void poweruptarget(std::uint8_t code) {
    if (!switches_power()) {
        link_trace("Error 15002: poweruptarget not implemented");
        return;
    }
    if (!is_valid_supply_code(code)) {
        shell::writeln_status("Target supply code " + std::to_string(code) +
                              " is not 255 (5 V), 128 (3 V) or 0 (2 V).");
        return;
    }
    do {
        bdm_put_byte(POD_CMD);
        bdm_put_byte(0x23);
        bdm_send_and_execute_slow(code);
    } while (!bdm_check_link());
    // Decided before power_is_on and last_power_code change, because it compares against the
    // previous state.
    const bool delay = power_up_needs_delay(code);
    g_pod.power_is_on = true;
    g_pod.last_power_code = code;
    if (delay) {
        const ConnectionSettings& cs = connection_settings();
        // The delay in ms comes from the settings field the traits name by member pointer; 0 skips
        // it, and pause_or_stop takes microseconds, hence the factor 1000.
        const std::uint32_t ms = cs.*traits().power_up_delay;
        if (ms != 0) engine::pause_or_stop(std::uint64_t{ms} * 1000);
    }
}

// Power is marked off first, so even a pod that cannot switch it makes the next power-up wait.
void powerdowntarget(bool wait_for_supply) {
    g_pod.power_is_on = false;
    if (!switches_power()) {
        link_trace("Error 15002: poweruptarget not implemented");
        return;
    }
    do {
        bdm_put_byte(POD_CMD);
        bdm_send_and_execute_slow(0x22);
    } while (!bdm_check_link());
    const ConnectionSettings& cs = connection_settings();
    const std::uint32_t ms = cs.*traits().power_down_delay;
    if (ms != 0 && wait_for_supply) engine::pause_or_stop(std::uint64_t{ms} * 1000);
}

// Switches off only when relays are used, power-off on exit is set, the last handshake succeeded,
// a port is open and the family powers the target at connect.
void power_down_target_at_exit(bool wait_for_supply) {
    const ConnectionSettings& cs = connection_settings();
    if (cs.USE_VORTANPRO_RELAYS && cs.VortanPro_poweroffonexit && B().HS_ERROR != 0 && H().port_open &&
        can_switch_power())
        powerdowntarget(wait_for_supply);
}

// ---- timing ----

std::uint16_t compute_io_delay_cnt(std::uint32_t f, std::uint32_t& pod_delay, std::uint32_t& khz) {
    const std::uint64_t base = pod_clock_base();
    const PodTraits& t = traits();
    const std::uint64_t base2 = t.pod_delay_clock ? t.pod_delay_clock() : base;
    if (f == 0) {
        pod_delay = 2;
        khz = static_cast<std::uint32_t>(base / 3 / 1000);
        return 2;
    }
    khz = f / 1000;
    auto choose = [f](std::uint64_t b) -> std::uint64_t {
        const std::uint64_t q = b / f;
        const std::uint64_t hi_n = q;
        if (q == 0) return 0;
        const std::uint64_t lo_n = q - 1;
        const auto dist = [&](std::uint64_t n) {
            const std::int64_t d = static_cast<std::int64_t>(b / (n + 1)) - static_cast<std::int64_t>(f);
            return d < 0 ? -d : d;
        };
        return dist(lo_n) < dist(hi_n) ? lo_n : hi_n;
    };
    pod_delay = static_cast<std::uint32_t>(std::min<std::uint64_t>(choose(base2), 0xFFFF));
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(choose(base), 0xFFFF));
}

// The inverse of that choice: IO_DELAY_CNT 5 on a 24 MHz base gives pod_clock_khz 4000. The pod
// delay count is the divisor itself unless the family converts it.
void derive_pod_timing() {
    const std::uint32_t n = B().IO_DELAY_CNT;
    const PodTraits& t = traits();
    g_pod.pod_delay_count = t.pod_delay_count ? t.pod_delay_count(n) : n;
    g_pod.pod_clock_khz = pod_clock_base() / (n + 1) / 1000;
}

// The timing fields of the timing and reset-and-status commands, all but the last byte (the low
// byte of the pod's delay count), which the caller sends with its own wait.
static void put_timing_fields() {
    bdm_put_byte(hi(B().IO_DELAY_CNT));
    bdm_put_byte(lo(B().IO_DELAY_CNT));
    bdm_put_byte(static_cast<std::uint8_t>((g_pod.pod_clock_khz >> 16) & 0xFF));
    bdm_put_byte(hi(g_pod.pod_clock_khz));
    bdm_put_byte(lo(g_pod.pod_clock_khz));
    bdm_put_byte(hi(g_pod.pod_delay_count));
}

// Firmware 3.0-3.12 keeps the byte that the timing command changes in the high byte of pod word
// 0x0804, 3.13-3.20 in the low byte of 0x0808: it goes from `from` to `to` when it holds `from`.
static void swap_pod_mode_byte(bool low3, bool mid3, std::uint8_t from, std::uint8_t to) {
    if (low3) {
        const std::uint16_t w = pod_read_memory_word(0x0804);
        if (hi(w) == from) pod_write_memory_word(0x0804, static_cast<std::uint16_t>((to << 8) | lo(w)));
    } else if (mid3) {
        const std::uint16_t w = pod_read_memory_word(0x0808);
        if (lo(w) == from) pod_write_memory_word(0x0808, static_cast<std::uint16_t>((w & 0xFF00) | to));
    }
}

// Majors below 3 with minor below 8 send nothing and only report the handshake. From minor 8 on, a
// non-zero divisor first writes 1 to pod byte 0x0808 and is lowered by one, then n, 2n and 3n/2 go
// as big-endian words from pod word 0x0800: divisor 9 sends 0x0008, 0x0010 and 0x000C.
bool send_pod_timing() {
    BdmState& b = B();
    if (major() < 3) {
        if (minor() >= 8) {
            std::uint32_t n = b.IO_DELAY_CNT;
            if (n != 0) {
                pod_write_memory_byte(0x0808, 0x01);
                n -= 1;
            }
            do {
                bdm_put_byte(POD_WRITE_MEMORY);
                bdm_put_byte(0x08);
                bdm_put_byte(0x00);
                for (std::uint32_t v : {n, 2 * n}) {
                    bdm_put_byte(hi(v));
                    bdm_put_byte(lo(v));
                }
                const std::uint32_t v3 = 3 * n / 2;
                bdm_put_byte(hi(v3));
                bdm_send_and_execute(lo(v3));
            } while (!bdm_check_link());
        }
        return b.HS_ERROR != 0;
    }
    const bool low3 = major() == 3 && minor() <= 12;
    const bool mid3 = major() == 3 && minor() >= 13 && minor() <= 20;
    // On 3.0 to 3.20 the mode byte goes from 0x12 to 0x08 before the timing command and back once
    // the pod's reply word has been read.
    swap_pod_mode_byte(low3, mid3, 0x12, 0x08);
    if (!link_channel().pod_timing()) return link_channel().set_own_speed();
    bdm_put_byte(POD_CMD);
    bdm_put_byte(0x00);
    put_timing_fields();
    bdm_send_and_execute(lo(g_pod.pod_delay_count));
    reply_word();
    swap_pod_mode_byte(low3, mid3, 0x08, 0x12);
    return b.HS_ERROR != 0;
}

// ---- SYNC ----

void sync_measure_frequency(int count) {
    BdmState& b = B();
    g_pod.measured_target_frequency = 0;
    if (!link_channel().pod_timing()) {
        g_pod.measured_target_frequency = link_channel().measure_own_speed();
        return;
    }
    if (count < 1) count = 1;
    bdm_put_byte(POD_CMD);
    bdm_put_byte(0x01);
    if (traits().sync_count_as_is) {
        bdm_put_byte(hi(static_cast<std::uint32_t>(count)));
        bdm_transport_exchange(lo(static_cast<std::uint32_t>(count)), 2000);
    } else {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) * 8000 / 3);
        bdm_put_byte(hi(v));
        bdm_transport_exchange(lo(v), std::max(4 * count, 50));
    }
    if (b.HS_ERROR == 0) return;
    double result = 0;
    // From 3.30 on, five words come back: clk from the first two, then start and end values; bit
    // 15 of the fifth adds 0x10000 to the end and its bits 8 to 14 add multiples of 65536. A fifth
    // word of 0xFFFF is no result.
    if (major() > 3 || (major() == 3 && minor() >= 30)) {
        const std::uint32_t w1 = reply_word(), w2 = reply_word(), w3 = reply_word(), w4 = reply_word();
        const std::uint32_t w5 = reply_word();
        if (b.HS_ERROR == 0 || w5 == 0xFFFF) return;
        const std::uint64_t clk = (static_cast<std::uint64_t>(w1) << 16) | w2;
        const std::int64_t t0 = w3;
        std::int64_t t1 = w4;
        if (w5 & 0x8000) t1 += 0x10000;
        t1 += static_cast<std::int64_t>((w5 >> 8) & 0x7F) * 65536;
        const std::int64_t dt = std::max<std::int64_t>(t1 - t0, 1);
        // clk is divided by the interval as integers before the scaling by 127.5; an interval
        // below 1 is taken as 1.
        result = static_cast<double>(clk / static_cast<std::uint64_t>(dt)) * 127.5;
    } else {
        const std::uint32_t w = reply_word();
        if (b.HS_ERROR == 0) return;
        // Older firmware returns one word: w 100 gives 8,000,000 / 500 = 16,000, times 127.5 =
        // 2,040,000 Hz.
        result = static_cast<double>(8'000'000u / (std::max<std::uint32_t>(w, 1) * 5)) * 127.5;
    }
    std::uint64_t f = static_cast<std::uint64_t>(result);
    // Anything below 10 kHz or above 66 MHz counts as no measurement.
    if (f < 10'000 || f > 66'000'000) f = 0;
    g_pod.measured_target_frequency = static_cast<std::uint32_t>(f);
}

// target_frequency_known is set before measuring and cleared when the result is 0;
// target_frequency takes the result either way.
std::uint32_t get_target_frequency(int count) {
    g_pod.target_frequency_known = true;
    sync_measure_frequency(count);
    const std::uint32_t f = g_pod.measured_target_frequency;
    if (f == 0) g_pod.target_frequency_known = false;
    g_pod.target_frequency = f;
    return f;
}

// Measures once more only when the first measurement gives 0.
std::uint32_t get_target_frequency_retry(int count) {
    const std::uint32_t f = get_target_frequency(count);
    return f != 0 ? f : get_target_frequency(count);
}

// When both measurements fail, divisor and timing stay as they were.
void resync_target_speed(int count) {
    const std::uint32_t f = get_target_frequency_retry(count);
    if (f > 0) {
        B().IO_DELAY_CNT = compute_io_delay_cnt(f, g_pod.pod_delay_count, g_pod.pod_clock_khz);
        send_pod_timing();
    }
}

// Every reset is counted, including one a channel performs itself. Major 2 resets through pod
// words 0 and 2 with fixed waits and then reidentifies the pod; others with a reset delay drive
// line commands 0x08 and 0x07 around the wait.
void target_reset() {
    BdmState& b = B();
    ++g_pod.target_resets;
    if (link_channel().own_reset()) return;
    if (major() == 2) {
        pod_write_memory_word(0x0000, 0);
        pod_write_memory_word(0x0002, 0xFFFF);
        wait_ms(10);
        pod_write_memory_word(0x0002, 0x00FF);
        wait_ms(5);
        pod_write_memory_word(0x0002, 0);
        wait_ms(20);
        reinitialize_link();
        // RESET_DELAY is in ms; the factor 1000 gives microseconds.
        if (b.RESET_DELAY != 0) engine::pause_or_stop(std::uint64_t{b.RESET_DELAY} * 1000);
        return;
    }
    if (b.RESET_DELAY != 0) {
        auto line = [](std::uint8_t which, std::uint8_t level) {
            bdm_put_byte(POD_CMD);
            bdm_put_byte(which);
            bdm_send_and_execute(level);
        };
        line(0x08, 0x00);
        line(0x07, 0x00);
        wait_ms(5);
        line(0x08, 0xFF);
        wait_ms(5);
        // The target is let go however the wait ends; a stop is taken after that.
        const bool stopped = engine::pause_until_stop(std::uint64_t{b.RESET_DELAY} * 1000);
        line(0x07, 0xFF);
        wait_ms(20);
        if (stopped) engine::take_lower_wait_stop();
        return;
    }
    // With no reset delay, a bare execute of 0x00 is the whole reset.
    bdm_send_and_execute(0x00);
}

// ---- connecting ----

bool connect_by_reset() {
    BdmState& b = B();
    if (!link_channel().pod_timing()) return false;
    if (major() < 3) pod_write_memory_byte(0x000C, 0x11);
    std::uint16_t s = 0;
    if (b.RESET_DELAY != 0) {
        derive_pod_timing();
        send_pod_timing();
        target_reset();
        s = bdm_read_bd_byte(BDM_STATUS_ADDR);
    } else {
        derive_pod_timing();
        ++g_pod.target_resets;
        do {
            reset_and_status_prefix();
            put_timing_fields();
            bdm_transport_exchange(lo(g_pod.pod_delay_count), 2000);
            s = reply_word();
        } while (!bdm_check_link());
    }
    if (status_is_good(s)) return true;
    // Majors below 3 get a second attempt after writing 0x13 instead of 0x11 to pod byte 0x000C,
    // this time with only the divisor in the command.
    if (major() < 3) {
        pod_write_memory_byte(0x000C, 0x13);
        ++g_pod.target_resets;
        do {
            reset_and_status_prefix();
            bdm_put_byte(hi(b.IO_DELAY_CNT));
            bdm_send_and_execute(lo(b.IO_DELAY_CNT));
            s = reply_word();
        } while (!bdm_check_link());
        return status_is_good(s);
    }
    return false;
}

// Writes 0x1234 to D, reads it back and restores the old value; a target that echoes the pattern
// but fails the restore or the handshake still fails.
static bool d_register_test() {
    auto read_d = [] { return bdm_read_cpu_register(BDM_READ_D); };
    auto write_d = [](std::uint16_t v) { bdm_write_cpu_register(BDM_WRITE_D, v); };
    const std::uint16_t old = read_d();
    write_d(0x1234);
    if (read_d() != 0x1234) return false;
    write_d(old);
    return read_d() == old && B().HS_ERROR != 0;
}

// Clears both SYNC flags before the major check, so a pod below 3 leaves them false. Resets the
// target, measures it and accepts the derived divisor only when the STATUS low byte is 0xC0 and
// the D test passes; on failure the earlier divisor and its timing come back.
bool sync_connect() {
    BdmState& b = B();
    g_pod.target_frequency_known = false;
    g_pod.sync_clock_mode = false;
    const std::uint16_t saved = b.IO_DELAY_CNT;
    if (major() < 3) return false;
    target_reset();
    const std::uint32_t f = get_target_frequency_retry(10);
    if (!g_pod.target_frequency_known || f == 0) return false;
    g_pod.frequency_has_changed = false;
    b.IO_DELAY_CNT = compute_io_delay_cnt(f, g_pod.pod_delay_count, g_pod.pod_clock_khz);
    send_pod_timing();
    bdm_read_status_raw();
    bool good = b.HS_ERROR != 0 && (b.bdm_result & 0xFF) == 0xC0;
    if (good) good = d_register_test();
    if (good) {
        // sync_clock_mode lets check_target_frequency_change measure again instead of scanning.
        g_pod.sync_clock_mode = true;
        b.IO_DELAY_SET = true;
        return true;
    }
    b.IO_DELAY_CNT = saved;
    derive_pod_timing();
    send_pod_timing();
    return false;
}

bool connect_at_current_speed() {
    if (sync_connect()) return true;
    return connect_by_reset();
}

// The number of divisors after a tested one that take its result untested, counted from the next
// divisor: after testing 119, 120 to 124 copy its result and 125 is tried next; above 300 a tenth
// is skipped.
static int skip_after(int candidate) {
    if (candidate > 300) return candidate / 10;
    if (candidate > 250) return 20;
    if (candidate > 200) return 10;
    if (candidate > 150) return 7;
    if (candidate > 100) return 5;
    if (candidate > 50) return 3;
    if (candidate > 20) return 1;
    return 0;
}

// Tries SYNC first; otherwise each divisor from low to high is tried by reset-connect, and ok
// records the result at index divisor − low. Only ranges wider than 20 skip, and ESC returns false
// with the search marked cancelled.
bool io_delay_search(int low, int high) {
    BdmState& b = B();
    g_search_cancelled = false;
    if (sync_connect()) return true;
    if (!link_channel().pod_timing()) return false;
    if (high < low) return false;
    // The scored part of the map: whole 16-bit words, (high - low) div 16 + 2 of them, so candidates
    // a last skip marks past high take part. The map itself has room for the longest skip.
    const std::size_t scored = (static_cast<std::size_t>(high - low) / 16 + 2) * 16;
    const std::size_t span = static_cast<std::size_t>(high - low) + 1;
    // For 0 to 96: scored is (96 / 16 + 2) × 16 = 128, span 97, and the map gets 97 + 9 + 32 = 138
    // entries.
    std::vector<bool> ok(std::max(scored, span + static_cast<std::size_t>(high) / 10 + 32), false);
    int c = low;
    while (c <= high) {
        b.IO_DELAY_CNT = static_cast<std::uint16_t>(c);
        const bool good = connect_by_reset();
        if (good) ok[static_cast<std::size_t>(c - low)] = true;
        ++c;
        if (high - low > 20) {
            const int n = skip_after(c);
            for (int i = 0; i < n; ++i, ++c)
                if (static_cast<std::size_t>(c - low) < ok.size())
                    ok[static_cast<std::size_t>(c - low)] = good;
        }
        if (engine::key_pressed()) {
            if (engine::read_key() == engine::kEsc) {
                g_search_cancelled = true;
                return false;
            }
        }
    }
    // A run counts once a clear bit ends it; the first of equally long runs wins.
    int best_start = -1, best_len = 0, run_start = -1;
    for (std::size_t i = 0; i < scored; ++i) {
        const bool set = ok[i];
        if (set && run_start < 0) run_start = static_cast<int>(i);
        if (!set && run_start >= 0) {
            const int len = static_cast<int>(i) - run_start;
            if (len > best_len) best_len = len, best_start = run_start;
            run_start = -1;
        }
    }
    b.IO_DELAY_SET = best_len > 0;
    if (best_len == 0) return false;
    // The middle of the run: a run of 6 starting at offset 10 with low 0 gives divisor 13.
    b.IO_DELAY_CNT = static_cast<std::uint16_t>(low + best_start + best_len / 2);
    // A run longer than one is checked again: up to 20 reset-connects, lowering the divisor by one
    // after each failure but not below 0; the search returns true even if all of them fail.
    if (best_len > 1) {
        for (int t = 0; t < 20; ++t) {
            if (connect_by_reset()) break;
            if (b.IO_DELAY_CNT > 0) --b.IO_DELAY_CNT;
        }
    }
    return true;
}

// ESC ended the speed search: that is the stop, said as every stop is ("Canceled by user."), not a
// target that does not answer, and a command it ends does not check the link it left unconnected. Where
// no stop is taken (the connection manager's own connect), the search has failed.
static void take_search_stop() {
    shell::program_state.key_available = true; // the ESC the search read
    if (engine::lower_wait_stop_came(engine::LowerWait::failed)) {
        if (!engine::lower_wait_stop_ends_run()) engine::runtime.link_left_at_stop = true;
        engine::take_lower_wait_stop();
    }
    shell::program_state.key_available = false;
}

// Channels without pod timing only try SYNC. A quick search over 0 to 96 is enough when it ends at
// 80 or below; otherwise a full scan up to 800 (major 2) or 8000 runs unless ESC ended the first
// one.
bool speed_test() {
    BdmState& b = B();
    if (!link_channel().pod_timing()) return sync_connect();
    const std::uint16_t saved = b.IO_DELAY_CNT;
    if (!(io_delay_search(0, 96) && b.IO_DELAY_CNT <= 80)) {
        write_status_str("Speed test (ESC to abort) ...");
        const bool found = !g_search_cancelled && io_delay_search(0, major() == 2 ? 800 : 8000);
        write_status_str(" done.");
        shell::end_partial_line();
        if (!found) {
            writeln_status_str("Could not find appropriate io_delay_cnt.");
            b.IO_DELAY_CNT = saved;
            if (g_search_cancelled) take_search_stop();
            return false;
        }
    }
    const bool ok = connect_at_current_speed();
    // Set whatever the final connect returns.
    b.IO_DELAY_SET = true;
    writeln_status_str("io_delay_cnt = $" + shell::HexW(b.IO_DELAY_CNT) + " = " +
                       std::to_string(b.IO_DELAY_CNT) + "(base ten).");
    return ok;
}

// In SYNC mode a new measurement sets the divisor directly. Otherwise the status is checked at the
// current divisor and, if it fails, divisors are scanned downward from 10 (major below 3) or 120,
// in steps of 3 above 52, 2 above 21 and 1 below; the scan also ends when the handshake fails.
void check_target_frequency_change() {
    BdmState& b = B();
    g_pod.link_synchronised = false;
    if (g_pod.sync_clock_mode) {
        const std::uint32_t f = get_target_frequency_retry(10);
        if (f != 0) {
            b.IO_DELAY_CNT = compute_io_delay_cnt(f, g_pod.pod_delay_count, g_pod.pod_clock_khz);
            send_pod_timing();
            g_pod.link_synchronised = true;
            return;
        }
    }
    if (!link_channel().pod_timing()) return;
    wait_ms(25);
    // Bit 1 is already masked, so this asks for bit 7 set and bit 0 clear; with a good handshake
    // the current divisor still works and nothing changes.
    if ((scan_status() & 0x83) == 0x80 && b.HS_ERROR != 0) return;
    wait_ms(125);
    const std::uint16_t saved = b.IO_DELAY_CNT;
    int hits = 0;
    int c = major() < 3 ? 10 : 120;
    while (c > 0 && b.HS_ERROR != 0) {
        c -= c > 52 ? 3 : (c > 21 ? 2 : 1);
        wait_ms(4);
        b.IO_DELAY_CNT = static_cast<std::uint16_t>(c);
        derive_pod_timing();
        send_pod_timing();
        const std::uint8_t s = scan_status();
        if ((s & 0x83) == 0x80 && b.HS_ERROR != 0) {
            // The current good read counts too: below 4 it is accepted at once, below 21 on the
            // second consecutive good read, below 52 on the third, otherwise on the fourth.
            if (c < 4 || (c < 21 && hits >= 1) || (c < 52 && hits >= 2) || hits >= 3) {
                g_pod.link_synchronised = true;
                writeln_status_str("Change of frequency Detected. IO_DELAY_CNT changed to $" +
                                   shell::HexW(b.IO_DELAY_CNT));
                g_pod.frequency_has_changed = true;
                return;
            }
            ++hits;
        } else {
            hits = 0;
        }
    }
    // No divisor qualified, so the earlier one and its timing come back.
    b.IO_DELAY_CNT = saved;
    derive_pod_timing();
    send_pod_timing();
}

bool connect_target() {
    BdmState& b = B();
    if (pod_firmware_refused()) return false;
    b.target_halted = false;
    reinitialize_link();
    // Identification may just have found the pod's firmware invalid.
    if (pod_firmware_refused()) return false;
    b.HS_ERROR = b.hs_error_reload;
    const bool synced = sync_connect();
    bool ok = synced;
    if (!synced && g_pod.frequency_has_changed) {
        b.IO_DELAY_CNT = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(g_pod.frequency_has_changed_old_io_delay_cnt, 0xFFFF));
        ok = connect_at_current_speed();
        g_pod.frequency_has_changed = false;
        if (ok)
            writeln_status_str("Changing IO_DELAY_CNT communications rate to $" +
                               shell::HexW(b.IO_DELAY_CNT));
        else
            b.IO_DELAY_SET = false;
    }
    // Decided by the SYNC result: also after a successful reconnect at the old divisor.
    if (!synced) ok = b.IO_DELAY_SET ? connect_at_current_speed() : speed_test();
    // Kept for the next connect, which falls back to it after a frequency change.
    g_pod.frequency_has_changed_old_io_delay_cnt = b.IO_DELAY_CNT;
    if (ok) {
        engine::TMCURegisters& r = engine::mcu_registers();
        bdm_enter_background();
        bdm_read_cpu_registers();
        engine::mcu_state().flag_I = true;
        bdm_write_cpu_registers();
        bdm_read_pc_sp();
        r.SetPC(read_target_word(0xFFFE));
        bdm_write_pc_sp();
        g_pod.link_synchronised = true;
    }
    return ok;
}

// Same test as for D, through the full register set: A and B get 0x12 and 0x34, are read back, and
// the saved pair is written back whatever the result.
bool bdm_register_test() {
    engine::McuRegisterState& s = engine::mcu_state();
    bdm_read_cpu_registers();
    const std::uint32_t saved = s.reg_A * 256 + s.reg_B;
    s.reg_A = 0x12;
    s.reg_B = 0x34;
    bdm_write_cpu_registers();
    bdm_read_cpu_registers();
    const bool ok = s.reg_A == 0x12 && s.reg_B == 0x34 && B().HS_ERROR != 0;
    s.reg_A = (saved >> 8) & 0xFF;
    s.reg_B = saved & 0xFF;
    bdm_write_cpu_registers();
    return ok;
}

// Does nothing while the reopen loop runs, so a connect inside the loop cannot start another loop;
// the port argument is unused.
void ensure_target_connected(std::uint16_t port) {
    (void)port;
    if (g_pod.reopen_loop_running) return;
    const bool ok = connect_target() && bdm_register_test();
    if (!ok && link_recovery().reopen_loop_enabled()) reopen_port_loop();
}

// The only way out of the loop is the break after a successful reopen, connect and register test;
// Running's destructor restores both flags however the function is left.
void reopen_port_loop() {
    struct Running {
        // Link checks inside the loop only report; the register test decides.
        bool was_recovering = bdm_state().recovering;
        Running() {
            g_pod.reopen_loop_running = true;
            bdm_state().recovering = true;
        }
        ~Running() {
            g_pod.reopen_loop_running = false;
            bdm_state().recovering = was_recovering;
        }
    } running;
    // Taken once: a failed open leaves 0 as the open port number, and LOAD_PORT_DRIVER(0) would
    // carry on with port 21, another pod's.
    const std::uint16_t port = hub_state().open_port_number;
    for (;;) {
        bdm_stop_before_link_loss();
        if (!reopen_chosen_port(port)) continue;
        // The user's interface frequencies are applied again after each reopen, before connecting.
        set_interface_frequencies(connection_settings().user_frequencies);
        if (hub_state().port_open && connect_target() && bdm_register_test()) break;
    }
}

} // namespace targetlink
