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
    KillHost,      // the host's process (its id in the device's host_pid_file) is killed (SIGKILL) as the
                   // command arrives: `value` 0 before the command runs, 1 once it ran; no answer leaves
};

struct SapFault {
    SapFaultKind kind = SapFaultKind::DropAck;
    int command = -1;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
    std::uint64_t value = 0;
};

// Faults of the device's own firmware-update commands, counted per kind of command: the first `skip`
// commands of its kind go through, then it applies to `count` of them.
enum class SapUpdateFaultKind {
    RefuseWrite,       // system 07 answers 0 and writes nothing
    CorruptWrite,      // system 07 writes one bit wrong and answers 1
    RefuseErase,       // system 05 answers 0 and erases nothing
    RefuseUnlock,      // command 0x30 answers 0 and unlocks nothing
    ResetNeverReturns, // system 03 is acknowledged, then the device is gone (unplugged)
    FpgaFails,         // system 1F: the design stays and system 20 answers without "successfully"
    FpgaUnchanged,     // system 1F: system 20 answers "successfully" but the design stays
    PowerLost,         // system 07 is written and acknowledged, then the device is gone (unplugged)
    FpgaPowerLost,     // system 1F is acknowledged, then the device is gone (unplugged) during the design
};

struct SapUpdateFault {
    SapUpdateFaultKind kind = SapUpdateFaultKind::RefuseWrite;
    std::uint32_t skip = 0;
    std::uint32_t count = 0xFFFFFFFF;
};

// The device's own flash (system 05 erases by block index, system 07 programs like NOR flash):
// blocks 0..7 of 8 KiB from kSapFlashBase, blocks 8..23 of 64 KiB from kSapFlashBase + 0x10000.
inline constexpr std::uint32_t kSapFlashBase = 0xF0000000;
inline constexpr int kSapBlockCount = 24;
// The kernels' and the main firmware's areas and their length-and-CRC records (length, then CRC-32 of
// the area's bytes from its start + 0x400, each most significant byte first).
inline constexpr std::uint32_t kSapPrimaryBase = 0xF0010000, kSapPrimaryRecord = 0xF003FFF8;
inline constexpr std::uint32_t kSapMainBase = 0xF0090000, kSapMainRecord = 0xF010FFF8;
inline constexpr std::uint32_t kSapImageOffset = 0x400;
// The region byte of the firmware header at an image's +0x400: the main firmware names the application
// region; a kernel image names none.
inline constexpr std::uint8_t kSapFirmwareRegion = 4, kSapKernelRegion = 0;

struct SapDeviceConfig {
    std::string address = "127.0.0.2";                // where the UDP front end serves it (loopback only)
    std::string identification = "Velkor Vortan Pro"; // command 11
    std::string firmware = "6.30";                    // command 29
    std::string fpga = "1.02";                        // command 31
    std::string fpga_available = "1.02";              // command 36
    std::string region = "PRIMARY";                   // command 47: the running kernel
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
    // System 0x29 answers image_length, then image_crc; the defaults match the CRC of no bytes.
    std::uint32_t image_length = 0, image_crc = 0;
    // System 05 erases only blocks of the region command 0x30 unlocked last (2: blocks 8..15, 3: 16..23,
    // 4: 11..23); a reset locks them again. Off: every block erases.
    bool locking = true;
    std::vector<SapFault> faults;              // of the UDP front end
    std::string command_log;                   // every command run, one line of hexadecimal bytes each
    std::string host_pid_file;                 // kill_host: the file that holds the host's process id
    std::vector<SapUpdateFault> update_faults; // of the device's firmware-update commands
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
// Puts bytes into that memory as they stand (a device that left the factory with them).
void sap_write_firmware(int device, std::uint32_t address, const std::vector<std::uint8_t>& bytes);
// Block index -> first address and size; size 0 for an index the device does not have.
std::uint32_t sap_block_start(int index);
std::uint32_t sap_block_size(int index);
// The region command 0x30 unlocked last (0: none since the last reset).
int sap_unlocked_region(int device);
// The parameter of the last FPGA update (system 1F), -1 before any.
int sap_fpga_parameter(int device);
// Resets (system 03) the device went through.
int sap_reset_count(int device);

// At a reset the device starts again from its flash, for the areas written since it started: the
// running kernel (command 47) is "INTERMEDIATE" when the main record holds for an image whose header
// does not name the application region (a kernel), else "PRIMARY" when the main firmware or the primary
// kernel holds; the firmware text (command 29) is the version of the header at the main area's start +
// 0x400 (the main firmware's, or the intermediate kernel's own) when the main record holds, else "0.00"
// (no main firmware). Texts of areas nobody wrote stay as configured. An erase of a block of the main
// area (from 0xF0040000) takes its firmware at once: the firmware text is then "0.00" until a restart
// finds a main record that holds.

// Scenario files of the podsim program: one [programmer] section per device, each followed by any
// number of [fault] sections (podsim/app/README.md lists the keys). Adds the devices; false with a
// message on error.
bool sap_load_scenario_text(const std::string& text, const std::string& folder, std::string* error);
bool sap_load_scenario_file(const std::string& path, std::string* error);

} // namespace podsim
