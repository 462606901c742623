// Debug contexts and the load context: the state shared by the load dispatcher and the format
// readers. There are three contexts (1..3); every accessor works on the current one, and a
// current context number outside 1..3 acts as context 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace objfiles {

constexpr std::uint8_t DEBUG_CONTEXT_COUNT_MAX = 3;
constexpr std::size_t BLOCK_DATA_SIZE = 256;
using BlockData = std::array<std::uint8_t, BLOCK_DATA_SIZE>;

// Context selector -------------------------------------------------------------------------------

void init_debug_context();     // number, selected and count := 1
void shutdown_debug_context(); // nothing to release; kept for the start-up/shut-down order

std::uint8_t current_context();  // the raw current number (routing maps 0 and 4.. to 1)
std::uint8_t selected_context(); // the context last selected
std::uint8_t context_count();    // contexts in use
// Makes n current and selected when context_count() >= 2, 1 <= n <= count and n differs from the
// selected context; otherwise nothing happens.
void select_context(std::uint8_t n);
// Raw setters; neither program calls them (both work in context 1). Tests use them.
void set_context_count(std::uint8_t n);
void set_debug_context_number(std::uint8_t n);

// Load context of the current context --------------------------------------------------------------

std::uint32_t get_object_record_count();
void set_object_record_count(std::uint32_t n);
std::uint32_t get_object_byte_count();
void set_object_byte_count(std::uint32_t n);

std::uint16_t get_block_count();       // valid bytes in the block, 0..256; 0 from load = no more data
void set_block_count(std::uint16_t n); // values above 256 are stored as 256
std::uint32_t get_block_address();
void set_block_address(std::uint32_t a);
void get_block_data(BlockData& out);
void set_block_data(const BlockData& data);

std::uint16_t get_current_reader_number();
std::string get_format_name();
void set_format_name(const std::string& name);
std::string get_load_error_text();
void set_load_error_text(const std::string& text);
std::string get_load_file_name();
std::uint8_t get_load_reader_count();
std::uint8_t get_load_error_code();
void set_load_error_code(std::uint8_t code);

// Checksum options: 0 = the reader verifies every record's checksum (the start value).
std::uint8_t srec_skip_checksum();
void set_srec_skip_checksum(std::uint8_t v);
std::uint8_t ihex_skip_checksum();
void set_ihex_skip_checksum(std::uint8_t v);

// Values beside the load context
std::uint8_t get_loaded_format_kind(); // reader number of the file the probe last accepted
std::uint8_t get_compiler_id();
void set_compiler_id(std::uint8_t id);
std::uint8_t get_small_pointer_size(); // 2
std::uint8_t get_large_pointer_size(); // 4

// The combined open-dialog filter text of every registered reader; empty when the current
// context number is outside 1..3.
void get_load_filter_text(std::string& out);
std::string get_load_filter_text();

} // namespace objfiles
