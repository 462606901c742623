/*
 * Keeps one shared link state to a programmer reached over ethernet, a serial port or USB, and
 * runs every command through run_exchange, which clears the reply buffer, picks the transport by
 * link kind, records whether the exchange failed and reports link loss or health. Replies land in
 * g_sap.reply with g_sap.reply_length, and the sap_reply_* readers decode them afterwards, so each
 * reply must be read before the next exchange overwrites it. Each open function closes the current
 * link first; ethernet counts as open only after the identification reply starts with kMaker.
 * SapCommandLayer adapts these functions to the SapLayer interface and is registered by init_sap
 * and unregistered by shutdown_sap. Longer commands bracket themselves with the single-slot
 * timeout save and restore.
 */
#include "link/transports/sap.h"

#include <algorithm>
#include <cstdio>

#include "engine/runtime/runtime.h"
#include "link/link_hooks.h"
#include "link/link_loss.h"
#include "link/transports/serial_channel.h"
#include "link/transports/channels.h"
#include "link/transports/udp.h"
#include "link/transports/usbkit.h"
#include "platform/clock.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace targetlink {
namespace {

// The only link state; init_sap and shutdown_sap replace it with a fresh SapState, which also
// resets timeouts and discovery_disabled.
SapState g_sap;

// Locked and unacknowledged answers each use up one of these attempts, take-over retries included.
constexpr int kEthernetAttempts = 5;
// The acknowledgement wait for send-only ethernet commands, used instead of g_sap.timeout_ms.
constexpr int kAckWaitMs = 250;
// sap_open_usb replaces any index outside 1..19 with 1.
constexpr int kUsbIndexMax = 19;
// After an FPGA update on USB: re-attach polls 100 ms apart.
constexpr const char* kMaker = "Velkor";
constexpr const char* kLockedQuestion = "This device is currently in use by another user, do you wish to "
                                        "obtain control of the unit and continue?";

// Zeroing byte 0 makes a reply that stores nothing read as a refusal in sap_reply_byte0.
void clear_reply() {
    g_sap.reply_length = 0;
    g_sap.reply[0] = 0;
}

// Bytes past SAP_REPLY_SIZE are dropped; only the first n buffer bytes are written.
void put_reply(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = std::min(bytes.size(), SAP_REPLY_SIZE);
    std::copy_n(bytes.begin(), n, g_sap.reply.begin());
    g_sap.reply_length = static_cast<std::uint32_t>(n);
}

// Appends big-endian: 0x12345678 gives 12 34 56 78.
void put32(std::vector<std::uint8_t>& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<std::uint8_t>(v >> shift));
}

// At least two digits: 5 gives "05", 123 gives "123".
std::string two(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u", v);
    return b;
}

std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// Whether a device another user holds may be taken over: chalbrook takes it at once, halbrook asks.
// Either way the status lines say so before the first take-over datagram leaves.
bool may_take_over() {
    // Only the halbrook program kind asks; any answer but yes refuses the take-over.
    if (shell::program_state.program_kind == shell::ProgramKind::halbrook &&
        shell::safe_message_dlg(kLockedQuestion, shell::mtConfirmation, shell::mbYesNo, 0) != shell::mrYes)
        return false;
    shell::writeln_status("Taking control of the device at " + shell::Trim(udp_get_remote_host()) +
                          " from another user.");
    return true;
}

