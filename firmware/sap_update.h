// The firmware update of the devices behind the stand-alone programmers' command layer (stand-alone
// programmers, trace pods, OpenSDA boards): the primary and intermediate kernels, the main firmware
// through its segment table or through the plain flash path with its length-and-CRC trailer, and the
// FPGA design. Every step reports on the progress window's status line; a failure ends with its text
// and never with success.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

// The device's own flash.
inline constexpr std::uint32_t kPrimaryKernelBase = 0xF0010000;
inline constexpr std::uint32_t kPrimaryKernelRecord = 0xF003FFF8;
inline constexpr std::uint32_t kMainBase = 0xF0090000;
inline constexpr std::uint32_t kMainRecord = 0xF010FFF8;
inline constexpr std::uint32_t kSecondWindowStart = 0xF0040000;
inline constexpr std::uint32_t kSegmentTableEnd = 0xF0110000;
// Where the images' checked bytes begin.
inline constexpr std::uint32_t kImageCheckOffset = 0x400;
// The segment path takes record addresses below this.
inline constexpr std::uint32_t kSegmentPathLimit = 0xCFE00;

// The kernel-table row of a device: with unlocking, without, or no kernel update. `text` is the first
// four characters of the device's firmware text, `h` the first field of its version information,
// `kernel_versions` those in the headers of the kernel images being installed (0: none).
enum class KernelUpdate { none, without_unlock, with_unlock };
KernelUpdate kernel_update_for(std::uint32_t h, const std::string& text,
                               const std::vector<std::uint16_t>& kernel_versions = {});

bool update_primary_kernel();
bool update_main_kernel(bool unlock_first);
bool update_vortan_main_firmware();
// The FPGA design the device offers is newer than the one it holds; the design's update alone (a device
// whose firmware is current), with its result shown.
bool fpga_design_offered();
bool update_fpga_design();
// The first field of the device's version information; 0 without the command layer.
std::uint32_t device_hardware_kind();
// Update kind 2 of the whole-firmware update, with the image the decision chose: an image of the second
// family (vortanproen2) through the kernel path, one of the main family (vortanproens) through the
// flash path.
bool update_stand_alone_firmware();

} // namespace firmware
