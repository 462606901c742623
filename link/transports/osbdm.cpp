/*
 * Links the OSBDM/OSJTAG library, lists and opens its boards, and serves an open board as a pod
 * channel whose memory, register and control accesses become library calls. Loading or a symbol
 * lookup fills g_fn and sets loaded and linked. Each library call is made only after linked has
 * been checked, and most calls keep the library's status in osbdm_last_error_status through
 * note(). Listing fills the 1-based devices of g_os; opening picks one by description, name or
 * serial, reads its version and keeps only an S12 board. A pod frame for one of the four carried
 * sub-commands goes through osbdm_sendpacket, which leaves the reply in exchange_buffer for
 * osbdm_receivepacket to hand back.
 */
#include "link/transports/osbdm.h"

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod_driver.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "link/transports/command_channel.h"
#include "link/transports/osbdm_api.h"
#include "link/transports/port_families.h"
#include "link/transports/pod_kinds.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/strings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace targetlink {
namespace {

// Library function pointers, null until bound. Calls are not null-checked one by one; they are
// guarded by g_os.linked, which is set only when all 20 exports bind.
struct OsbdmFunctions {
    osbdm_DLL_VERSION_t DLL_VERSION = nullptr;
    osbdm_open_t open = nullptr;
    osbdm_close_t close = nullptr;
    osbdm_init_t init = nullptr;
    osbdm_init_hardware_t init_hardware = nullptr;
    osbdmAPI_exchange_special_feature_command_t special_feature = nullptr;
    osbdm_get_version_t get_version = nullptr;
    osbdm_set_speed_t set_speed = nullptr;
    osbdm_get_speed_t get_speed = nullptr;
    osbdm_target_reset_t target_reset = nullptr;
    osbdm_target_halt_t target_halt = nullptr;
    osbdm_target_go_t target_go = nullptr;
    osbdm_target_step_t target_step = nullptr;
    osbdm_bootloader_open_device_t bootloader_open = nullptr;
    osbdm_bootloader_erase_flash_block_t bootloader_erase = nullptr;
    osbdm_bootloader_program_flash_block_t bootloader_program = nullptr;
    osbdm_bootloader_verify_flash_block_t bootloader_verify = nullptr;
    osbdm_write_block_t write_block = nullptr;
    osbdm_read_block_t read_block = nullptr;
    osbdm_write_fill_t write_fill = nullptr;
};

OsbdmState g_os;
OsbdmFunctions g_fn;
std::unique_ptr<platform::DynLib> g_lib;
// The libusb runtime the Linux build of the library is linked against.
std::string g_usb_runtime = "libusb-1.0.so.0";

constexpr const char* kLibrary = "ZUZUVOVU1.DLL";
// The first byte of every frame osbdm_sendpacket accepts. It is also the byte osbdm_close_device
// sends before sub-command 0x33.
constexpr std::uint8_t kPodCommand = 0x07;
// The sub-commands after 0x07 that the library carries as special features; any other frame is
// refused.
constexpr std::uint8_t kCarried[] = {0x01, 0x33, 0x34, 0xAA};
// Written over the sub-command in buf[1] on success, so it leads every reply handed back.
constexpr std::uint8_t kAck = 0xEE;
// Indexed by the version's target_type. Each use first checks that the type is below 10, the
// number of names.
constexpr const char* kTargetNames[] = {"CFV234",          "CFV1",    "S08",     "RS08", "S12", "DSC",
                                        "CoreTypeUnknown", "Kinetis", "Qorivva", "S12Z"};
constexpr const char* kPlainName = "Embedded OSBDM/OSJTAG Device";
constexpr const char* kBootloaderName = "Embedded OSBDM/OSJTAG Device - Bootloader Mode";

// The 20 exports, in binding order.
std::vector<platform::Export> export_table(OsbdmFunctions& f) {
    return {
        {"osbdm_DLL_VERSION", reinterpret_cast<void**>(&f.DLL_VERSION)},
        {"osbdm_open", reinterpret_cast<void**>(&f.open)},
        {"osbdm_close", reinterpret_cast<void**>(&f.close)},
        {"osbdm_init", reinterpret_cast<void**>(&f.init)},
        {"osbdm_init_hardware", reinterpret_cast<void**>(&f.init_hardware)},
        {"osbdmAPI_exchange_special_feature_command", reinterpret_cast<void**>(&f.special_feature)},
        {"osbdm_get_version", reinterpret_cast<void**>(&f.get_version)},
        {"osbdm_set_speed", reinterpret_cast<void**>(&f.set_speed)},
        {"osbdm_get_speed", reinterpret_cast<void**>(&f.get_speed)},
        {"osbdm_target_reset", reinterpret_cast<void**>(&f.target_reset)},
        {"osbdm_target_halt", reinterpret_cast<void**>(&f.target_halt)},
        {"osbdm_target_go", reinterpret_cast<void**>(&f.target_go)},
        {"osbdm_target_step", reinterpret_cast<void**>(&f.target_step)},
        {"osbdm_bootloader_open_device", reinterpret_cast<void**>(&f.bootloader_open)},
        {"osbdm_bootloader_erase_flash_block", reinterpret_cast<void**>(&f.bootloader_erase)},
        {"osbdm_bootloader_program_flash_block", reinterpret_cast<void**>(&f.bootloader_program)},
        {"osbdm_bootloader_verify_flash_block", reinterpret_cast<void**>(&f.bootloader_verify)},
        {"osbdm_write_block", reinterpret_cast<void**>(&f.write_block)},
        {"osbdm_read_block", reinterpret_cast<void**>(&f.read_block)},
        {"osbdm_write_fill", reinterpret_cast<void**>(&f.write_fill)},
    };
}

// Eight upper-case hex digits: 255 gives "000000FF".
std::string hex8(std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string cut(std::string s, std::size_t max) {
    if (s.size() > max) s.resize(max);
    return s;
}

std::uint8_t note(std::uint8_t status) {
    g_os.osbdm_last_error_status = status;
    return status;
}

// Traces the last status and the result, then returns the result, so every traced exit ends the
// same way.
bool finish(bool result) {
    link_trace("osbdm_last_error_status = " + hex8(g_os.osbdm_last_error_status));
    link_trace(std::string("Result is ") + (result ? "TRUE" : "FALSE"));
    return result;
}

// The early exit of an operation called while the library is not linked.
bool not_loaded(const std::string& line) {
    link_trace(line);
    return finish(false);
}

std::string not_loaded_text(const char* op) {
    return std::string(op) + " - ERROR - the library is not loaded. 35789.";
}

// Unbinds everything and clears all three flags. loaded_path is kept; only unload_osbdm_library
// clears it.
void clear_binding() {
    g_fn = OsbdmFunctions{};
    g_lib.reset();
    g_os.loaded = g_os.linked = g_os.device_open = false;
}

// Closes the board without the closing pod command (it was never in use).
void drop_board() {
    // The status and device_open are cleared afterwards whatever close returned, so a later
    // osbdm_close_device is ignored and sends no pod command.
    if (g_os.linked) note(g_fn.close());
    g_os.osbdm_last_error_status = 0;
    g_os.device_open = false;
}

void show_error(const std::string& text) {
    shell::safe_message_dlg(text, shell::mtError, shell::mbOK, 0);
}

} // namespace

OsbdmState& osbdm_state() {
    return g_os;
}

void init_osbdm() {
    // Unbinds and resets all state but carries debug_timeouts across the reset.
    clear_binding();
    const bool debug = g_os.debug_timeouts;
    g_os = OsbdmState{};
    g_os.debug_timeouts = debug;
}

void shutdown_osbdm() {
    // Closes an open board first, so its closing pod command can still go out while the library is
    // bound.
    if (g_os.linked) osbdm_close_device();
    clear_binding();
    g_os = OsbdmState{};
}

void set_osbdm_usb_runtime(const std::string& name) {
    g_usb_runtime = name;
}

const std::string& osbdm_usb_runtime() {
    return g_usb_runtime;
}

void osbdm_set_debug_timeouts(bool on) {
    g_os.debug_timeouts = on;
}

// ---- loading ----

void external_load_osbdm_library() {
    // The attempt is marked before any check, so driver_enumerate tries loading at most once, even
    // when loading fails or libraries are refused.
    g_os.load_attempted = true;
    if (!libraries_allowed(windows_version_kind())) return;
    // Until linked, the USB runtime is probed by loading it with no exports. If it does not load,
    // the OSBDM library is not tried at all.
    if (!g_os.linked) {
        platform::DynLib probe;
        if (!probe.load(g_usb_runtime, {})) {
            link_trace("ERROR Loading libusb dll (" + g_usb_runtime + ")...");
            return;
        }
    }
    // The loader looks in the program folder first, then on the system search path.
    if (!load_osbdm_library(kLibrary)) link_trace(std::string("Unable to load OSBDMDRIVER : ") + kLibrary);
}

// On success, traces the path and each linked export. On failure, the binding is cleared before
// the error is judged. A missing export gets a per-name report, with each export loaded alone; any
// other error is traced once.
bool load_osbdm_library(const std::string& path) {
    unload_osbdm_library();
    g_lib = std::make_unique<platform::DynLib>();
    auto table = export_table(g_fn);
    if (g_lib->load(path, table)) {
        g_os.loaded = g_os.linked = true;
        g_os.loaded_path = g_lib->path();
        link_trace("load_osbdm_library : " + g_os.loaded_path);
        for (const auto& e : table)
            link_trace(std::string("link_function_to_dll : ") + e.name + " linked properly.");
        return true;
    }
    const std::string error = g_lib->error();
    clear_binding();
    if (error.rfind("missing export", 0) != 0) {
        link_trace("Error " + error + " while loading library : " + path);
        return false;
    }
    // The library is there but incomplete: name each function it lacks.
    for (const auto& e : export_table(g_fn)) {
        // Each probe binds one name into a throwaway slot, and its own error text goes into the
        // trace.
        void* slot = nullptr;
        platform::DynLib one;
        if (!one.load(path, {{e.name, &slot}}))
            link_trace(std::string("link_function_to_dll : DLL Load ERROR : ") + e.name + " not assigned(" +
                       one.error() + ").");
    }
    return false;
}

bool osbdm_bind_functions(SymbolLookup lookup) {
    unload_osbdm_library();
    g_os.load_attempted = true;
    OsbdmFunctions f;
    bool all = true;
    for (const auto& e : export_table(f)) {
        *e.slot = lookup ? lookup(e.name) : nullptr;
        if (!*e.slot) {
            link_trace(std::string("link_function_to_dll : DLL Load ERROR : ") + e.name + " not assigned.");
            all = false;
        }
    }
    if (!all) return false;
    g_fn = f;
    g_os.loaded = g_os.linked = true;
    return true;
}

void unload_osbdm_library() {
    clear_binding();
    g_os.loaded_path.clear();
}

// ---- listing and opening ----

bool osbdm_get_version() {
    // Reads into exchange_buffer and copies bytes 2 to 9, in order, into the eight version fields;
    // bytes 0 and 1 are not used. A nonzero library status fails without touching the stored
    // version.
    if (!g_os.linked) return false;
    std::uint8_t* b = g_os.exchange_buffer.data();
    if (note(g_fn.get_version(b)) != 0) return false;
    OsbdmVersion& v = g_os.version;
    v = OsbdmVersion{b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9]};
    link_trace("osbdm_VERSION_HW = " + std::to_string(v.hardware));
    link_trace("osbdm_VERSION_SW = " + std::to_string(v.software));
    link_trace("osbdm_BUILD_VER = " + std::to_string(v.build));
    link_trace("osbdm_TARGET_TYPE = " + std::to_string(v.target_type));
    link_trace("osbdm_FIRMWARE_TYPE = " + std::to_string(v.firmware_type));
    link_trace("osbdm_BUILD_VER_REV = " + std::to_string(v.build_revision));
    link_trace("osbdm_BOARD_ID = " + std::to_string(v.board_id));
    link_trace("osbdm_OSBDM_ID = " + std::to_string(v.osbdm_id));
    return true;
}

