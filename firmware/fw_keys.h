// The bootloader scrambler's tables and the flash-sequence confirmation byte. They are our own values:
// the pod firmware (here the simulator, which keeps its own copy that a test holds equal to these) uses
// the same ones, so the two sides understand each other and nobody else's pods are addressed.
#pragma once
#include <array>
#include <cstdint>

namespace firmware {

using ScrambleTable = std::array<std::uint8_t, 256>;

// A substitution, its exact inverse, and the key table added after it.
extern const ScrambleTable kBootSubstitution;
extern const ScrambleTable kBootInverse;
extern const ScrambleTable kBootKey;

// The one byte that opens (0xAD) and closes (0xAE) a series of flash commands.
inline constexpr std::uint8_t kFlashConfirmByte = 0xC5;

// The key byte written before the checksum of a pod's updated-firmware block.
inline constexpr std::uint8_t kUpdateBlockKey = 0x5C;

} // namespace firmware
