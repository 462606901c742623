/*
 * Installs the command layer of the stand-alone programmers and builds on it: a command channel
 * that collects a command stream and sends it as one exchange, the steps that identify such a pod
 * and read its firmware version, and the driver rows for COM, ethernet and USB programmers, trace
 * pods and OpenSDA boards. Every row reaches the layer through one shared slot, so set_sap_layer
 * must run first; until then enumerations list nothing and opens fail. An opened SapChannel takes
 * bytes through put, sends them in execute, keeps the acknowledged reply and hands it out in order
 * through the reply functions. HS_ERROR in the BDM state carries success between these steps, with
 * 0 meaning the last one failed.
 */
#include "link/transports/channels.h"

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_loss.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "shell/strings.h"
#include "link/transports/command_channel.h"
#include "link/transports/port_families.h"
#include "link/transports/sap.h"
#include "link/transports/serial_channel.h"
#include "link/transports/udp.h"
#include "link/transports/pod_kinds.h"

#include <algorithm>
#include <array>
#include <vector>

namespace targetlink {
namespace {
// The one slot is null until set_sap_layer fills it, and every use in this file checks it first.
struct ChannelSlots {
    SapLayer* sap = nullptr;
};
ChannelSlots g_slots;
} // namespace

// Stores the pointer only and never deletes it; passing null makes every open and device count
// below fail or report none.
void set_sap_layer(SapLayer* layer) {
    g_slots.sap = layer;
}
SapLayer* sap_layer() {
    return g_slots.sap;
}

// ---- the stand-alone programmers' command: a prefix code, the command stream, one exchange; the
// acknowledge ends the reply ----

namespace {

// Room for the largest command: 07 04 address + a 1040-byte chunk, with margin.
constexpr std::size_t SAP_BUFFER_SIZE = 4096;

// command_ and reply_ both count from 1: byte 0 of the command is never sent, and reply_index_ 1
// names the first reply byte.
class SapChannel : public CommandChannel {
public:
    // A full buffer drops the whole command and clears HS_ERROR, so a command longer than 4095
    // bytes is never sent in part.
    void put(std::uint8_t b) override {
        if (command_count_ >= command_.size()) {
            command_count_ = 1;
            bdm_state().HS_ERROR = 0;
            return;
        }
        command_[command_count_] = b;
        ++command_count_;
    }

    void drop_command() override { command_count_ = 1; }

    // The last byte goes in through bdm_put_byte, and if HS_ERROR is 0 after that, nothing is
    // sent. Otherwise bytes 1 up to command_count_ are sent with 225 ms added to the timeout. The
    // reply counts only when it ends in POD_ACK. That byte is stripped, HS_ERROR becomes 0xFFFF
    // and reading starts again at byte 1. Once an exchange has been attempted, the command buffer
    // is emptied on success and on failure alike.
    void execute(std::uint8_t last, int timeout_ms) override {
        BdmState& s = bdm_state();
        bdm_put_byte(last);
        if (s.HS_ERROR == 0) return;
        ++s.exchange_count;
        std::vector<std::uint8_t> payload(command_.begin() + 1, command_.begin() + command_count_);
        std::vector<std::uint8_t> reply;
        const bool ok =
            g_slots.sap && g_slots.sap->exchange(payload, s.sap_pod_command_code, timeout_ms + 225, reply);
        command_count_ = 1;
        reply_.clear();
        if (ok && !reply.empty() && reply.back() == POD_ACK) {
            s.HS_ERROR = 0xFFFF;
            reply_index_ = 1;
            reply.pop_back();
            reply_ = std::move(reply);
        } else {
            // The layer noted what a failed exchange lost; a reply without its acknowledge was cut.
            if (ok) note_link_loss(LinkLoss::reply_cut);
            s.HS_ERROR = 0;
        }
    }

    // Over ethernet a command waits longer.
    int command_timeout_ms() const override {
        // Medium 0 gets the slow timeout; any other medium, or no layer, gets the normal one.
        return g_slots.sap && g_slots.sap->medium() == 0 ? EXEC_SLOW_TIMEOUT_MS : EXEC_TIMEOUT_MS;
    }

    // reply_index_ past the size means nothing is left to read: a 2-byte reply serves indices 1
    // and 2, and a third read notes a cut reply and clears HS_ERROR.
    void reply_byte() override {
        BdmState& s = bdm_state();
        if (reply_.size() < reply_index_) {
            note_link_loss(LinkLoss::reply_cut);
            s.HS_ERROR = 0;
            return;
        }
        s.bdm_result = reply_[reply_index_ - 1];
        ++reply_index_;
    }