// Up to five attempts of the UDP exchange (or send); a locked device is taken over once allowed.
bool ethernet_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, bool reply_wanted) {
    // take_over stays set once granted so later attempts keep claiming the device; acknowledged
    // remembers whether any attempt was acknowledged.
    bool take_over = false, acknowledged = false;
    std::vector<std::uint8_t> reply;
    for (int attempt = 0; attempt < kEthernetAttempts; ++attempt) {
        std::uint8_t status = UDP_ACKNOWLEDGED;
        const bool ok = reply_wanted
                            ? udp_exchange(stream, prefix, g_sap.timeout_ms, take_over, status, reply)
                            : udp_send_block(stream, prefix, kAckWaitMs, take_over, status);
        // status starts as UDP_ACKNOWLEDGED, so a call that leaves it unchanged counts as
        // acknowledged.
        acknowledged = acknowledged || status == UDP_ACKNOWLEDGED;
        // The first locked answer asks once; a refusal leaves the loop through the give-up path
        // below, and after a grant the next attempt runs with take_over set.
        if (status == UDP_DEVICE_LOCKED) {
            if (!take_over) {
                if (!may_take_over()) break;
                take_over = true;
            }
            continue;
        }
        // No acknowledgement: retry without storing a reply.
        if (status == UDP_NO_ACK) continue;
        // Any other status ends the attempts, and the reply is stored even when ok is false.
        if (reply_wanted) put_reply(reply);
        // Taken, but its reply did not come whole.
        if (!ok) note_link_loss(LinkLoss::reply_cut);
        return ok;
    }
    // All attempts used or take-over refused: reply_cut if the device acknowledged at least once,
    // otherwise no_answer.
    note_link_loss(acknowledged ? LinkLoss::reply_cut : LinkLoss::no_answer);
    // Gave up: the reply reads as three bytes, the first two 0.
    g_sap.reply.fill(0);
    // With length 3, read_uptime (needs 4 bytes) and sap_read_mac_text (needs 6) reject it, and
    // sap_reply_byte0 reads 0 as a refusal.
    g_sap.reply_length = 3;
    return false;
}

// The command as one kit packet (prefix, then the stream); the reply packet's payload is the whole reply.
bool usb_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, bool reply_wanted) {
    // Prefix 2 with stream {0x28, ...} becomes the packet 02 28 ....
    std::vector<std::uint8_t> packet;
    packet.reserve(stream.size() + 1);
    packet.push_back(prefix);
    packet.insert(packet.end(), stream.begin(), stream.end());
    if (!wdusb_send_packet(packet.data(), static_cast<std::uint32_t>(packet.size()))) {
        note_link_loss(LinkLoss::device_gone);
        return false;
    }
    // Send-only commands return after the send without waiting for a packet.
    if (!reply_wanted) return true;
    std::uint32_t n = 0;
    // The packet is received straight into the reply buffer; a negative timeout becomes 0.
    const bool ok = wdusb_receive_packet(g_sap.reply.data(), SAP_REPLY_SIZE, n,
                                         static_cast<std::uint32_t>(std::max(0, g_sap.timeout_ms)));
    g_sap.reply_length = ok ? n : 0;
    if (!ok) note_link_loss(LinkLoss::no_answer);
    return ok;
}

// The kit's class list of a command-layer class: 1 trace pods, 2 OpenSDA boards, any other programmers.
WdusbClass usb_class(int device_class) {
    // Family 1 maps to trace pods, 2 to OpenSDA, and every other value to standalone programmers.
    return device_class == 1   ? WdusbClass::trace_pod
           : device_class == 2 ? WdusbClass::opensda
                               : WdusbClass::standalone;
}

// SAP_NONE and any unknown link kind fail without sending anything.
bool exchange_per_link(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, bool reply_wanted) {
    switch (g_sap.link_kind) {
    case SAP_ETHERNET:
        return ethernet_exchange(stream, prefix, reply_wanted);
    case SAP_SERIAL: {
        const auto ms = static_cast<std::uint32_t>(std::max(0, g_sap.timeout_ms));
        // Send-only serial commands store no reply, so reply_length stays 0.
        if (!reply_wanted) return sap_serial_send(stream, prefix, ms);
        std::vector<std::uint8_t> reply;
        const bool ok = sap_serial_exchange(stream, prefix, reply, ms);
        // Whatever the serial exchange returned is kept, even when ok is false.
        put_reply(reply);
        return ok;
    }
    case SAP_USB:
        return usb_exchange(stream, prefix, reply_wanted);
    default:
        return false;
    }
}

