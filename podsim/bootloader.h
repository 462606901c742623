// The pod firmware's own side of a firmware update, as the simulated pods play it:
//
// - Region pods (the USB pod with its region bootloader): 1 MiB of the pod's own flash with the
//   bootloader below 0x60000, the application from 0x60000 to 0xF7FFF and its checksum block (CRC-32
//   and length, least significant byte first) at 0xF8000; two eMMC regions (codes 1 and 2). The
//   bootloader commands 07 A1..B3 carry a random value and scrambled parameters. At every start the pod
//   checks the application's CRC-32 over the whole window: a good one runs the application, anything
//   else the bootloader. An application image starts with the header "HBFW", its region (1 or 4) and
//   its version (16 bits, most significant first); a region-1 image is the bootloader's updater: it
//   takes its version as the new bootloader version and erases the application checksum again.
// - Pods with an original and an updated firmware (parallel pod, older USB pods): 07 0E reads the
//   running firmware's version characters, 07 0F starts the original firmware, 07 10 alone the updated.
//   The updated firmware lives in a 16 KB block of pod memory (parallel pod 0x8000, USB pod 0x4000,
//   which its flash commands address as 0x0F8000) ending in a key byte and a CRC-8 (polynomial 0x07)
//   over the block from 0x3FFE down; only a block whose key and checksum hold is started, else the
//   original firmware stays. The original firmware erases (07 11, the USB pod by 512-byte sector; 07 12)
//   and writes (07 10 with parameters; on the USB pod between 07 85 and 07 86) that block and, on the
//   parallel pod, the block-protect byte at 0xFF7E. The parallel pod picks its firmware at every reset
//   by the byte on the data lines: 0xAA the updated one, anything else the original.
//   An old USB kit pod (ROM characters at 0xC058 "5.xx" below 5.33) also restarts into its original
//   firmware from a routine the host writes into its RAM at 0x1B30 and calls with 03 1B 30.
// - OSBDM boards: the jumper that puts a board into its bootloader, and the version its firmware
//   carries (the same header at 0x10B0), taken when the board starts in debug mode again.
//
// The sub-commands are told apart by the firmware state and the command's length: 07 10 alone starts
// the updated firmware, 07 A2 and 07 A3 answer only on a pod with a bootloader, the flash commands
// only between 07 AD and 07 AE with the confirmation byte.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace podsim {

using BootTable = std::array<std::uint8_t, 256>;
// The pod firmware's scrambler tables and confirmation byte (podsim/bootloader_keys.cpp).
extern const BootTable kPodSubstitution;
extern const BootTable kPodInverse;
extern const BootTable kPodKey;
inline constexpr std::uint8_t kPodFlashConfirm = 0xC5;
// The key byte an updated firmware's block carries before its checksum (two-firmware pods).
inline constexpr std::uint8_t kPodUpdateKey = 0x5C;
// The digest the bootloader keeps of its three information blocks of 16 bytes (07 B0, B1, B2; the last
// four bytes of the third are the digest, most significant first): from the start value, for each byte
// b, d := (d xor b) x factor, then d := d xor (d >> 15); at the end d xor the final value.
inline constexpr std::size_t kPodInfoBlockSize = 16;
inline constexpr std::uint32_t kPodInfoDigestStart = 0x48425644;
inline constexpr std::uint32_t kPodInfoDigestFactor = 0x2F6B5A1D;
inline constexpr std::uint32_t kPodInfoDigestFinal = 0xA5C3E10F;
std::uint32_t pod_information_digest(const std::uint8_t* bytes, std::size_t n);
// The three blocks a pod answers (PodConfig::firmware_valid decides whether they match their digest).
std::vector<std::uint8_t> pod_information_blocks(int pod);

// Memory map of a region pod.
inline constexpr std::uint32_t kPodFlashSize = 0x100000;
inline constexpr std::uint32_t kAppStart = 0x60000;
inline constexpr std::uint32_t kAppEnd = 0xF7FFF; // last byte
inline constexpr std::uint32_t kChecksumBlock = 0xF8000;
inline constexpr std::uint32_t kSectorSize = 0x1000;
inline constexpr std::uint32_t kEmmcBase[2] = {0x8000000, 0x9000000};
inline constexpr std::uint32_t kEmmcSize = 0x100000;
// Where an OSBDM board's firmware begins (and carries its header).
inline constexpr std::uint32_t kOsbdmFirmwareStart = 0x10B0;