    // The first byte is the high one, so bytes 0x12 and 0x34 give 0x1234; when only one byte is
    // left, bdm_result holds that byte alone and the reply counts as cut.
    void reply_word() override {
        BdmState& s = bdm_state();
        if (reply_.size() < reply_index_) {
            note_link_loss(LinkLoss::reply_cut);
            s.HS_ERROR = 0;
            return;
        }
        const std::uint32_t first = reply_[reply_index_ - 1];
        ++reply_index_;
        if (reply_index_ > reply_.size()) {
            s.bdm_result = first;
            note_link_loss(LinkLoss::reply_cut);
            s.HS_ERROR = 0;
            return;
        }
        s.bdm_result = (first * 256u) | reply_[reply_index_ - 1];
        ++reply_index_;
    }

    // Counts the bytes after the next one to be read: a fresh 3-byte reply (index 1) gives 2, and
    // an exhausted one gives 0.
    std::uint16_t reply_available() override {
        const std::size_t len = reply_.size();
        if (len >= reply_index_) return static_cast<std::uint16_t>(len - reply_index_);
        return 0;
    }

    // The record is the whole reply, read as a short string (the available count is one short).
    std::string reply_record(std::size_t max) override {
        std::string reply;
        // Only after a successful exchange and with the index inside the reply. The copy starts at
        // the next unread byte, takes at most max bytes and moves the index past them.
        if (bdm_state().HS_ERROR != 0 && reply_index_ >= 1 && reply_.size() >= reply_index_) {
            const auto from = reply_.begin() + (reply_index_ - 1);
            const std::size_t n = std::min<std::size_t>(max, static_cast<std::size_t>(reply_.end() - from));
            reply.assign(from, from + static_cast<std::ptrdiff_t>(n));
            reply_index_ = static_cast<std::uint16_t>(reply_index_ + n);
        }
        return reply;
    }

    // Without a layer the error is -1.
    int link_error() override { return g_slots.sap ? g_slots.sap->link_error() : -1; }

