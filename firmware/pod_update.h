// The whole-firmware update of the pods with an original and an updated firmware (the updaters of
// the parallel pod and of the USB pods, pod_updater.h): the pod is restarted into its original
// firmware, which erases, programs and verifies the 16 KB "update" block; the key byte and CRC-8
// follow, and the pod is restarted into the new firmware. Every step reports on the progress window's
// status line; a failure ends with its text and the failure result, never with success.
#pragma once
#include <cstddef>
#include <cstdint>

namespace firmware {

inline constexpr std::size_t kUpdateBlockSize = 0x4000;
inline constexpr std::uint32_t kLptUpdateBlock = 0x8000;
inline constexpr std::uint32_t kUsbUpdateBlock = 0xF8000;
// Where the USB pod's memory reads show its update block.
inline constexpr std::uint16_t kUsbUpdateBlockView = 0x4000;

// CRC-8 (polynomial 0x07, start 0) over a block's bytes from offset 0x3FFE down to 0: the key byte is
// covered, the checksum byte itself is not.
std::uint8_t update_block_checksum(const std::uint8_t* block);

} // namespace firmware
