// The engine's window on the object-record store: load an object file, walk it record by record or byte
// by byte with MOVE_ADDRESSES= applied, and fill the store from a scrambled S-record firmware image.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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
// The encoder of the same format, for the tools that make firmware image files and for tests.
std::string scramble_srecord_image(std::string_view plain_text, bool with_header);

// How an image file holds its S-record text.
enum class ImageEncoding {
    scrambled_with_header, // the region bootloader's images
    scrambled,
    plain, // an S-record text file as it stands
};

// A line longer than this comes in pieces of this length: no S-record is half as long.
inline constexpr std::size_t kImageLineMax = 1024;

// The lines of an image's text, one after another: of a text held in memory, or of an image file read
// and descrambled piece by piece, so that a file of any size is never held whole and a reader that stops
// reads no further. CR is no part of a line.
class ImageLines {
public:
    explicit ImageLines(std::string_view text);
    // The file as it is named (no case-blind search). Check opened() and header_found() before reading.
    ImageLines(const std::string& file, ImageEncoding encoding);
    ImageLines(const ImageLines&) = delete;
    ImageLines& operator=(const ImageLines&) = delete;

    bool opened() const { return opened_; }
    // False when the encoding wants the image header and the file does not begin with it.
    bool header_found() const { return header_found_; }
    // The next line; false at the end of the text, or when the file could not be read on (read_failed).
    bool next(std::string& line);
    bool read_failed() const { return read_failed_; }

private:
    int next_byte();

    std::string_view text_;
    std::size_t text_at_ = 0;
    std::ifstream file_;
    std::vector<char> chunk_;
    std::size_t chunk_at_ = 0, chunk_length_ = 0;
    bool from_file_ = false, opened_ = true, header_found_ = true, read_failed_ = false;
    bool descramble_ = false, substitution_ = false;
    std::uint8_t key_ = 0, offset_ = 0;
};

// Loads an image into the store line by line: begin, each line (false: the load failed and the store is
// emptied; ESC ends it too), end (false for an image cut short; otherwise the walk stands on its first
// record). Only S1, S2 and S3 records carry data.
void begin_image_load();
bool load_image_line(const std::string& line);
bool end_image_load();

std::uint32_t get_image_end_address();
void set_image_end_address(std::uint32_t address);

void init_image_walk();
void shutdown_image_walk();

} // namespace engine