    // Firmware 6 with a minor revision above 25 writes every block itself; the older one follows the pod rules.
    bool writes_any_block() const override {
        const BdmState& s = bdm_state();
        return s.pod_firmware_major == 6 && s.pod_firmware_minor > 0x19;
    }
    bool blocks_while_running() const override { return true; }

private:
    // The command under construction: byte 0 unused, the stream from byte 1 on.
    std::array<std::uint8_t, SAP_BUFFER_SIZE> command_{};
    // The next free position in command_, so 1 means an empty command.
    std::uint16_t command_count_ = 1;
    // The reply of the last exchange, the acknowledge removed, and the next byte to read (from 1).
    std::vector<std::uint8_t> reply_;
    std::uint16_t reply_index_ = 1;
};

} // namespace

// One static channel, returned before any open; all six rows below share it.
Channel& unopened_sap_channel() {
    static SapChannel none;
    return none;
}

// ---- the stand-alone programmers' identification steps, which their pod traits name ----

namespace {
void init_sap_link();
} // namespace

bool parse_sap_version_text(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    // The major number up to the ".", then the minor number in the digits of the two characters after
    // it ("9.9" is 9.09); what follows is not part of the version.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t dot = text.find('.');
    // The dot must sit at position 1 to 3, so the major number has one to three digits, and at
    // most two minor digits are read. "10.25abc" gives 10 and 25, "6.123" gives 6 and 12, and "6."
    // and "999.1" fail. On failure major and minor are left untouched.
    if (dot == 0 || dot == std::string::npos || dot > 3) return false;
    std::uint32_t ma = 0, mi = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (!digit(text[i])) return false;
        ma = ma * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    std::size_t at = dot + 1;
    for (; at < text.size() && at <= dot + 2 && digit(text[at]); ++at)
        mi = mi * 10 + static_cast<std::uint32_t>(text[at] - '0');
    if (at == dot + 1 || ma > 255) return false;
    major = static_cast<std::uint8_t>(ma);
    minor = static_cast<std::uint8_t>(mi);
    return true;
}

namespace {
// A version read that failed, or whose text reads as no version (a reply cut on the way), is read
// again this many times in all.
constexpr int kVersionReads = 3;
} // namespace

// Up to three attempts; each must both read the text and parse it. Without a layer no attempt is
// made and the failure path runs at once. There the text is cleared while major and minor keep
// whatever they held.
bool read_sap_version(std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    SapLayer* s = sap_layer();
    for (int read = 0; s && read < kVersionReads; ++read)
        if (s->read_text(29, 10, text) && parse_sap_version_text(text, major, minor)) return true;
    // Taken as 0.00 it would have every image look newer and the device downgraded: the link is lost.
    note_link_loss(LinkLoss::reply_cut);
    bdm_state().HS_ERROR = 0;
    text.clear();
    return false;
}

// Starts from 0, 0 and "0.00", and reads only while HS_ERROR shows the link up. On success the
// text is the major number followed by two minor digits with no dot, so 6 and 26 give "626" and 6
// and 5 give "605".
void read_sap_firmware_version() {
    BdmState& b = bdm_state();
    b.pod_firmware_major = b.pod_firmware_minor = 0;
    b.pod_version_text = "0.00";
    std::string text;
    if (b.HS_ERROR != 0 && read_sap_version(text, b.pod_firmware_major, b.pod_firmware_minor))
        b.pod_version_text = std::to_string(b.pod_firmware_major) +
                             std::to_string(b.pod_firmware_minor / 10) +
                             std::to_string(b.pod_firmware_minor % 10);
}

// True only for hardware kinds 13 and 14, the two kinds the region image table lists; false
// without a layer.
bool stand_alone_bootloader_mode() {
    SapLayer* s = sap_layer();
    if (!s) return false;
    const std::uint32_t kind = s->read_hardware_kind();
    return kind == 13 || kind == 14;
}

// Majors 6 to 9 get the first name, any other major the second.
const char* stand_alone_pod_name(unsigned major) {
    return (major >= 6 && major <= 9) ? "VORTAN " : "Velkor Interface ";
}

namespace {
// Sets a 5000 ms command timeout. On medium 2 it resets the device when identification fails. It
// then repeats the POD_CMD exchange until bdm_check_link succeeds, with no limit on the number of
// tries, and only then reads the firmware version.
void init_sap_link() {
    SapLayer* s = sap_layer();
    if (s) s->set_command_timeout(5000);
    if (s && s->medium() == 2 && !s->identify_device()) s->reset_device(5500);
    do {
        bdm_put_byte(POD_CMD);
        bdm_send_and_execute_slow(0x30);
    } while (!bdm_check_link());
    read_sap_firmware_version();
}
} // namespace

// A missing layer or a failed identification clears HS_ERROR before the link setup. The version is
// read once inside init_sap_link and again at the end, so the second read decides the final
// values.
void identify_stand_alone() {
    BdmState& b = bdm_state();
    SapLayer* s = sap_layer();
    if (!s || !s->identify_device()) b.HS_ERROR = 0;
    b.pod_bootloader_mode = detect_bootloader_mode();
    init_sap_link();
    read_sap_firmware_version();
}

// ---- driver rows of the families whose transports come later ----
// Each reaches its family through the interface installed above; with none installed it lists no
// device and every open fails. The port numbering needs their ranges already.

namespace {

// The stand-alone programmers' command layer: COM ports, ethernet and USB devices.
std::uint32_t com_enumerate() {
    // 19 is the number of ports from 41 to 59, the range of the COM row.
    return 19; // the COM ports are always there
}
// Opens port k at 115200 baud; a return of 0 counts as success.
bool com_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_serial(static_cast<int>(k), 115200) == 0;
}
// The template argument picks which PortHubState list, programmers or trace pods, supplies entry k
// and its IP address for the UDP open.
template <std::vector<EthernetDeviceEntry> PortHubState::*List> bool ethernet_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_udp(ethernet_port_ip(ethernet_port(List, k))) == 0;
}
void close_layer() {
    if (g_slots.sap) g_slots.sap->close();
}
// Family 0 serves the USB programmers, 1 the USB trace pods and 2 the OpenSDA boards, as the rows
// below pass them.
template <int Family> std::uint32_t sap_usb_enumerate() {
    return g_slots.sap ? g_slots.sap->usb_device_count(Family) : 0;
}
// Field 1 asks for the device name; any other field asks for the description.
template <int Family> std::string sap_usb_text(std::uint32_t k, int field) {
    if (!g_slots.sap) return {};
    return field == 1 ? g_slots.sap->usb_device_name(Family, k)
                      : g_slots.sap->usb_device_description(Family, k);
}
template <int Family> bool sap_usb_open(std::uint32_t k) {
    return g_slots.sap && g_slots.sap->open_usb(Family, k) == 0;
}
// Used for both switches_power and powers_at_connect, so these pods always switch power and always
// power at connect.
bool always() {
    return true;
}
constexpr const char* kStandAlonePatterns[] = {"vortanproens.???"};
// Ignores its flag and always offers the single pattern.
std::string stand_alone_firmware_pattern(bool&) {
    return kStandAlonePatterns[0];
}