bool osbdm_enumerate_usb_devices() {
    link_trace("osbdm_enumerate_usb_devices - start");
    g_os.device_count = 0;
    if (!g_os.linked) return not_loaded("osbdm_enumerate_usb_devices Early Exit - DLL is not loaded.");
    // init runs twice. The bootloader probe between the two opens and closes the bootloader board,
    // and the count that is used comes from the second init.
    g_fn.init();
    const bool bootloader_board = osbdm_bootloader_open_device_in_bootloader_mode();
    if (bootloader_board) osbdm_bootloader_close_device();
    std::uint32_t n = g_fn.init();
    // A count above OSBDM_MAX_DEVICES is taken as invalid and nothing is listed from the library,
    // though a bootloader board can still be added below.
    if (n > OSBDM_MAX_DEVICES) {
        n = 0;
        link_trace("internal_num_osbdm_devices forced to 0.");
    }
    for (std::uint32_t i = 1; i <= n; ++i) {
        OsbdmDevice d;
        d.description = d.name = kPlainName;
        char serial[8];
        // Serials are SER plus two hex digits of the 1-based index: SER01 for the first board,
        // SER0A for the tenth.
        std::snprintf(serial, sizeof serial, "SER%02X", i);
        d.serial = serial;
        // Each board is opened by its 0-based index only to read its version. A board that does
        // not open, does not report its version, or reports a target type of 10 or more keeps the
        // plain name and the default version.
        if (note(g_fn.open(static_cast<std::uint8_t>(i - 1))) == 0 && osbdm_get_version() &&
            g_os.version.target_type < 10) {
            d.description = d.name = cut(std::string("Embedded ") + kTargetNames[g_os.version.target_type] +
                                             " OSBDM/OSJTAG Device",
                                         OSBDM_NAME_MAX);
            d.version = g_os.version;
        }
        g_fn.close();
        // devices is 1-based: the first board goes to devices[1].
        g_os.devices[++g_os.device_count] = d;
    }
    // The bootloader board, when found and when room is left, is listed last with an empty serial,
    // so driver_open looks it up by name.
    if (bootloader_board && g_os.device_count < OSBDM_MAX_DEVICES) {
        OsbdmDevice d;
        d.description = d.name = kBootloaderName;
        g_os.devices[++g_os.device_count] = d;
        g_fn.close();
    }
    return finish(true);
}

