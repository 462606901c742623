// The update procedures that move a firmware image into a pod through its own bootloader: the region
// update of pods with the region bootloader, and the OSBDM/OSJTAG board update through the board
// library's bootloader calls. Both read the image the update decision chose and report every step on
// the progress window's status line; both show the failure or success result themselves.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace firmware {

inline constexpr std::uint32_t kUsbApplicationStart = 0x60000;
inline constexpr std::uint32_t kOtherApplicationStart = 0x88000;
inline constexpr std::uint32_t kApplicationEnd = 0xF7FFF;
inline constexpr std::uint32_t kRegionChecksumAddress = 0xF8000;
inline constexpr std::uint32_t kOsbdmFlashFirst = 0x10B0;
inline constexpr std::uint32_t kOsbdmFlashLast = 0xFBFF;
// How often a box that waits for the user to re-plug a board is asked before the update gives up.
inline constexpr int kReplugQuestions = 10;

std::string region_name(int region);

// Shows the text on the status line, then the failure result; false.
bool fail_update(const std::string& text);

// Every record of the loaded image as it is stored: pod firmware takes no MOVE_ADDRESSES= translation.
void for_each_image_record(
    const std::function<void(std::uint32_t, const std::uint8_t*, std::uint16_t)>& visit);

// Regions 1..6 as the bootloader commands number them.
bool update_region(int region);
// The check update_region makes of the chosen image before its first erase, alone: nothing is sent to
// the pod. "" when the image would be taken, else the line that says why not.
std::string region_image_refusal(int region);
bool update_osbdm_firmware();

} // namespace firmware
