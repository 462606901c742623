// Simulated stand-alone programmers: the device's command set over a pod and target of the common model.
// The command handling knows no transport: a command payload (prefix byte, command stream) goes in, the
// reply comes out; the UDP front end (podsim/sap_udp.h), the pseudo-terminal front end and the fake USB
// kit (podsim/kit.cpp, for devices attached by USB) carry them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "podsim/podsim.h"

namespace podsim {

// Faults of the UDP front end, for the commands whose first stream byte is `command` (-1: every
// command), skipping the first `skip` of them, then `count` times (0: for ever).
enum class SapFaultKind {
    DropAck,       // the command runs, but neither acknowledge nor data leave: the host sends it again
    LateAck,       // acknowledge and data come `value` ms late
    WrongBlock,    // acknowledge and data carry the next block number instead of this one
    SecondSender,  // another port of the device's address answers first, with `value` bytes of rubbish
    ShortDatagram, // the data datagram is the six-byte header alone
    Flood,         // `value` foreign datagrams (default 500) reach the host before the answer
    CutReply,      // the data datagram stops in the middle of the reply
    Kill,          // the serving process is killed (SIGKILL) as the command arrives: an unplugged device
};

struct SapFault {
    SapFaultKind kind = SapFaultKind::DropAck;
    int command = -1;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
    std::uint64_t value = 0;
};

struct SapDeviceConfig {
    std::string address = "127.0.0.2";                // where the UDP front end serves it (loopback only)
    std::string identification = "Velkor Vortan Pro"; // command 11
    std::string firmware = "6.30";                    // command 29
    std::string fpga = "1.02";                        // command 31
    std::string fpga_available = "1.02";              // command 36
    std::string region = "PRIMARY";                   // command 47
    std::uint32_t kind = 0;                           // hardware kind (word 2 of the information text)
    std::string name = "Vortan Pro";
    std::string second_text = "HCS12";
    std::string third_text = "8738";
    std::string fourth_text = "Programmer";
    std::string revision = "Rev. C";
    std::string user_text = "bench";
    std::vector<std::uint8_t> mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::uint32_t uptime_16 = 93784, uptime_17 = 1000000; // seconds
    bool locked = false;                                  // another user holds it until a take-over
    std::uint32_t block_erase_ms = 0;                     // command 5 takes this long (at most 20000)
    std::uint32_t image_length = 0, image_crc = 0;        // command 41
    std::vector<SapFault> faults;                         // of the UDP front end
    // Attached by USB instead: a device of the fake kit (pod.kit is its USB descriptor). The kit's
    // identification request is command 11, so `identification` is then the kit's comma list (maker,
    // kind, serial): kind 0, 13 or 14 a programmer, 2 a trace pod, 3... an OpenSDA board.
    bool usb = false;
    PodConfig pod; // the pod and target behind it
};

// A device and its pod (kind StandAlone); index from 0.
int sap_add_device(SapDeviceConfig config);
int sap_device_count();
SapDeviceConfig& sap_device(int device);
int sap_device_pod(int device);
// The device whose pod has that index, -1 when none.
int sap_device_of_pod(int pod);
void sap_clear_devices();

// The information text of command 32 and of the discovery answer.
std::string sap_information_text(int device);
// The reply to one command payload (prefix byte, then the stream). Empty: nothing but the
// acknowledge comes back (a reset); an unplugged device answers nothing at all (check `plugged`).
std::vector<std::uint8_t> sap_handle_command(int device, const std::vector<std::uint8_t>& payload);
// The fault that applies to this payload (counted), or null.
const SapFault* sap_take_fault(int device, const std::vector<std::uint8_t>& payload);
// Every payload the device ran, in order.
const std::vector<std::vector<std::uint8_t>>& sap_commands(int device);
// The device's own firmware memory, as command 7 wrote it (0xFF where nothing was written).
std::uint8_t sap_firmware_byte(int device, std::uint32_t address);

// Scenario files of the podsim program: one [programmer] section per device, each followed by any
// number of [fault] sections (podsim/app/README.md lists the keys). Adds the devices; false with a
// message on error.
bool sap_load_scenario_text(const std::string& text, const std::string& folder, std::string* error);
bool sap_load_scenario_file(const std::string& path, std::string* error);

} // namespace podsim