std::uint32_t osbdm_device_count() {
    return g_os.device_count;
}

bool osbdm_open_device(const std::string& name) {
    link_trace("osbdm_open_device(" + name + ") - start");
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_open_device"));
    // Closes any open board first, then remembers the requested name for a later reopen from the
    // bootloader.
    osbdm_close_device();
    g_os.last_opened_name = cut(name, OSBDM_NAME_MAX);
    std::uint32_t k = 0;
    // The first match over description, name or serial wins. Boards of one kind share a name, so
    // the serial is the key that tells them apart.
    for (std::uint32_t i = 1; i <= g_os.device_count && k == 0; ++i) {
        const OsbdmDevice& d = g_os.devices[i];
        link_trace("looping looking for " + name + " : " + d.description + "," + d.name + "," + d.serial);
        if (d.description == name || d.name == name || d.serial == name) k = i;
    }
    // An empty name opens the only board when exactly one is listed.
    if (k == 0 && name.empty() && g_os.device_count == 1) k = 1;
    if (k == 0) {
        link_trace("osbdm_open_device(" + name + ") - not found!");
        return finish(false);
    }
    // A listed bootloader board is refused with instructions instead of being opened.
    if (shell::UpCaseStr(g_os.devices[k].name).find("BOOTLOADER") != std::string::npos) {
        show_error(
            "Error - The OSBDM/OSJTAG is currently in bootloader mode. Remove the bootloader jumper on "
            "the IRQ line, plug and unplug the board with the OSBDM/OSJTAG circuit, and retry the "
            "connection.");
        return finish(false);
    }
    // The library index is k-1. init_hardware runs only after a successful open, and its status
    // replaces the open's in the last status.
    const std::uint8_t opened = note(g_fn.open(static_cast<std::uint8_t>(k - 1)));
    if (opened == 0) note(g_fn.init_hardware());
    g_os.device_open = opened == 0;
    if (!g_os.device_open) {
        link_trace("ERROR - Unable to access OSBDM/OSJTAG hardware. Check permissions.");
        return finish(false);
    }
    // A board that does not tell its version is not used: it is closed again.
    if (!osbdm_get_version()) {
        // drop_board clears the status, so the status of the failed version read is put back for
        // link_error and the trace.
        const std::uint8_t status = g_os.osbdm_last_error_status;
        drop_board();
        g_os.osbdm_last_error_status = status;
        return finish(false);
    }
    const OsbdmVersion& v = g_os.version;
    // Only an S12 board is kept. The message names the type only when it indexes kTargetNames, but
    // a board of any other type is closed either way.
    if (v.target_type != OSBDM_TARGET_S12) {
        if (v.target_type < 10)
            show_error(std::string("Error - The OSBDM/OSJTAG is the wrong debug architecture(") +
                       kTargetNames[v.target_type] + "-" + ((v.firmware_type & 1) ? "Embedded" : "") + "). ");
        drop_board();
        return finish(false);
    }
    return finish(true);
}

