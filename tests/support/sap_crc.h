// The stand-alone programmers' CRC-32 as the device computes it, written for the tests independently of
// the simulator and the updater: reflected polynomial 0xEDB88320, from 0, no final inversion.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::uint32_t sap_crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

} // namespace testsupport