bool run_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix, bool reply_wanted) {
    clear_reply();
    bool ok = false;
    try {
        // Ethernet needs no open link: the identification that opens it runs before the flag is set.
        if (g_sap.open || g_sap.link_kind == SAP_ETHERNET)
            ok = exchange_per_link(stream, prefix, reply_wanted);
    } catch (const shell::CommandException&) {
        // Command exceptions pass through so the running command unwinds; any other exception
        // becomes one status line and a failed exchange.
        throw;
    } catch (const std::exception& e) {
        shell::writeln_status(std::string("SapInterface Exception - ") + e.what());
        ok = false;
    }
    // Read by link_error and by read_text for command 47, which has no result code of its own.
    g_sap.last_exchange_failed = !ok;
    // Ethernet and USB report their own loss causes inside the exchange; here device_gone is added
    // only when no usable link existed.
    if (ok)
        note_link_good();
    else if (g_sap.link_kind == SAP_NONE || (!g_sap.open && g_sap.link_kind != SAP_ETHERNET))
        note_link_loss(LinkLoss::device_gone); // no link to send on at all
    return ok;
}

// Exchanges a command of prefix 1 that has no parameters.
bool simple(std::uint8_t command, std::uint8_t prefix = 1) {
    return sap_exchange({command}, prefix);
}

// On success the reply text is cut to max; on failure dest is emptied and SAP_NO_COMMUNICATION
// returned.
int read_text(std::uint8_t command, std::string& dest, std::size_t max) {
    if (simple(command)) {
        dest = cut(sap_reply_text(), max);
        return SAP_OK;
    }
    dest.clear();
    return SAP_NO_COMMUNICATION;
}

// Needs at least four reply bytes: a big-endian seconds count rendered by sap_duration_text;
// otherwise dest gets the placeholder.
int read_uptime(std::uint8_t command, std::string& dest, std::size_t max, const char* unknown) {
    if (simple(command) && g_sap.reply_length >= 4) {
        dest = cut(sap_duration_text(sap_reply_u32()), max);
        return SAP_OK;
    }
    dest = unknown;
    return SAP_NO_COMMUNICATION;
}

// The command layer as the port hub and the BDM layer see it.
class SapCommandLayer : public SapLayer {
    // k is 1-based within the family's list; an out-of-range k yields a default-constructed entry.
    static WdusbDevice usb_entry(int family, std::uint32_t k) {
        const std::vector<WdusbDevice> list = wdusb_class_list(usb_class(family));
        return k >= 1 && k <= list.size() ? list[k - 1] : WdusbDevice{};
    }

public:
    void start_discovery() override { sap_start_discovery(); }
    // Answers are limited both by the collected count and by the size of the device list.
    std::vector<DiscoveryAnswer> discovery_answers() override {
        std::vector<DiscoveryAnswer> out;
        const std::uint32_t n = sap_collect_discovery();
        for (std::uint32_t i = 0; i < n && i < udp_state().devices.size(); ++i) {
            const UdpDeviceRecord& r = udp_state().devices[i];
            out.push_back({r.ip, r.name, r.revision, r.kind});
        }
        return out;
    }
    std::uint32_t usb_device_count(int family) override { return sap_usb_device_count(family); }
    std::string usb_device_name(int family, std::uint32_t k) override { return usb_entry(family, k).name; }
    std::string usb_device_description(int family, std::uint32_t k) override {
        return usb_entry(family, k).description;
    }
    int open_serial(int com_port, int baud) override { return sap_open_serial(com_port, baud); }
    int open_udp(const std::string& ip) override { return sap_open_ethernet_default_port(ip); }
    // sap_open_usb takes the index first and the family second, hence the swapped order.
    int open_usb(int family, std::uint32_t k) override { return sap_open_usb(static_cast<int>(k), family); }
    void close() override { sap_close(); }
    int medium() override { return g_sap.link_kind; }
    // The caller's timeout applies to this exchange only, unless debug timeouts hold the long one;
    // the reply is copied out up to reply_length.
    bool exchange(const std::vector<std::uint8_t>& payload, std::uint8_t code, int timeout_ms,
                  std::vector<std::uint8_t>& reply) override {
        sap_save_timeout();
        if (!g_sap.debug_timeouts) sap_set_timeout(timeout_ms);
        const bool ok = sap_exchange(payload, code);
        sap_restore_timeout();
        reply.assign(g_sap.reply.begin(), g_sap.reply.begin() + g_sap.reply_length);
        return ok;
    }
    bool identify_device() override { return sap_identify_device() == SAP_OK; }
    std::uint32_t read_hardware_kind() override {
        UdpDeviceRecord r;
        sap_read_version_info(r);
        return r.kind;
    }
    // A negative max_length becomes 0, which gives empty text; command numbers without a case
    // fail.
    bool read_text(int command, int max_length, std::string& text) override {
        const std::size_t max = static_cast<std::size_t>(std::max(0, max_length));
        switch (command) {
        case 11:
            return sap_read_identification(text, max) == SAP_OK;
        case 29:
            return sap_command_29_read_text(text, max) == SAP_OK;
        case 31:
            return sap_command_31_read_text(text, max) == SAP_OK;
        case 36:
            return sap_command_36_read_text(text, max) == SAP_OK;
        case 47:
            sap_command_47_read_text(text);
            text = cut(text, max);
            return !g_sap.last_exchange_failed;
        default:
            return false;
        }
    }
    void reset_device(int ms) override { sap_reset_device(ms); }
    // With debug timeouts on, the long timeout is kept.
    void set_command_timeout(int ms) override {
        if (!g_sap.debug_timeouts) sap_set_timeout(ms);
    }
    int link_error() override { return g_sap.last_exchange_failed ? 1 : 0; }
};