void osbdm_close_device() {
    // Without an open board, only the status is cleared.
    if (!g_os.device_open) {
        g_os.osbdm_last_error_status = 0;
        link_trace("osbdm_close_device - ignored, device not open");
        return;
    }
    // The closing pod command 07 33 goes out only when the last status is zero, the hub port is
    // open and HS_ERROR is nonzero.
    if (g_os.osbdm_last_error_status == 0 && hub_state().port_open && bdm_state().HS_ERROR != 0) {
        bdm_put_byte(kPodCommand);
        bdm_send_and_execute(0x33);
    }
    if (g_os.linked) g_fn.close();
    g_os.osbdm_last_error_status = 0;
    g_os.device_open = false;
}

void osbdm_reset_device() {
    if (g_os.linked) note(g_fn.init_hardware());
}

// ---- the calls the BDM layer makes in place of pod commands ----

bool osbdm_set_target_speed(int khz) {
    if (!g_os.linked) return not_loaded("osbdm_set_target_speed Early Exit - osbdm library is not loaded");
    // A speed of 0 or less fails with no library call and no trace. The library takes half-kHz
    // units: 4000 kHz is passed as 8000.
    if (khz <= 0) return false;
    return note(g_fn.set_speed(2u * static_cast<std::uint32_t>(khz))) == 0;
}

std::uint32_t osbdm_get_speed() {
    if (!g_os.linked) {
        link_trace("osbdm_get_speed - exit - osbdm library is not loaded");
        return 0;
    }
    std::uint32_t half_khz = 0;
    if (note(g_fn.get_speed(&half_khz)) != 0) return 0;
    // Example: a library value of 8000 gives 4,000,000.
    return half_khz * 500u; // 0.5 kHz units: x 1000 / 2
}

bool osbdm_do_write_block(std::uint8_t type, std::uint8_t width, std::uint32_t address,
                          const std::uint8_t* data, std::uint32_t count) {
    if (!g_os.linked) return not_loaded("osbdm_do_write_block - exit - osbdm library is not loaded");
    // The library status is noted, and only a zero status counts as success; the read path below
    // works the same way.
    return note(g_fn.write_block(type, width, address, data, count)) == 0;
}

bool osbdm_do_read_block(std::uint8_t type, std::uint8_t width, std::uint32_t address, std::uint8_t* data,
                         std::uint32_t count) {
    if (!g_os.linked) return not_loaded("osbdm_do_read_block - exit - osbdm library is not loaded");
    return note(g_fn.read_block(type, width, address, data, count)) == 0;
}

bool osbdm_do_target_reset() {
    if (!g_os.linked) return not_loaded("osbdm_do_target_reset - exit - osbdm library is not loaded");
    // Always asks for a reset into background mode.
    return note(g_fn.target_reset(OSBDM_RESET_INTO_BACKGROUND)) == 0;
}

