// The pod driver table: one entry per transport family, in port order. The port numbering, the
// opening of a port and everything that depends on which pod is open read the entry instead of
// branching on the interface: a new transport is one driver file under link/transports/ and one row
// in link/transports/pod_drivers.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/firmware_family.h"
#include "link/ports.h"
#include "shell/startup.h"

namespace targetlink {

class Channel;
struct ConnectionSettings;

// What pod identification, target power and the BDM timing need to know of a pod family; the rows
// of one family share one.
struct PodTraits {
    // Identifies the pod behind the open port and reads its firmware revision.
    void (*identify)() = nullptr;
    // Whether the pod sits in its bootloader; null: never.
    bool (*bootloader_mode)() = nullptr;
    // The pod's name in the detected line, by firmware revision.
    const char* (*name)(unsigned major) = nullptr;
    // What the firmware updater needs of the family, and which updater serves it.
    FirmwareFamily firmware = {};
    std::uint8_t (*subcommand_base)() = nullptr; // base of the pod firmware's sub-commands; null: 0
    // Leading bytes of the reset-and-status command.
    std::array<std::uint8_t, 2> reset_status_prefix = {};
    std::uint8_t reset_status_prefix_length = 0;
    bool pod_memory = false;             // takes the pod memory commands (04 read, 02 write)
    bool erased_firmware_check = false;  // every revision is checked for an erased firmware
    bool starts_marked_firmware = false; // gets 07 (base + 10) when its firmware marker matches
    bool sync_count_as_is = false;       // SYNC takes the edge count itself and waits 2000 ms
    // Target power: whether power-up and power-down switch it, and whether it is switched on at
    // connection (and off at exit); null: never.
    bool (*switches_power)() = nullptr;
    bool (*powers_at_connect)() = nullptr;
    bool delay_on_new_supply = false; // a new supply code while the power is on waits the delay again
    std::uint32_t ConnectionSettings::*power_up_delay = nullptr;
    std::uint32_t ConnectionSettings::*power_down_delay = nullptr;
    // The pod's delay count for IO_DELAY_CNT and the clock that count runs on; null: the count
    // itself on the clock base.
    std::uint32_t (*pod_delay_count)(std::uint32_t io_delay_cnt) = nullptr;
    std::uint32_t (*pod_delay_clock)() = nullptr;
};

struct PodDriver {
    const char* name = nullptr;
    // A row over an installable stand-in interface, until the family's transport lands.
    bool placeholder = false;
    // The port numbers the family numbers its devices into. Drivers sharing a range number theirs
    // one after the other, in table order.
    std::uint16_t first_port = 0, last_port = 0;
    // The row's kind (link/transports/pod_kinds.h): interface type, USB subtype (3: none), and the
    // family the command layer's rows select.
    std::uint8_t interface_type = 0;
    std::uint8_t usb_subtype = 3;
    std::uint8_t family = 0;
    std::uint8_t access_mode = 0;        // port access mode
    // The channel of the family's framing over no device: a link with no port open talks through it
    // (every exchange fails). Required of every row.
    Channel& (*unopened)() = nullptr;
    std::uint32_t clock_base = 0;        // Hz: the pod's base clock for the BDM timing
    std::uint16_t block_write_chunk = 0; // bytes per block command; 0 keeps the layer's value
    std::uint16_t block_read_chunk = 0;
    std::uint32_t transfer_block = 0;          // the engine's transfer block size
    const char* showports_interface = nullptr; // "INTERFACE=" text of SHOWPORTS; null: not listed
    // The names INTERFACE= on the command line gives the family (the first row of a family has them).
    std::span<const char* const> interface_names = {};
    const char* devices_text = nullptr;        // what the numbering calls the devices when they are too many
    bool marks_open_devices = false; // its descriptions say "[Open]" for a device another program holds

    // Lists the attached devices; answers how many there are (numbered from 1).
    std::uint32_t (*enumerate)() = nullptr;
    // field 1: serial number or name; 2..7: description fields; 99: whole description.
    std::string (*device_text)(std::uint32_t k, int field) = nullptr;
    // Opens device k: the channel the link then talks through; null when it did not open.
    std::unique_ptr<Channel> (*open)(std::uint32_t k) = nullptr;
    // Closes whatever the family's transport holds open (families of one command layer share it).
    void (*close)() = nullptr;
    // The board sets its BDM speed itself: the connection manager offers no speed list.
    bool own_speed = false;
    // Required of every row: traits, port_names, port_description, port_address_text.
    // Bytes per second the board takes in block writes without losing data; 0: no limit.
    std::uint32_t paced_rate = 0;
    const PodTraits* traits = nullptr;