// The bytes of a firmware header: "HBFW", region, version high, version low.
std::vector<std::uint8_t> firmware_header(std::uint8_t region, std::uint16_t version);

// A stand-alone programmer with the region bootloader (hardware kinds 13 and 14). Its own flash holds
// the BootloaderPP (region 2, code 0) and, in a second bank of the same layout, the Bootstrap (region 3,
// code 5): each from 0x88000 with its checksum block (CRC-32 over the image length, then the length,
// least significant byte first) at 0xF8000. At a start the BootloaderPP runs when its checksum holds,
// else the Bootstrap when its checksum holds; the piece that runs may only drop its own checksum. The
// application lives in the eMMC regions (5 and 6, codes 1 and 2), each with a table of length and
// CRC-32 that a passing 07 B3 writes and a whole erase clears. A region's version is the header at its
// start while its checksum or table holds, else 0. The 07 A2 selectors: 1 BootloaderPP, 5 Bootstrap,
// 2 and 3 the application in eMMC region 5, 4 eMMC region 6. A blank check reads the bank of the last
// sector erase. 07 A1 is answered; the pod then leaves the network while it restarts.
inline constexpr std::uint32_t kStandAloneAppStart = 0x88000;

struct StandAloneRegionPod {
    std::uint16_t bootloader_pp_version = 201; // region 2; 0: no valid BootloaderPP
    std::uint16_t bootstrap_version = 301;     // region 3; 0: no valid Bootstrap
    std::uint16_t application_version = 630;   // region 5; 0: an empty eMMC
    std::uint64_t reboot_us = 1'500'000;
};
// Makes the pod of a stand-alone programmer (sap_device_pod) such a pod.
void make_stand_alone_region_pod(int pod, const StandAloneRegionPod& config);

struct RegionPod {
    std::uint16_t bootloader_version = 102;
    // The application the pod holds; 0: none (the pod runs its bootloader).
    std::uint16_t application_version = 507;
    std::uint64_t reboot_us = 1'500'000; // how long the pod is away while it restarts
};

// Makes pod `pod` a region pod holding these versions (its application flash gets a matching image).
void make_region_pod(int pod, const RegionPod& config);
// Gives a pod an original and an updated firmware (version characters as in its pod memory); its update
// block gets a valid key and checksum, and it starts in the updated one.
void make_two_firmware_pod(int pod);

enum class BootFaultKind {
    RefuseWrite,        // 07 AB answers a failure status and writes nothing
    CorruptWrite,       // 07 AB (two-firmware pods: 07 10) writes one bit wrong and answers success
    RegionCrcMismatch,  // 07 B3 answers a failure status
    RebootNeverReturns, // after 07 A1 or 03 1B 30 (two-firmware: starting the updated one) the pod stays away
    RefuseErase,        // two-firmware pods: 07 11 answers a failure and erases nothing
};
struct BootFault {
    BootFaultKind kind = BootFaultKind::RefuseWrite;
    std::uint32_t skip = 0;           // the first `skip` commands of its kind go through
    std::uint32_t count = 0xFFFFFFFF; // ... and it applies to this many after them
};
void add_boot_fault(int pod, const BootFault& fault);
void clear_boot_faults(int pod);

// State for assertions.
bool running_bootloader(int pod);
// 1 bootloader, 4 application; on a stand-alone pod 2, 3, 5 (4 too) and 6.
std::uint16_t region_version(int pod, int region);
bool original_firmware_running(int pod);
std::vector<std::uint8_t> pod_flash(int pod, std::uint32_t address, std::size_t count);
// Sets bytes of a pod's memory (the original firmware's version characters, say).
void write_pod_memory(int pod, std::uint16_t address, const std::vector<std::uint8_t>& bytes);
// The CRC-8 of a two-firmware pod's update block (16 KB) from offset 0x3FFE down to 0.
std::uint8_t update_block_crc8(const std::uint8_t* block);
// The pod started since the last clear (after a reboot or a power cycle); how often.
std::uint32_t boot_count(int pod);

// The jumper on an OSBDM board's bootloader header, as the user plugs the board in again: with it
// the board is found only in its bootloader; without it the board starts its firmware, with the
// version from its firmware header.
void set_osbdm_jumper(int pod, bool bootloader);

} // namespace podsim