bool osbdm_do_target_halt() {
    if (!g_os.linked) return not_loaded("osbdm_do_target_halt - exit - osbdm library is not loaded");
    return note(g_fn.target_halt()) == 0;
}

bool osbdm_do_target_go() {
    if (!g_os.linked) return not_loaded("osbdm_do_target_go - exit - osbdm library is not loaded");
    return note(g_fn.target_go()) == 0;
}

bool osbdm_sendpacket(const std::uint8_t* packet, std::uint32_t length) {
    if (!g_os.linked) {
        link_trace("osbdm_sendpacket(" + std::to_string(length) + ") Early Exit - DLL is not loaded.");
        return false;
    }
    // Frames longer than OSBDM_PACKET_MAX are refused before the buffer is touched.
    if (length > OSBDM_PACKET_MAX) {
        link_trace("OSBDM_sendpacket: Error... OSBDM packet too large " + std::to_string(length) + " bytes");
        return false;
    }
    auto& buf = g_os.exchange_buffer;
    // The first five bytes and the reply length are cleared first, so a refused frame leaves no
    // reply for osbdm_receivepacket.
    std::fill(buf.begin(), buf.begin() + 5, std::uint8_t{0});
    g_os.reply_length = 0;
    // A frame needs at least the two bytes 0x07 and a carried sub-command; 07 33 passes, while 07
    // 35 or a single 07 is refused.
    const bool carried = length >= 2 && packet[0] == kPodCommand &&
                         std::find(std::begin(kCarried), std::end(kCarried), packet[1]) != std::end(kCarried);
    if (!carried) {
        link_trace("ERROR - Command is OSBDM_ILLEGAL.");
        return false;
    }
    // The packet from its sub-command on, as long as it is.
    std::copy(packet + 1, packet + length, buf.begin() + 1);
    // data_length goes in as the payload length after the two command bytes and comes back as the
    // reply length. Example: 07 33 AB CD sends sub-command 0x33 with 2 data bytes read from
    // buf[2].
    std::uint32_t data_length = length - 2;
    constexpr std::uint32_t capacity = static_cast<std::uint32_t>(sizeof buf - 2);
    // A nonzero status, or a reply longer than the space after buf[1], fails the exchange.
    if (note(g_fn.special_feature(buf[1], &data_length, buf.data() + 2, capacity)) != 0 ||
        data_length > capacity) {
        // A zero in buf[1] marks the failed exchange.
        buf[1] = 0;
        return false;
    }
    // The reply is the ack plus data_length bytes from buf[1]: a 3-byte answer gives reply_length
    // 4.
    buf[1] = kAck;
    g_os.reply_length = data_length + 1;
    return true;
}

// Hands back the reply osbdm_sendpacket left behind. timeout_ms only appears in the trace, where
// OSBDM_DEBUG_TIMEOUT_MS replaces it when debug timeouts are on.
bool osbdm_receivepacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count, int timeout_ms) {
    if (!g_os.linked) {
        link_trace("osbdm_receivepacket Early Exit - DLL is not loaded.");
        return false;
    }
    link_trace("osbdm_receivepacket(" +
               std::to_string(g_os.debug_timeouts ? OSBDM_DEBUG_TIMEOUT_MS : timeout_ms) + ") - start");
    count = g_os.reply_length;
    // count is set even when the reply is refused, but then nothing is copied; a reply must fit
    // both OSBDM_REPLY_MAX and the caller's capacity.
    if (count > OSBDM_REPLY_MAX || count > capacity) {
        link_trace("OSBDM_receivepacket: Error... incoming OSBDM packet too large " + std::to_string(count) +
                   " bytes");
        return false;
    }
    std::copy(g_os.exchange_buffer.begin() + 1, g_os.exchange_buffer.begin() + 1 + count, buffer);
    return true;
}

// ---- bootloader, for the pod firmware updater ----

bool osbdm_bootloader_open_device_in_bootloader_mode() {
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_bootloader_open_device_in_bootloader_mode"));
    // Closes any debug-mode board and clears device_open before opening board 0 in bootloader
    // mode. The bootloader calls do not note their status.
    g_fn.close();
    g_os.device_open = false;
    return g_fn.bootloader_open(0) == 0;
}

bool osbdm_bootloader_erase_flash_block(std::uint32_t first, std::uint32_t last) {
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_bootloader_erase_flash_block"));
    return g_fn.bootloader_erase(first, last) == 0;
}

bool osbdm_bootloader_program_flash_block(std::uint32_t address, std::uint32_t length,
                                          const std::uint8_t* data) {
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_bootloader_program_flash_block"));
    return g_fn.bootloader_program(address, length, data) == 0;
}

bool osbdm_bootloader_verify_flash_block(std::uint32_t address, std::uint32_t length,
                                         const std::uint8_t* data) {
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_bootloader_verify_flash_block"));
    return g_fn.bootloader_verify(address, length, data) == 0;
}

bool osbdm_bootloader_close_device() {
    if (!g_os.linked) return not_loaded(not_loaded_text("osbdm_bootloader_close_device"));
    g_fn.close();
    return true;
}

