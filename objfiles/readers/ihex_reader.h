// Reader 5: Intel HEX files. Object data only.
#pragma once

#include <string>

namespace objfiles {

void init_intelhex_reader();
void shutdown_intelhex_reader();

void DEBUG_DLL_TEST_INTELHEX();
void DEBUG_DLL_NAME_INTELHEX();
void DEBUG_DLL_OPEN_INTELHEX();
void DEBUG_DLL_LOAD_INTELHEX();
void DEBUG_DLL_DEBUG_INTELHEX();
void DEBUG_DLL_CLOSE_INTELHEX();
void DEBUG_DLL_ERROR_INTELHEX();
void DEBUG_DLL_FILTER_INTELHEX(std::string& item);

// Intel HEX reader error codes (load context error code).
enum : unsigned char {
    IHEX_ERR_NO_FILE = 1,
    IHEX_ERR_UNEXPECTED_TEXT = 2,
    IHEX_ERR_CHECKSUM = 3,
    IHEX_ERR_SEGMENT_ADDRESS = 4,
    IHEX_ERR_RECORD_TYPE = 5,
    IHEX_ERR_TRUNCATED = 6,
    IHEX_ERR_BAD_HEX = 7,
    IHEX_ERR_LINEAR_ADDRESS_COUNT = 8,
    IHEX_ERR_UNREADABLE = 9,
    // A line that holds data the reader cannot take whole; the texts name the file and the line.
    IHEX_ERR_CONTROL_CHARACTER = 10,
    IHEX_ERR_TEXT_AFTER_RECORD = 11, // a second record joined to the first, or other text after it
    IHEX_ERR_UNEXPECTED = 255,       // a failure that the reader did not foresee
};

} // namespace objfiles