    // The port table's texts of a port of the range; k: the port's place in the range, from 1.
    // Names: settings name, second name, third name; the address text is asked also of a port the
    // last scan did not find (present false).
    std::array<std::string, 3> (*port_names)(int port, std::uint32_t k) = nullptr;
    std::string (*port_description)(int port, std::uint32_t k, std::uint32_t address) = nullptr;
    std::string (*port_address_text)(int port, std::uint32_t k, std::uint32_t address,
                                     bool present) = nullptr;
    // The port table's list of the ethernet devices the range numbers; null for other families.
    std::vector<EthernetDeviceEntry> PortHubState::*ethernet_list = nullptr;
    // Start of the trace line that gives how many devices the driver numbered; null: none.
    const char* count_trace = nullptr;
    // The connection manager's interface selection of the family (0: parallel ports, -1: none) and
    // how many of its ports the manager lists at most (0: every one numbered).
    int interface_selection = -1;
    std::uint32_t listed_ports = 0;
    // The user frequency block's entry (FREQ_*) of a port of the range, -1 for none; k 0 is the
    // number just below the range. Null: none.
    int (*frequency_entry)(std::uint32_t k) = nullptr;
    // Families the port table numbers itself: how many ports of the range a scan can fill, and how
    // many of those the machine reports (the rest come from the user's addresses). 0 for the others.
    std::uint8_t filled_ports = 0;
    std::uint8_t detected_ports = 0;
    // The connection manager's speed list of the family, by position; null: none.
    std::string (*speed_item)(int position) = nullptr;
    std::uint8_t speed_items = 0;

    // The connection manager: the family's line in its interface list (the first row of each
    // selection names it); the list is shown but takes no choice (the parallel ports' speed is the
    // divisor field); the family's devices hang on USB (the hint asks for the cable); the port
    // descriptions tell the board kind (OSBDM, OSJTAG, REF, DEMO); its Connect identifies the pod
    // at once; the power fields it offers (the relay, the supply voltage) and whether it keeps the
    // delays typed there (in the traits' power delays).
    const char* interface_text = nullptr;
    bool fixed_speed_list = false;
    bool usb = false;
    bool describes_boards = false;
    bool identify_on_connect = true;
    bool offers_relay = false;
    bool offers_supply_voltage = false;
    bool keeps_power_delays = false;

    // The modules the family's transport needs, started in table order (each once) and shut down in
    // reverse: the early ones before the object files (the pod libraries the first scan binds), the
    // others after the pod. /DEBUGTIMEOUTS reaches the transport through debug_timeouts.
    std::span<const shell::ModuleEntry> early_modules = {};
    std::span<const shell::ModuleEntry> modules = {};
    void (*debug_timeouts)(bool on) = nullptr;
    // Puts what the transport keeps of the link back when the BDM layer starts afresh; null: nothing.
    void (*link_reset)() = nullptr;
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
// The driver whose range holds a port number 1..MAX_PORT, or for a number of no family the one whose
// range starts just above it; k: the port's place in that range (0 below it). Null outside 1..MAX_PORT.
const PodDriver* range_at_or_above(int port, std::uint32_t& k);
// The first driver of a connection manager interface selection; null for none.
const PodDriver* driver_for_selection(int interface_selection);
// The driver whose properties the link uses: the open one, or with none open the first of the
// interface type the link is set to.
const PodDriver& link_driver();

// The kind lookups and the hub's selectors (link/transports/pod_kinds.cpp).
// The row takes the command line's interface type and family (the family counts for the command
// layer's rows only).
bool row_answers_interface(const PodDriver& d, std::uint8_t type, std::uint8_t family);
// The link is set to the interface of a port's range / of the parallel ports.
void select_port_family(const PodDriver& range);
void select_parallel_ports();
// The device opened (null: none).
void select_open_device(const PodDriver* d);
void clear_port_family();
// The interface type of the family an INTERFACE= name (the text after the "=") begins with, and for the
// command layer's rows its family (-1 for the others); false when it names none.
bool interface_named(const std::string& name, int& type, int& family);

} // namespace targetlink