// Closes, lists again and opens the name last requested by osbdm_open_device. An empty remembered
// name opens the only board when exactly one is listed.
bool osbdm_bootloader_reopen_last_osbdm_device_in_debug_mode() {
    if (!g_os.linked)
        return not_loaded(not_loaded_text("osbdm_bootloader_reopen_last_osbdm_device_in_debug_mode"));
    g_fn.close();
    g_os.device_open = false;
    osbdm_enumerate_usb_devices();
    return osbdm_open_device(g_os.last_opened_name);
}

// The board images: the ColdFire V2-4 boards' embedded and generic ones, then by target type 1-5 and 7-9,
// then the name of none.
constexpr const char* kOsbdmMasks[] = {"osbdmens_embedded_cfv234.*",
                                       "osbdmens_generic_cfv234.*",
                                       "osbdmens_cfv1.*",
                                       "osbdmens_s08.*",
                                       "osbdmens_rs08.*",
                                       "osbdmens_s12.*",
                                       "osbdmens_dsc.*",
                                       "osbdmens_arm.*",
                                       "osbdmens_eppc.*",
                                       "osbdmens_s12z.*",
                                       "Architecture_Not_Supported.*"};

std::string osbdm_firmware_file_mask() {
    // Chosen from the version last read. Example: target 0 with firmware type 1 gives the embedded
    // ColdFire V2-4 mask, and with type 0 the generic one. Targets 2 and 3 with osbdm_id 6, target
    // 6 and types above 9 all fall through to the last entry.
    const OsbdmVersion& v = g_os.version;
    switch (v.target_type) {
    case 0:
        return kOsbdmMasks[v.firmware_type != 0 ? 0 : 1];
    case 1:
        return kOsbdmMasks[2];
    case 2:
        if (v.osbdm_id != 6) return kOsbdmMasks[3];
        break;
    case 3:
        if (v.osbdm_id != 6) return kOsbdmMasks[4];
        break;
    case 4:
        return kOsbdmMasks[5];
    case 5:
        return kOsbdmMasks[6];
    case 7:
        return kOsbdmMasks[7];
    case 8:
        return kOsbdmMasks[8];
    case 9:
        return kOsbdmMasks[9];
    default:
        break;
    }
    return kOsbdmMasks[10];
}

// ---- the OSBDM channel as a pod driver ----

namespace {

std::uint32_t driver_enumerate() {
    // Loads the library only on the first enumeration. A CommandException passes through; any
    // other exception from loading is swallowed, and the listing then runs against whatever is
    // linked.
    if (!g_os.load_attempted) {
        try {
            external_load_osbdm_library();
        } catch (const shell::CommandException&) {
            throw;
        } catch (...) {
            // A library that throws while loading is simply not listed.
        }
    }
    osbdm_enumerate_usb_devices();
    return g_os.device_count;
}

// Fields 1 and 3: the device name; 2 and 99: the description.
std::string driver_text(std::uint32_t k, int field) {
    if (k < 1 || k > g_os.device_count) return {};
    if (field == 1 || field == 3) return g_os.devices[k].name;
    if (field == 2 || field == 99) return g_os.devices[k].description;
    return {};
}

// Boards of one kind share their name; the serial tells them apart.
bool driver_open(std::uint32_t k) {
    if (k < 1 || k > g_os.device_count) return false;
    const OsbdmDevice& d = g_os.devices[k];
    // Opens by serial when there is one; the bootloader entry has none and is opened by name.
    return osbdm_open_device(d.serial.empty() ? d.name : d.serial);
}

void driver_close() {
    osbdm_close_device();
}

// The open board: the BDM layer's memory, register and control accesses are the library's calls
// (spaces and register numbers are its memory types); only the pod commands it carries as special
// features (07 01, 07 33, 07 34, 07 AA) go as a pod frame, whose payload goes to the library and whose
// reply is read from the receive buffer.
class OsbdmChannel final : public PodFrameChannel {
public:
    // Skips the 4-byte frame header and passes the rest to osbdm_sendpacket; the reply is fetched
    // only when the hub expects one. The receive buffer is emptied first, and exchange_failed_
    // stays true unless every needed step succeeds.
    void send_frame(const std::uint8_t* frame, std::uint32_t length, int timeout_ms) override {
        rx_count_ = rx_position_ = 0;
        exchange_failed_ = true;
        if (length < 4 || !osbdm_sendpacket(frame + 4, length - 4)) return;
        if (hub_state().reply_expected) {
            std::uint32_t count = 0;
            if (!osbdm_receivepacket(rx_.data(), static_cast<std::uint32_t>(rx_.size()), count, timeout_ms))
                return;
            rx_count_ = count;
        }
        exchange_failed_ = false;
    }
    // rx_position_ never passes rx_count_, because take advances it by at most pending().
    std::uint32_t pending() override { return rx_count_ - rx_position_; }
    std::uint32_t take(std::uint8_t* dest, std::uint32_t n) override {
        const std::uint32_t k = std::min(n, pending());
        std::copy(rx_.begin() + rx_position_, rx_.begin() + rx_position_ + k, dest);
        rx_position_ += k;
        return k;
    }
    // Returns -1 without an open board, then the library's last status when it is nonzero, and
    // otherwise 1 for a failed exchange or 0.
    int link_error() override {
        if (!g_os.device_open) return -1;
        if (g_os.osbdm_last_error_status != 0) return g_os.osbdm_last_error_status;
        return exchange_failed_ ? 1 : 0;
    }
    void flush() override {
        // Resets the board through the library and drops any unread reply.
        osbdm_reset_device();
        rx_count_ = rx_position_ = 0;
    }

