// Builds and checks .12P algorithm files: header and keyword lines, the algorithm's S-records, the
// end-of-text byte 0x1A and the CRC-16 of everything before it, low byte first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace alg12p {

// CRC-16 of the algorithm files: polynomial 0x1021, start 0, the byte added after the table step.
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16(const std::vector<std::uint8_t>& bytes);

// The file from its text lines (written with CR LF) and an S-record file whose S1, S2 and S3 records
// are taken in order (S0, S5, S7-S9 are left out). False with a message when a record is malformed.
bool build(const std::vector<std::string>& header_lines, const std::string& srecords,
           std::vector<std::uint8_t>* file, std::string* error);

// The check the programmer makes: CRC of the text up to the first 0x1A against the two bytes after it.
bool check(const std::vector<std::uint8_t>& file, std::uint16_t* computed);

// Lines of a text with LF, CR LF or CR line ends.
std::vector<std::string> split_lines(const std::string& text);

} // namespace alg12p