// Registered with set_sap_layer by init_sap.
SapCommandLayer g_layer;

} // namespace

SapState& sap_state() {
    return g_sap;
}

// result_texts indices match the result codes 10 to 17; codes 0 to 9 have empty text.
void init_sap() {
    g_sap = SapState{};
    g_sap.result_texts[10] = "Failed to establish communication.";
    g_sap.result_texts[11] = "The IP number specified was not found on the network.";
    g_sap.result_texts[12] = "The device is locked by another user.";
    g_sap.result_texts[13] = "Device has not been opened.";
    g_sap.result_texts[14] = "Another connection is already open.";
    g_sap.result_texts[15] = "There are no open devices.";
    g_sap.result_texts[16] = "Serial device is not present.";
    g_sap.result_texts[17] = "USB device is not present.";
    set_sap_layer(&g_layer);
}

void shutdown_sap() {
    sap_close();
    // The layer is unregistered only if it is still the registered one.
    if (sap_layer() == &g_layer) set_sap_layer(nullptr);
    g_sap = SapState{};
}

void sap_set_debug_timeouts(bool on) {
    g_sap.debug_timeouts = on;
    // Setting the saved value too keeps a later sap_restore_timeout from bringing back the other
    // mode's value.
    g_sap.timeout_ms = g_sap.saved_timeout_ms = on ? SAP_DEBUG_TIMEOUT_MS : SAP_DEFAULT_TIMEOUT_MS;
}

const std::string& sap_result_text(int code) {
    static const std::string none;
    // Out-of-range codes return a static empty string, so the reference stays valid.
    return code >= 0 && code < static_cast<int>(g_sap.result_texts.size()) ? g_sap.result_texts[code] : none;
}

bool sap_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix) {
    return run_exchange(stream, prefix, true);
}

bool sap_send(const std::vector<std::uint8_t>& stream, std::uint8_t prefix) {
    return run_exchange(stream, prefix, false);
}

std::uint8_t sap_reply_byte0() {
    return g_sap.reply[0];
}

// Big-endian at the offset: bytes 00 00 01 2C give 300; a read past the buffer end gives 0.
std::uint32_t sap_reply_u32(std::uint32_t at) {
    if (at + 4 > SAP_REPLY_SIZE) return 0;
    return (std::uint32_t{g_sap.reply[at]} << 24) | (std::uint32_t{g_sap.reply[at + 1]} << 16) |
           (std::uint32_t{g_sap.reply[at + 2]} << 8) | g_sap.reply[at + 3];
}