    std::uint16_t read_word(std::uint32_t address) override { return read(OSBDM_MEMORY_TARGET, 16, address); }
    void write_word(std::uint32_t address, std::uint16_t value) override {
        write(OSBDM_MEMORY_TARGET, 16, address, value);
    }
    std::uint16_t read_byte(std::uint32_t address) override { return read(OSBDM_MEMORY_TARGET, 8, address); }
    void write_byte(std::uint32_t address, std::uint8_t value) override {
        write(OSBDM_MEMORY_TARGET, 8, address, value);
    }
    std::uint16_t read_bd_byte(std::uint32_t address) override {
        return read(OSBDM_MEMORY_BDM_SPACE, 8, address);
    }
    // The third argument is not used; the library call takes only the space, the width and the
    // address.
    void write_bd_byte(std::uint32_t address, std::uint8_t value, std::uint8_t) override {
        write(OSBDM_MEMORY_BDM_SPACE, 8, address, value);
    }
    std::uint16_t read_register(std::uint8_t read_opcode) override {
        // The opcode is turned into the library's register number; the same mapping serves reads
        // and writes.
        return read(OSBDM_MEMORY_CPU_REGISTER, 16, cpu_register(read_opcode));
    }
    void write_register(std::uint8_t write_opcode, std::uint16_t value) override {
        write(OSBDM_MEMORY_CPU_REGISTER, 16, cpu_register(write_opcode), value);
    }
    void go() override { osbdm_do_target_go(); }
    bool halt() override {
        // Reports success whatever the library returned; the status still reaches link_error.
        osbdm_do_target_halt();
        return true;
    }

    bool own_block(std::uint32_t address, std::uint32_t length, std::uint8_t* read_into,
                   const std::uint8_t* write_from) override {
        // Always reports the block as handled, so write_chunk and read_chunk stay unused; a
        // failure shows only in HS_ERROR.
        move_block(address, length, read_into, write_from);
        return true;
    }
    // Block commands never reach the board: own_block moves every block.
    void write_chunk(std::uint32_t, const std::uint8_t*, std::uint32_t) override {}
    void read_chunk(std::uint32_t, std::uint8_t*, std::uint32_t) override {}

    bool pod_timing() const override { return false; }
    bool set_own_speed() override {
        // Reads the board's speed and sets it back in kHz: 8,000,000 becomes 8000 kHz, which is
        // passed to the library as 16000. A zero reading fails without setting anything.
        const std::uint32_t speed = osbdm_get_speed();
        return speed != 0 && osbdm_set_target_speed(static_cast<int>(speed / 1000));
    }
    // SYNC through the board's special feature, then the speed it measured.
    std::uint32_t measure_own_speed() override {
        bdm_put_byte(POD_CMD);
        bdm_send_and_execute_slow(0x01);
        // The speed is read whatever the SYNC frame returned.
        return osbdm_get_speed();
    }
    bool own_reset() override {
        // Reports success whatever the library returned.
        osbdm_do_target_reset();
        return true;
    }
    // The board's software version and build, as the pod's major and minor revision.
    bool own_version(std::uint8_t& major, std::uint8_t& minor) override {
        // Taken from the last version read, so the values are zero until a board has reported its
        // version.
        major = g_os.version.software;
        minor = g_os.version.build;
        return true;
    }

private:
    // The board takes at most 48 bytes per call and needs 4 ms between calls. A recovery may end this
    // channel and open another: the board is called only while an OSBDM board is the open port.
    static void move_block(std::uint32_t address, std::uint32_t length, std::uint8_t* read_into,
                           const std::uint8_t* write_from) {
        // Example: 100 bytes go as 48, 48 and 4, each chunk followed by 4 ms. The chunk size is
        // also written into the BDM state for the direction in use.
        constexpr std::uint32_t chunk = 48;
        BdmState& b = bdm_state();
        (read_into ? b.block_read_chunk : b.block_write_chunk) = chunk;
        for (std::uint32_t done = 0; done < length; done += chunk) {
            const std::uint32_t n = std::min(chunk, length - done);
            // Each chunk repeats until bdm_check_link accepts. While HS_ERROR is zero no call is
            // made and only the link check runs; a failed call, or an open channel that is not an
            // OsbdmChannel, sets HS_ERROR to zero.
            do {
                if (b.HS_ERROR == 0) continue;
                const bool board = dynamic_cast<OsbdmChannel*>(open_channel()) != nullptr;
                const bool ok =
                    board && (read_into ? osbdm_do_read_block(OSBDM_MEMORY_TARGET, 8, address + done,
                                                              read_into + done, n)
                                        : osbdm_do_write_block(OSBDM_MEMORY_TARGET, 8, address + done,
                                                               write_from + done, n));
                if (!ok) b.HS_ERROR = 0;
            } while (!bdm_check_link());
            platform::delay_us(4000);
        }
    }

