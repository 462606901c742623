// Reader 4: ImageCraft debug files (text, version 1.1). No object data; the debug entry fills the
// debug record database with source files, lines, functions, variables and their types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objfiles {

enum : std::uint8_t {
    IMAGECRAFT_ERR_NO_FILE = 1,
    IMAGECRAFT_ERR_HEADER = 2,
    IMAGECRAFT_ERR_VERSION = 3,
    IMAGECRAFT_ERR_NUMBER = 4,       // a word that is no valid number
    IMAGECRAFT_ERR_DIMENSION = 5,    // an array dimension of length 0
    IMAGECRAFT_ERR_NO_FILE_LINE = 6, // a record that needs a source file before any FILE line
    IMAGECRAFT_ERR_TYPE_DEPTH = 7,   // a type text nested deeper than the reader follows
    IMAGECRAFT_ERR_UNREADABLE = 8,   // the file cannot be read
    IMAGECRAFT_ERR_FILE_TABLE = 13,  // the source-file table is full
};

// Pointer and array texts nest at most this deep.
constexpr unsigned kImageCraftTypeDepthMax = 32;

void init_imagecraft_reader();
void shutdown_imagecraft_reader();

void DEBUG_DLL_TEST_IMAGECRAFT();
void DEBUG_DLL_NAME_IMAGECRAFT();
void DEBUG_DLL_ERROR_IMAGECRAFT();
void DEBUG_DLL_LOAD_IMAGECRAFT();
void DEBUG_DLL_OPEN_IMAGECRAFT();
void DEBUG_DLL_CLOSE_IMAGECRAFT();
void DEBUG_DLL_DEBUG_IMAGECRAFT();
void DEBUG_DLL_FILTER_IMAGECRAFT(std::string& item);

// The debug read over the text of a file (what the debug entry does once it has the file's
// bytes); `file_name` gives the folder of FILE lines before any DIR line. Sets the error code.
void imagecraft_read_debug_text(const std::string& text, const std::string& file_name);

} // namespace objfiles
