// Reader 1: Motorola S-record files, with the MAP debug file of the same base name.
#pragma once

#include <cstdio>
#include <string>

namespace objfiles {

void init_srec_reader();     // closes anything open, state reset
void shutdown_srec_reader(); // closes anything open

void DEBUG_DLL_NAME_SREC();
void DEBUG_DLL_OPEN_SREC(); // also the probe test
void DEBUG_DLL_LOAD_SREC();
void DEBUG_DLL_DEBUG_SREC();
void DEBUG_DLL_CLOSE_SREC();
void DEBUG_DLL_ERROR_SREC();
void DEBUG_DLL_FILTER_SREC(std::string& item);

// S-record reader error codes (load context error code).
enum : unsigned char {
    SREC_ERR_NO_FILE = 1,
    SREC_ERR_BAD_HEX = 2,
    SREC_ERR_CHECKSUM = 3,
    SREC_ERR_MAP_HEADER = 4,
    SREC_ERR_FILES_SPACE = 5,
    SREC_ERR_LINE_SPACE = 6,
    SREC_ERR_SYMBOL_SPACE = 7,
    SREC_ERR_NO_DATA = 8,
    SREC_ERR_TRUNCATED = 9,
    SREC_ERR_COUNT_TOO_SMALL = 10,
    SREC_ERR_DAMAGED_LINE = 11, // a data line whose "S" or record type is not one
    SREC_ERR_RECORD_COUNT = 12, // an S5 or S6 count differs from the data records read
    SREC_ERR_S4 = 13,
    SREC_ERR_MAP_TRUNCATED = 14, // the MAP file ends inside its header, name table or a record
    // A line that holds data the reader cannot take whole; the texts name the file and the line.
    SREC_ERR_CONTROL_CHARACTER = 15,
    SREC_ERR_TEXT_AFTER_RECORD = 16, // a second record joined to the first, or other text after it
    SREC_ERR_BLANK_IN_RECORD = 17,
    SREC_ERR_DATA_IN_RECORD = 18,      // a count or end record with data bytes
    SREC_ERR_HEADER_WITH_ADDRESS = 19, // an S0 record with an address after other records
    SREC_ERR_DAMAGED_RECORD = 20,      // a record after the first with characters before or in its type
    SREC_ERR_INTEL_HEX_RECORD = 21,
};

// The MAP file found by the open entry, positioned just after its 26-byte header; null when none
// is open. The MAP debug records read it from there.
std::FILE* srec_map_file();

} // namespace objfiles