    // One access; a failed call fails the link. 16-bit items travel low byte first.
    static std::uint16_t read(std::uint8_t space, std::uint8_t bits, std::uint32_t address) {
        BdmState& s = bdm_state();
        // While HS_ERROR is zero, or after a failed call, nothing is read and the BDM layer's last
        // bdm_result is returned instead.
        if (s.HS_ERROR == 0) return static_cast<std::uint16_t>(s.bdm_result);
        std::uint8_t b[2] = {0, 0};
        if (!osbdm_do_read_block(space, bits, address, b, bits / 8u)) {
            s.HS_ERROR = 0;
            return static_cast<std::uint16_t>(s.bdm_result);
        }
        // Low byte first: b = {0x34, 0x12} gives 0x1234.
        return bits == 8 ? b[0] : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    static void write(std::uint8_t space, std::uint8_t bits, std::uint32_t address, std::uint16_t value) {
        BdmState& s = bdm_state();
        // While HS_ERROR is zero the write is skipped; a failed call sets it to zero.
        if (s.HS_ERROR == 0) return;
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(value >> 8)};
        if (!osbdm_do_write_block(space, bits, address, b, bits / 8u)) s.HS_ERROR = 0;
    }
    // The library's register numbers of the READ_ / WRITE_ opcodes.
    static std::uint32_t cpu_register(std::uint8_t opcode) {
        // Only the low nibble counts, so 0x63 and 0x43 both give 4. Any nibble other than 3 to 6
        // gives 3.
        switch (opcode & 0x0F) {
        case 0x3:
            return 4; // PC
        case 0x4:
            return 0; // D
        case 0x5:
            return 1; // X
        case 0x6:
            return 2; // Y
        default:
            return 3; // SP
        }
    }

    // The reply of the last pod frame, read from the front.
    std::array<std::uint8_t, OSBDM_REPLY_MAX> rx_{};
    std::uint32_t rx_count_ = 0, rx_position_ = 0;
    bool exchange_failed_ = false;
};

// The board answers its own calls: identifying it is reading its version.
void identify_osbdm_board() {
    // The flush is a library reset of the board; it comes before the bootloader-mode check and the
    // firmware version read.
    link_channel().flush();
    bdm_state().pod_bootloader_mode = detect_bootloader_mode();
    read_pod_firmware_version(0x4058);
}

// In its bootloader the board's version counts as 0.00.
std::string osbdm_firmware_pattern(bool& zero_version) {
    // Sets zero_version from the bootloader flag that identify_osbdm_board stored, then picks the
    // mask from the last version read.
    zero_version = bdm_state().pod_bootloader_mode;
    return osbdm_firmware_file_mask();
}

// Unlike the FTDI pod, these traits name no bootloader-mode routine, no region images and no pod
// memory.
constexpr PodTraits kOsbdmBoard = {
    .identify = &identify_osbdm_board,
    .name = &corvex_pod_name,
    .firmware = {.updater = FirmwareUpdater::osbdm_board,
                 .firmware_pattern = &osbdm_firmware_pattern,
                 .firmware_patterns = kOsbdmMasks,
                 .picture = UpdatePicture::osbdm_board},
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .erased_firmware_check = true,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
};

} // namespace

constexpr shell::ModuleEntry kOsbdmModules[] = {{"osbdm", &init_osbdm, &shutdown_osbdm}};

extern const PodDriver OSBDM_DRIVER;
// Uses the same port range, 21 to 39, as the FTDI driver. Its 48-byte read and write chunks equal
// the chunk move_block uses, and open goes through open_channel_as with OsbdmChannel and
// driver_open.
const PodDriver OSBDM_DRIVER = {
    .name = "OSBDM",
    .first_port = 21,
    .last_port = 39,
    .interface_type = IFACE_USB,
    .usb_subtype = USB_OSBDM,
    .access_mode = 2,
    .unopened = &unopened_pod_frame_channel,
    .clock_base = 100'000'000,
    .block_write_chunk = 48,
    .block_read_chunk = 48,
    .transfer_block = 56,
    .showports_interface = "INTERFACE=USBCORVEX",
    .devices_text = "USB pods",
    .marks_open_devices = true,
    .enumerate = &driver_enumerate,
    .device_text = &driver_text,
    .open = &open_channel_as<OsbdmChannel, &driver_open>,
    .close = &driver_close,
    .own_speed = true,
    .paced_rate = 6144,
    .traits = &kOsbdmBoard,
    .port_names = &usb_pod_port_names,
    .port_description = &usb_pod_port_description,
    .port_address_text = &usb_pod_port_address_text,
    .count_trace = "osbdm_number_of_devices=",
    .interface_selection = 1,
    .frequency_entry = &usb_pod_frequency_entry,
    .usb = true,
    .describes_boards = true,
    .offers_relay = true,
    .keeps_power_delays = true,
    .modules = kOsbdmModules,
    .debug_timeouts = &osbdm_set_debug_timeouts,
};

} // namespace targetlink