// The clock base that all six rows share.
constexpr std::uint32_t kClock = 100'000'000;

// The region images by hardware kind: 13 the FX programmer, 14 the LC programmer.
constexpr RegionImage kStandAloneRegionImages[] = {
    {2, 13, "VortanFXunivBootPens.????"}, {3, 13, "VortanFXunivBootSens.????"},
    {4, 13, "VortanFXunivappens.????"},   {5, 13, "VortanFXunivappens.????"},
    {6, 13, "VortanFXunivappens.????"},   {2, 14, "VortanLCunivBootPens.????"},
    {3, 14, "VortanLCunivBootSens.????"}, {4, 14, "VortanLCunivappens.????"},
    {5, 14, "VortanLCunivappens.????"},   {6, 14, "VortanLCunivappens.????"},
};

// Pod families: stand-alone programmers.
constexpr PodTraits kStandAlone = {
    .identify = &identify_stand_alone,
    .bootloader_mode = &stand_alone_bootloader_mode,
    .name = &stand_alone_pod_name,
    .firmware = {.updater = FirmwareUpdater::stand_alone,
                 .firmware_pattern = &stand_alone_firmware_pattern,
                 .firmware_patterns = kStandAlonePatterns,
                 .image_pattern_b = "vortanproens.???",
                 .image_pattern_c = "vortanproen2.???",
                 .kernel_stem = "prokernelen2",
                 .region_bootloader = true,
                 .region_images = kStandAloneRegionImages,
                 .picture = UpdatePicture::stand_alone,
                 .by_hardware_kind = true},
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .sync_count_as_is = true,
    .switches_power = &always,
    .powers_at_connect = &always,
    .delay_on_new_supply = true,
    .power_up_delay = &ConnectionSettings::VortanPro_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::VortanPro_PowerDownDelay,
};

// The trace pods and the OpenSDA boards on the same command layer: the stand-alone programmers'
// traits with a picture of their own and none of the programmers' rules by hardware kind.
constexpr PodTraits stand_alone_relative(UpdatePicture picture) {
    // Copies the programmers' traits at compile time and changes only the update picture and the
    // by-hardware-kind rule.
    PodTraits t = kStandAlone;
    t.firmware.picture = picture;
    t.firmware.by_hardware_kind = false;
    return t;
}
constexpr PodTraits kTracePod = stand_alone_relative(UpdatePicture::none);
constexpr PodTraits kOpenSda = stand_alone_relative(UpdatePicture::osbdm_board);

} // namespace

// The command layer over its three media.
constexpr shell::ModuleEntry kSapModules[] = {
    {"serial", &init_serial_channel, &shutdown_serial_channel},
    {"udp", &init_udp, &shutdown_udp},
    {"sap", &init_sap, &shutdown_sap},
};

// Only the COM row names its interfaces with the programmer list; the ethernet and USB programmer
// rows set no names.
constexpr const char* kProgrammerNames[] = {"VORTANPRO", "VORTANMAX", "VORTAN"};
constexpr const char* kTracePodNames[] = {"SPIRLET"};
constexpr const char* kOpenSdaNames[] = {"OPENSDA"};

// Declared extern first because a const object at namespace scope otherwise has internal linkage,
// and other files could not reach these rows.
extern const PodDriver COM_DRIVER, ETHERNET_PROGRAMMER_DRIVER, USB_PROGRAMMER_DRIVER, ETHERNET_TRACE_DRIVER,
    USB_TRACE_DRIVER, OPENSDA_DRIVER;
// Ports 41 to 59; the only row here whose devices are always counted as present, through
// com_enumerate.
const PodDriver COM_DRIVER = {
    .name = "COM",
    .first_port = 41,
    .last_port = 59,
    .interface_type = IFACE_SAP,
    .access_mode = 3,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .interface_names = kProgrammerNames,
    .enumerate = &com_enumerate,
    .open = &open_channel_as<SapChannel, &com_open>,
    .close = &close_layer,
    .traits = &kStandAlone,
    .port_names = &com_port_names,
    .port_description = &com_port_description,
    .port_address_text = &com_port_address_text,
    .interface_selection = 2,
    .listed_ports = 4,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .interface_text = "Vortan - Serial Port",
    .offers_relay = true,
    .offers_supply_voltage = true,
    .keeps_power_delays = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};