std::string sap_reply_text() {
    // Clamps the stored length itself, so later reply_length checks also see at most 255.
    if (g_sap.reply_length > 255) g_sap.reply_length = 255;
    return std::string(g_sap.reply.begin(), g_sap.reply.begin() + g_sap.reply_length);
}

int sap_get_timeout() {
    return g_sap.timeout_ms;
}
void sap_set_timeout(int ms) {
    g_sap.timeout_ms = ms;
}
// One slot only: a second save before the restore overwrites the first.
void sap_save_timeout() {
    g_sap.saved_timeout_ms = g_sap.timeout_ms;
}
void sap_restore_timeout() {
    g_sap.timeout_ms = g_sap.saved_timeout_ms;
}

int sap_open_usb(int index, int device_class) {
    // Closing first means a failed open leaves no link, with kind SAP_NONE.
    sap_close();
    if (index < 1 || index > kUsbIndexMax) index = 1;
    const std::vector<WdusbDevice> list = wdusb_class_list(usb_class(device_class));
    // An index beyond the family's list, or a failed open, gives SAP_NO_USB.
    if (static_cast<std::size_t>(index) > list.size() || !wdusb_open_device(list[index - 1].name))
        return SAP_NO_USB;
    // Kept so sap_reset_device can reopen the same device.
    g_sap.usb_name = list[index - 1].name;
    g_sap.link_kind = SAP_USB;
    g_sap.open = true;
    return SAP_OK;
}

int sap_open_serial(int com_port, int baud) {
    sap_close();
    if (sap_serial_open(com_port, baud) != SAP_OK) return SAP_NO_SERIAL;
    g_sap.link_kind = SAP_SERIAL;
    g_sap.open = true;
    return SAP_OK;
}

int sap_open_serial_default(int com_port) {
    // 115200 baud.
    return sap_open_serial(com_port, 115200);
}

int sap_open_ethernet(const std::string& ip, std::uint32_t remote_port) {
    sap_close();
    // A blank address fails before any UDP setting changes.
    if (shell::Trim(ip).empty()) return SAP_IP_NOT_FOUND;
    udp_set_remote_host(shell::Trim(ip));
    udp_set_remote_port(remote_port);
    // Set before identifying, because run_exchange lets ethernet exchange while the link is not
    // open.
    g_sap.link_kind = SAP_ETHERNET;
    if (sap_identify_device() == SAP_OK) {
        g_sap.open = true;
        return SAP_OK;
    }
    g_sap.open = false;
    // A failed identification leaves no link, even though host and port keep the new values.
    g_sap.link_kind = SAP_NONE;
    return SAP_IP_NOT_FOUND;
}

int sap_open_ethernet_default_port(const std::string& ip) {
    // Uses whatever remote port was last set, including the broadcast port left by
    // sap_start_discovery.
    return sap_open_ethernet(ip, udp_get_remote_port());
}

void sap_close() {
    try {
        // Only serial and USB hold something to close; ethernet only has its state reset.
        if (g_sap.open && g_sap.link_kind == SAP_SERIAL) sap_serial_close();
        if (g_sap.open && g_sap.link_kind == SAP_USB) wdusb_close_device();
    } catch (const shell::CommandException&) {
        throw;
    } catch (const std::exception& e) {
        shell::writeln_status(std::string("SAP Port Close Exception - ") + e.what());
    }
    // Reset even after a close exception that was reported.
    g_sap.link_kind = SAP_NONE;
    g_sap.open = false;
}

int sap_identify_device() {
    std::string text;
    sap_read_identification(text, 255);
    // Any other text, including the empty text of a failed exchange, gives SAP_NO_SERIAL whatever
    // the link kind.
    return text.rfind(kMaker, 0) == 0 ? SAP_OK : SAP_NO_SERIAL;
}

std::uint32_t sap_usb_device_count(int device_class) {
    return static_cast<std::uint32_t>(wdusb_class_list(usb_class(device_class)).size());
}

