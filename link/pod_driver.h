// The pod driver table: one entry per transport family, in port order. The port numbering, the
// opening of a port and everything that depends on which pod is open read the entry instead of
// branching on the interface: a new transport is one driver file under link/transports/ and one row
// in link/pod_drivers.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/firmware_family.h"
#include "link/ports.h"

namespace targetlink {

class OsbdmAccess;
struct ConnectionSettings;

// What pod identification, target power and the BDM timing need to know of a pod family; the rows
// of one family share one.
struct PodTraits {
    // Identifies the pod behind the open port and reads its firmware revision.
    void (*identify)();
    // Whether the pod sits in its bootloader; null: never.
    bool (*bootloader_mode)();
    // The pod's name in the detected line, by firmware revision.
    const char* (*name)(unsigned major);
    // What the firmware updater needs of the family, and which updater serves it.
    FirmwareFamily firmware;
    std::uint8_t (*subcommand_base)(); // base of the pod firmware's sub-commands; null: 0
    // Leading bytes of the reset-and-status command.
    std::array<std::uint8_t, 2> reset_status_prefix;
    std::uint8_t reset_status_prefix_length;
    bool pod_memory;             // takes the pod memory commands (04 read, 02 write)
    bool erased_firmware_check;  // every revision is checked for an erased firmware
    bool starts_marked_firmware; // gets 07 (base + 10) when its firmware marker matches
    bool sync_count_as_is;       // SYNC takes the edge count itself and waits 2000 ms
    // Target power: whether power-up and power-down switch it, and whether it is switched on at
    // connection (and off at exit); null: never.
    bool (*switches_power)();
    bool (*powers_at_connect)();
    bool delay_on_new_supply; // a new supply code while the power is on waits the delay again
    std::uint32_t ConnectionSettings::*power_up_delay;
    std::uint32_t ConnectionSettings::*power_down_delay;
    // The pod's delay count for IO_DELAY_CNT and the clock that count runs on; null: the count
    // itself on the clock base.
    std::uint32_t (*pod_delay_count)(std::uint32_t io_delay_cnt);
    std::uint32_t (*pod_delay_clock)();
};

// How the BDM layer hands a pod command to the driver.
enum class Framing : std::uint8_t {
    pod_frame,     // AA 55 length payload; the reply starts with the acknowledge (USB pods)
    sap_command,   // the stand-alone programmers' command layer; the acknowledge ends the reply
    lpt_handshake, // one handshake per byte, execute on the last, reply words read by handshake
};

struct PodDriver {
    const char* name;
    // A row over an installable stand-in interface, until the family's transport lands.
    bool placeholder;
    // The port numbers the family numbers its devices into. Drivers sharing a range number theirs
    // one after the other, in table order.
    std::uint16_t first_port, last_port;
    std::uint8_t interface_type; // IFACE_*
    std::uint8_t usb_subtype;    // USB_* for interface type 1, USB_NONE otherwise
    std::uint8_t family;         // family selector for interface type 2
    std::uint8_t access_mode;    // port access mode
    Framing framing;
    std::uint32_t clock_base;        // Hz: the pod's base clock for the BDM timing
    std::uint16_t block_write_chunk; // bytes per block command; 0 keeps the layer's value
    std::uint16_t block_read_chunk;
    std::uint32_t transfer_block;    // the engine's transfer block size
    const char* showports_interface; // "INTERFACE=" text of SHOWPORTS; null: not listed
    const char* devices_text;        // what the numbering calls the devices when they are too many
    bool marks_open_devices;         // its descriptions say "[Open]" for a device another program holds

    // Lists the attached devices; answers how many there are (numbered from 1).
    std::uint32_t (*enumerate)();
    // field 1: serial number or name; 2..7: description fields; 99: whole description.
    std::string (*device_text)(std::uint32_t k, int field);
    bool (*open)(std::uint32_t k);
    void (*close)();
    // Sends one framed pod command; the reply is then read with reply_length and read. The time-out
    // is the reply wait of the command, in milliseconds.
    void (*exchange)(const std::uint8_t* frame, std::uint32_t length, int timeout_ms);
    std::uint32_t (*reply_length)();
    std::uint32_t (*read)(std::uint8_t* dest, std::uint32_t n);
    int (*link_error)(); // 0 while the channel reports no error
    void (*flush)();
    // Boards whose memory and registers are reached by calls of their own instead of pod command
    // bytes; null for the others.
    OsbdmAccess* (*direct)();
    // Required of every row: traits, port_names, port_description, port_address_text.
    // Bytes still queued before a send are dropped and fail the link (the channel keeps its queue).
    bool drops_stray_bytes;
    // Bytes per second the board takes in block writes without losing data; 0: no limit.
    std::uint32_t paced_rate;
    const PodTraits* traits;
    // Puts the channel at rest while a target algorithm runs; null: nothing to do.
    void (*idle)();

    // The port table's texts of a port of the range; k: the port's place in the range, from 1.
    // Names: settings name, second name, third name; the address text is asked also of a port the
    // last scan did not find (present false).
    std::array<std::string, 3> (*port_names)(int port, std::uint32_t k);
    std::string (*port_description)(int port, std::uint32_t k, std::uint32_t address);
    std::string (*port_address_text)(int port, std::uint32_t k, std::uint32_t address, bool present);
    // The port table's list of the ethernet devices the range numbers; null for other families.
    std::vector<EthernetDeviceEntry> PortHubState::*ethernet_list;
    // Start of the trace line that gives how many devices the driver numbered; null: none.
    const char* count_trace;
    // The connection manager's interface selection of the family (0: parallel ports, -1: none) and
    // how many of its ports the manager lists at most (0: every one numbered).
    int interface_selection;
    std::uint32_t listed_ports;
    // The user frequency block's entry (FREQ_*) of a port of the range, -1 for none; k 0 is the
    // number just below the range. Null: none.
    int (*frequency_entry)(std::uint32_t k);
    // Families the port table numbers itself: how many ports of the range a scan can fill, and how
    // many of those the machine reports (the rest come from the user's addresses). 0 for the others.
    std::uint8_t filled_ports = 0;
    std::uint8_t detected_ports = 0;
    // The connection manager's speed list of the family, by position; null: the manager builds it.
    std::string (*speed_item)(int position) = nullptr;
    std::uint8_t speed_items = 0;
};

// The families whose ports the port table finds itself (parallel ports and PCI cards).
extern const PodDriver LPT_DRIVER, PCI_DRIVER;

// The first driver of the USB pod range: the usb_* channel calls number their devices k from 1 in it.
const PodDriver& usb_pod_range();
// The port of USB pod device k; 0 when k lies outside the range.
int usb_pod_port(std::uint32_t k);

// The table, in port order.
std::span<const PodDriver* const> pod_drivers();
// The driver whose range holds the port number; null for a number of no family.
const PodDriver* driver_for_port(int port);
// The driver of the open port; null while none is open.
const PodDriver* open_driver();
// The direct operations of the open board, or null when it takes pod commands (or has none).
OsbdmAccess* open_direct_access();
// The open port's board is reached by direct operations instead of pod command bytes.
bool direct_board();
// The driver whose range holds a port number 1..MAX_PORT, or for a number of no family the one whose
// range starts just above it; k: the port's place in that range (0 below it). Null outside 1..MAX_PORT.
const PodDriver* range_at_or_above(int port, std::uint32_t& k);
// The first driver of a connection manager interface selection; null for none.
const PodDriver* driver_for_selection(int interface_selection);
// The driver whose properties the link uses: the open one, or with none open the first of the
// interface type the link is set to.
const PodDriver& link_driver();

} // namespace targetlink
