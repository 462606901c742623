// The engine's window on the object-record store: load an object file, walk it record by record or byte
// by byte with MOVE_ADDRESSES= applied, and fill the store from a scrambled S-record firmware image.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

inline constexpr std::size_t kImageRecordMax = 256;

bool object_image_load(const std::string& file_name);
void object_image_first_record();
void object_image_rewind();
// The next record, address translated. A record that crosses the edge of a MOVE_ADDRESSES= row is handed
// out in pieces, each wholly inside or wholly outside the row, so every byte lands where its own address
// says. buffer must hold kImageRecordMax bytes.
bool object_image_next_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t* buffer);
// At the end: false, address 0xFFFFFFFF, byte 0.
bool object_image_next_byte(std::uint32_t& address, std::uint8_t& byte);
bool translate_move_addresses(std::uint32_t& address);
void clear_object_image();
bool object_image_error();
std::uint32_t object_image_byte_counter();

bool load_scrambled_srecord(const std::string& file_name, bool header_check);
bool load_scrambled_srecord_nocheck(const std::string& file_name);
// The two halves of that load, for a caller that checks the image text before it loads it: the text
// of a stored image (nothing when the header is required and missing), and the load of such a text.
std::optional<std::string> descramble_srecord_image(std::string_view stored, bool with_header);
bool load_srecord_image_text(std::string_view plain_text);
// The encoder of the same format, for the tools that make firmware image files and for tests.
std::string scramble_srecord_image(std::string_view plain_text, bool with_header);

std::uint32_t get_image_end_address();
void set_image_end_address(std::uint32_t address);

void init_image_walk();
void shutdown_image_walk();

} // namespace engine
