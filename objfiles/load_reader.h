// Object-file reader interface: the seven entries and the probe test through which the load
// dispatcher drives a format reader. A reader reports only through the load context of the
// current debug context (objfiles/load_context.h).
#pragma once

#include <cstdint>
#include <string>

namespace objfiles {

// Reader numbers: the order in which the probe tries them and their slot in the reader table.
enum : std::uint16_t {
    READER_SREC = 1,       // S-record with MAP file (readers/srec_reader.cpp)
    READER_IEEE695 = 2,    // IEEE-695 (readers/ieee695*)
    READER_ELF = 3,        // ELF with DWARF (readers/elf*)
    READER_IMAGECRAFT = 4, // ImageCraft debug file (readers/imagecraft_reader.cpp)
    READER_INTELHEX = 5,   // Intel HEX (readers/ihex_reader.cpp)
};

// Number of reader slots; the probe and the filter text walk slots 1..LOAD_READER_COUNT.
constexpr std::uint8_t LOAD_READER_COUNT = 5;

using ReaderEntry = void (*)();
using ReaderFilterEntry = void (*)(std::string& item);

// One reader's entry points. Every entry but filter takes no arguments and reports through the
// load context:
//   name           set_format_name(...)
//   open           error code 0, open the file named in the load context; non-zero code on failure.
//                  For readers 1 and 2 it is also the probe test (test stays null).
//   load           next data block through set_block_address/count/data; count 0 = no more data
//   debug          fill the debug database (load modes 1 and 2 only)
//   close          close whatever is open; nothing when nothing is open
//   error_message  set_load_error_text(...) for the current error code (a text for unknown codes too)
//   filter         the open-dialog item: description, " | ", patterns separated by ";"
//   test           probe test of readers 3, 4, 5: error code 0 when the file has the format. It
//                  may leave the file open; the probe calls close after every test.
// A slot whose name entry is null is empty: the probe and the filter text skip it.
struct LoadReader {
    ReaderEntry name = nullptr;
    ReaderEntry open = nullptr;
    ReaderEntry load = nullptr;
    ReaderEntry debug = nullptr;
    ReaderEntry close = nullptr;
    ReaderEntry error_message = nullptr;
    ReaderFilterEntry filter = nullptr;
    ReaderEntry test = nullptr;
};

// Puts a reader into slot `number` (1..LOAD_READER_COUNT) of every debug context's reader table;
// another number is ignored. Call it only from the register_*_reader functions below.
void install_load_reader(std::uint16_t number, const LoadReader& reader);

// register_load_readers (load_dispatcher.cpp) calls each of these once, in reader-number order,
// from the dispatcher's init. Each is defined in its reader's own file and calls
// install_load_reader with its number and entries; nothing registers itself from a static
// initialiser.
void register_srec_reader();       // objfiles/readers/srec_reader.cpp
void register_ieee695_reader();    // objfiles/readers/ieee695*.cpp
void register_elf_reader();        // objfiles/readers/elf*.cpp
void register_imagecraft_reader(); // objfiles/readers/imagecraft_reader.cpp
void register_intelhex_reader();   // objfiles/readers/ihex_reader.cpp

// Fills the reader table of every context (the calls above).
void register_load_readers();

} // namespace objfiles
