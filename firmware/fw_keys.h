// The bootloader scrambler's tables and the flash-sequence confirmation byte. They are our own values:
// the pod firmware (here the simulator, which keeps its own copy that a test holds equal to these) uses
// the same ones, so the two sides understand each other and nobody else's pods are addressed.
#pragma once
#include <array>
#include <cstddef>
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

// The digest a pod in its bootloader keeps of its information blocks (07 B0, B1, B2; each 16 bytes, the
// last four bytes of the third the digest itself, most significant first). From the start value, for
// each byte b: d := (d xor b) x factor, then d := d xor (d >> 15); at the end d xor the final value.
inline constexpr std::size_t kInfoBlockSize = 16;
inline constexpr std::uint32_t kInfoDigestStart = 0x48425644;
inline constexpr std::uint32_t kInfoDigestFactor = 0x2F6B5A1D;
inline constexpr std::uint32_t kInfoDigestFinal = 0xA5C3E10F;

} // namespace firmware
