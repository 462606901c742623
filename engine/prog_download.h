#pragma once
// Algorithm download into target RAM: the S-records of a .12P file are gathered into contiguous runs
// and written with one block write each, read back to check them, and brought in on demand when the
// algorithm is split into overlay sections. Also the PLL step of init_prg.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace engine {

struct DownloadState {
    // Record reader (shared with the serial and unsorted object-file readers).
    std::uint16_t record_data_count = 0;
    std::string line; // the current text line
    // Overlay state.
    std::string overlay_file_name;
    std::uint32_t loaded_section = 0;
    bool first_section_pending = true;
    // The last overlay load did not reach the target whole: its section is loaded again at the next
    // call, and no routine of it may run meanwhile.
    bool overlay_failed = false;
    bool pll_step_active = false;
};
extern DownloadState download;

void init_prog_download();
void shutdown_prog_download();

// 6 upper-case hexadecimal digits: bits 16-23, then bits 0-15.
std::string HexAddr(std::uint32_t address);
// Hexadecimal digit value of a character, 0xFFFF for any other character.
std::uint16_t hex_digit(char c);
// Two hex digits at text[pos], pos 0-based; false when either is no digit or the text is too short.
bool hex_pair(std::string_view text, std::size_t pos, std::uint8_t& value);
bool hex_number(std::string_view text, std::size_t pos, std::size_t digits, std::uint32_t& value);

// Target address of a byte that differs in the last verify_prg (for the message of CM).
std::uint32_t verify_prg_failed_address();

void download_algorithm_srecords(const std::string& file_name);
// The bytes CM's download of `file_name` writes into target RAM (the first section, when the algorithm is
// in sections), by address, without sending anything; false when the file cannot be read or a record
// is malformed.
bool algorithm_download_image(const std::string& file_name, std::map<std::uint32_t, std::uint8_t>& image);
// Run address of a function entry; loads the entry's overlay section first when needed. A load that
// fails is reported and leaves download.overlay_failed set: the caller must not run the address.
std::uint32_t load_algorithm_srecords(std::uint32_t address, bool show);
bool verify_prg(const std::string& file_name);
bool init_prg();
bool enable_hcs12_pll(std::uint16_t synr, std::uint16_t refdv, std::uint16_t delay);

} // namespace engine