void sap_start_discovery() {
    // Once disabled, discovery stays off until the state is reset.
    if (g_sap.discovery_disabled) return;
    g_sap.found_count = 0;
    if (!udp_usable()) {
        shell::writeln_status("Ethernet functionality not active - " + udp_state().error_text + ".");
        g_sap.discovery_disabled = true;
        return;
    }
    // The list is cleared so collection counts only answers to this broadcast.
    udp_state().devices.clear();
    udp_set_remote_host(udp_state().broadcast_host);
    udp_set_remote_port(udp_state().broadcast_port);
    // Broadcasts command 0x20 with prefix 1, the same command sap_read_version_info sends.
    udp_broadcast({0x20}, 1);
}

std::uint32_t sap_collect_discovery() {
    if (g_sap.discovery_disabled) return 0;
    if (!udp_usable()) {
        shell::writeln_status("Ethernet functionality not active - " + udp_state().error_text + ".");
        g_sap.discovery_disabled = true;
        return 0;
    }
    udp_collect_replies(50);
    g_sap.found_count = udp_device_count();
    auto& d = udp_state().devices;
    std::stable_sort(d.begin(), d.end(), [](const UdpDeviceRecord& a, const UdpDeviceRecord& b) {
        return shell::Trim(a.ip) < shell::Trim(b.ip);
    });
    return g_sap.found_count;
}

int sap_read_identification(std::string& dest, std::size_t max) {
    return read_text(0x0B, dest, max);
}
int sap_command_29_read_text(std::string& dest, std::size_t max) {
    return read_text(0x1D, dest, max);
}
int sap_command_31_read_text(std::string& dest, std::size_t max) {
    return read_text(0x1F, dest, max);
}
int sap_command_36_read_text(std::string& dest, std::size_t max) {
    return read_text(0x24, dest, max);
}

// No result code; success shows only in g_sap.last_exchange_failed.
void sap_command_47_read_text(std::string& dest) {
    simple(0x2F);
    dest = sap_reply_text();
}

void sap_read_mac_text(std::string& dest) {
    dest.clear();
    // Needs six reply bytes; the output looks like "00:1A:2B:3C:4D:5E".
    if (!simple(0x0A) || g_sap.reply_length < 6) return;
    char b[4];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(b, sizeof b, "%02X", g_sap.reply[static_cast<std::size_t>(i)]);
        dest += (i ? ":" : "") + std::string(b);
    }
}

// The two uptime readers differ only in command byte and placeholder.
int sap_read_uptime_16(std::string& dest, std::size_t max) {
    return read_uptime(0x10, dest, max, "--h--m");
}
int sap_read_uptime_17(std::string& dest, std::size_t max) {
    return read_uptime(0x11, dest, max, "--h:--m");
}

void sap_read_user_text(std::string& dest, std::size_t max) {
    // A failed exchange yields "none".
    dest = simple(0x1E) ? cut(sap_reply_text(), max) : "none";
}

void sap_read_version_info(UdpDeviceRecord& record) {
    // The record is left untouched when the exchange fails.
    if (simple(0x20)) udp_parse_device_info(sap_reply_text(), record, true);
}

void sap_command_60(std::uint8_t kind) {
    sap_exchange({0x3C, kind, 0x01}, 1);
}
void sap_command_60_announce_update(std::uint8_t kind) {
    sap_command_60(kind);
}
void sap_command_61_end_update() {
    sap_exchange({0x3D}, 1);
}

// The exchange result is ignored; the reply's first byte decides.
bool sap_unlock_region(std::uint8_t region) {
    sap_exchange({0x30, region}, 1);
    return sap_reply_byte0() != 0;
}
bool sap_erase_block(std::uint8_t region) {
    return sap_unlock_region(region);
}

bool sap_command_5_with_index(std::uint8_t index) {
    sap_save_timeout();
    // Raised to at least 30 s for the erase, using the single save slot.
    sap_set_timeout(std::max(g_sap.timeout_ms, SAP_ERASE_TIMEOUT_MS));
    sap_exchange({0x05, index}, 2);
    sap_restore_timeout();
    return sap_reply_byte0() != 0;
}

