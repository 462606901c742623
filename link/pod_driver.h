// The pod driver table: one entry per transport family, in port order. The port numbering, the
// opening of a port and everything that depends on which pod is open read the entry instead of
// branching on the interface: a new transport is one driver file under link/transports/ and one row
// in link/pod_drivers.cpp.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace targetlink {

class OsbdmAccess;

// How the BDM layer hands a pod command to the driver.
enum class Framing : std::uint8_t {
    pod_frame,     // AA 55 length payload; the reply starts with the acknowledge (USB pods)
    sap_command,   // the stand-alone programmers' command layer; the acknowledge ends the reply
    lpt_handshake, // one handshake per byte, execute on the last, reply words read by handshake
};

struct PodDriver {
    const char* name;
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
};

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
// The driver whose properties the link uses: the open one, or with none open the first of the
// interface type the link is set to.
const PodDriver& link_driver();

} // namespace targetlink