// Ports 61 to 99; the device is picked from the programmer ethernet list, and no enumerate is set.
const PodDriver ETHERNET_PROGRAMMER_DRIVER = {
    .name = "Ethernet programmer",
    .first_port = 61,
    .last_port = 99,
    .interface_type = IFACE_SAP,
    .access_mode = 4,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=VORTAN",
    .open = &open_channel_as<SapChannel, &ethernet_open<&PortHubState::ethernet_programmer_list>>,
    .close = &close_layer,
    .traits = &kStandAlone,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_programmer_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_programmer_list,
    .interface_selection = 3,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .interface_text = "Vortan - Ethernet Port",
    .offers_relay = true,
    .offers_supply_voltage = true,
    .keeps_power_delays = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};
// Ports 101 to 119, USB family 0, with open devices marked in the list.
const PodDriver USB_PROGRAMMER_DRIVER = {
    .name = "USB programmer",
    .first_port = 101,
    .last_port = 119,
    .interface_type = IFACE_SAP,
    .access_mode = 5,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=VORTAN",
    .devices_text = "USB programmers",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<0>,
    .device_text = &sap_usb_text<0>,
    .open = &open_channel_as<SapChannel, &sap_usb_open<0>>,
    .close = &close_layer,
    .traits = &kStandAlone,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_programmer_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 4,
    .frequency_entry = &fixed_frequency_entry<FREQ_VORTAN>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .interface_text = "Vortan - USB Port",
    .usb = true,
    .offers_relay = true,
    .offers_supply_voltage = true,
    .keeps_power_delays = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};
// Ports 121 to 159, family 1 and the trace ethernet list. Unlike the programmer rows, it does not
// keep the power delays and sets no interface text.
const PodDriver ETHERNET_TRACE_DRIVER = {
    .name = "Ethernet trace pod",
    .first_port = 121,
    .last_port = 159,
    .interface_type = IFACE_SAP,
    .family = 1,
    .access_mode = 4,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=SPIRLET",
    .interface_names = kTracePodNames,
    .open = &open_channel_as<SapChannel, &ethernet_open<&PortHubState::ethernet_trace_list>>,
    .close = &close_layer,
    .traits = &kTracePod,
    .port_names = &ethernet_port_names,
    .port_description = &ethernet_trace_description,
    .port_address_text = &ethernet_port_address_text,
    .ethernet_list = &PortHubState::ethernet_trace_list,
    .interface_selection = 91,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .offers_relay = true,
    .offers_supply_voltage = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};
// Ports 161 to 179, USB family 1, with the trace pod traits.
const PodDriver USB_TRACE_DRIVER = {
    .name = "USB trace pod",
    .first_port = 161,
    .last_port = 179,
    .interface_type = IFACE_SAP,
    .family = 1,
    .access_mode = 5,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=SPIRLET",
    .devices_text = "USB trace pods",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<1>,
    .device_text = &sap_usb_text<1>,
    .open = &open_channel_as<SapChannel, &sap_usb_open<1>>,
    .close = &close_layer,
    .traits = &kTracePod,
    .port_names = &sap_usb_port_names,
    .port_description = &usb_trace_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 90,
    .frequency_entry = &fixed_frequency_entry<FREQ_SPIRLET>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .usb = true,
    .offers_relay = true,
    .offers_supply_voltage = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};
// Ports 181 to 189, USB family 2. This is the only row here that offers neither the relay nor the
// supply voltage.
const PodDriver OPENSDA_DRIVER = {
    .name = "OpenSDA",
    .first_port = 181,
    .last_port = 189,
    .interface_type = IFACE_SAP,
    .family = 2,
    .access_mode = 5,
    .unopened = &unopened_sap_channel,
    .clock_base = kClock,
    .block_write_chunk = 240,
    .block_read_chunk = 240,
    .transfer_block = 1200,
    .showports_interface = "INTERFACE=OPENSDA",
    .interface_names = kOpenSdaNames,
    .devices_text = "OpenSDA boards",
    .marks_open_devices = true,
    .enumerate = &sap_usb_enumerate<2>,
    .device_text = &sap_usb_text<2>,
    .open = &open_channel_as<SapChannel, &sap_usb_open<2>>,
    .close = &close_layer,
    .traits = &kOpenSda,
    .port_names = &sap_usb_port_names,
    .port_description = &opensda_description,
    .port_address_text = &sap_usb_port_address_text,
    .interface_selection = 99,
    .frequency_entry = &fixed_frequency_entry<FREQ_OPENSDA>,
    .speed_item = &sap_speed_item,
    .speed_items = 39,
    .usb = true,
    .modules = kSapModules,
    .debug_timeouts = &sap_set_debug_timeouts,
};

} // namespace targetlink