bool sap_program_block(std::uint32_t address, std::uint16_t length, const std::uint8_t* data) {
    // A zero length returns false without sending.
    bool accepted = length > 0;
    for (std::uint32_t done = 0; done < length;) {
        // Pieces of at most 228 bytes: length 500 sends 228, 228 and 44 bytes at address, +228 and
        // +456.
        const std::uint32_t n = std::min<std::uint32_t>(SAP_PROGRAM_PIECE, length - done);
        std::vector<std::uint8_t> s = {0x07};
        put32(s, address + done);
        // Piece length as two big-endian bytes.
        s.push_back(static_cast<std::uint8_t>(n >> 8));
        s.push_back(static_cast<std::uint8_t>(n));
        s.insert(s.end(), data + done, data + done + n);
        sap_exchange(s, 2);
        accepted = sap_reply_byte0() != 0;
        // Stops at the first refused piece; the pieces before it have already been sent.
        if (!accepted) return false;
        done += n;
    }
    return accepted;
}

bool sap_check_success() {
    // Looks for "SUCCESSFULLY" in any letter case in the reply to command 0x20 with prefix 2.
    simple(0x20, 2);
    return shell::UpCaseStr(sap_reply_text()).find("SUCCESSFULLY") != std::string::npos;
}

bool sap_command_31_with_param(std::uint8_t p) {
    // Cleared before the command so the wait below sees only the attach that follows this restart.
    wdusb_clear_attach_done();
    sap_exchange({0x1F, p}, 2);
    // The device restarts meanwhile; on USB it is back once the kit has attached it again.
    if (g_sap.link_kind == SAP_USB) {
        wdusb_wait_for_attach();
        // Pauses are in microseconds: 1 s after the USB re-attach, 12 s on other links.
        engine::pause_or_stop(1'000'000);
    } else {
        engine::pause_or_stop(12'000'000);
    }
    return sap_check_success();
}

std::uint32_t sap_read_crc(std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> s = {0x28};
    put32(s, address);
    put32(s, length);
    sap_exchange(s, 2);
    // CRC from reply bytes 0 to 3, big-endian.
    return sap_reply_u32();
}

void sap_command_41_read_two_longs(std::uint32_t& first, std::uint32_t& second) {
    simple(0x29, 2);
    // second comes from bytes 0 to 3 and first from bytes 4 to 7.
    second = sap_reply_u32(0);
    first = sap_reply_u32(4);
}

int sap_reset_device(int wait_ms) {
    // With no open link, OK is returned and nothing is sent.
    if (!g_sap.open) return SAP_OK;
    wdusb_clear_attach_done();
    link_trace("RESETDEVICE Called");
    // Send-only: the restarting device is not expected to reply.
    sap_send({0x03}, 2);
    if (g_sap.link_kind == SAP_SERIAL) sap_serial_reset_pulse();
    // A negative wait becomes 0; ms times 1000 gives microseconds.
    engine::pause_or_stop(static_cast<std::uint64_t>(std::max(0, wait_ms)) * 1000);
    switch (g_sap.link_kind) {
    case SAP_ETHERNET:
        // Up to ten identification reads, 50 ms apart after the first.
        for (int i = 0; i < 10; ++i) {
            if (i) engine::pause_or_stop(50'000);
            std::string text;
            sap_read_identification(text, 255);
            if (text.rfind(kMaker, 0) == 0) return SAP_OK;
        }
        return SAP_NOT_OPENED;
    case SAP_USB:
        // If the kit has re-attached the device, it is ready; otherwise it is reopened by the
        // saved name.
        if (wdusb_attach_done()) return SAP_OK;
        return wdusb_open_device(g_sap.usb_name) ? SAP_OK : SAP_NOT_OPENED;
    default:
        // Serial and other links report OK without checking the device.
        return SAP_OK;
    }
}

std::string sap_duration_text(std::uint32_t s) {
    // 3725 s gives "01h02m"; 200000 s gives d=2, h=7, so "02d07h"; 700000 s gives d=8, so
    // "01w01d".
    const std::uint32_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
    if (d >= 8) return two(d / 7) + "w" + two(d % 7) + "d";
    if (d >= 1) return two(d) + "d" + two(h) + "h";
    return two(h) + "h" + two(m) + "m";
}

} // namespace targetlink
