#pragma once
// Object file choice (SS), serial-number files (.SER: CS), and programming the next serial number (PS).
//
// A .SER file is one line of hexadecimal fields: count (2), address (8), then per serial byte its
// highest, current and restart value (2 each), then an optional "L" for the reversed byte order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

inline constexpr int kSerialBytesMax = 16;

struct SerialState {
    std::uint8_t serial_byte_count = 0;
    std::uint32_t serial_address = 0;
    std::array<std::uint8_t, kSerialBytesMax> serial_max{};
    std::array<std::uint8_t, kSerialBytesMax> serial_current{};
    std::array<std::uint8_t, kSerialBytesMax> serial_min{};
    bool serial_ascending_order = true;
    std::string serial_text;
};
extern SerialState serial;

void init_prog_serial();
void shutdown_prog_serial();

// The file a name given to SS or CS stands for, found whatever the case of the name; false when none.
bool resolve_file_name(std::string& name);
void specify_object_file();
void choose_serial_file();
// Parses the text of a .SER file into the state; false when a field is not hexadecimal or the count
// does not fit.
bool parse_serial_text(const std::string& text);
// The file's line for the current state (no line end).
std::string format_serial_text();
// The serial file `file`'s number into the state, saying nothing; false when it cannot be read.
bool read_serial_file_quietly(const std::string& file);
void read_serial_file();
// The restored serial file (desktop file) read at start; false when it cannot be read.
bool restore_serial_file();
// Before a command first uses a file this run did not choose (restored from the desktop file), a line
// names it; once each.
void name_restored_object_file();
void name_restored_serial_file();
bool increment_serial_number();
// Whether the placement puts every byte of the current number where the file says: in the module's
// memory, outside the preserved ranges. PS refuses a number that it would write in part.
bool serial_number_placed_whole();
// The program range PS writes the current number in: from its address's word to the word 18 bytes on,
// ending at the top of the address space.
std::uint32_t serial_range_low();
std::uint32_t serial_range_high();
// Whether the current number can be counted up once programmed: PS refuses one at the end of its range.
bool serial_number_counts_up();
// The current number's bytes as PS writes them from its address on: in the file's order, or the other
// way round for a number whose file ends in "L".
std::vector<std::uint8_t> serial_number_bytes();
// PS's checks of the serial file itself: it can be held (a regular file this user may open for writing
// and lock; one another station's PS holds now is waited for), as PS counts it up in place. PS refuses a
// file that fails them before the number goes out; EM's look at the script ahead asks them of a later PS.
bool serial_file_takes_count_up(const std::string& file);
void program_serial_number();

} // namespace engine
