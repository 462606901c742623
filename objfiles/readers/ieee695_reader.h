// IEEE-695 reader (reader 2), object side: absolute modules. A forward-only byte parser: it always
// holds the byte read last, every record routine starts with the record's first byte in hand and
// ends with the first byte of the following record in hand. The debug part reads through the same
// routines and state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace objfiles {

enum : std::uint8_t {
    IEEE_ERR_NO_FILE = 1,
    IEEE_ERR_STRING = 2,
    IEEE_ERR_NUMBER = 3,
    IEEE_ERR_NO_MB = 4,
    IEEE_ERR_NO_AD = 5,
    IEEE_ERR_PART_POINTER = 6,
    IEEE_ERR_NULL_PART = 7,
    IEEE_ERR_NOT_ABSOLUTE = 9,
    IEEE_ERR_DATA_PART = 10,
    IEEE_ERR_DEBUG_BLOCK = 11,
    IEEE_ERR_DEBUG_SPACE = 12,
    IEEE_ERR_NO_MEMORY = 13,
    IEEE_ERR_NUMBER_TOO_LARGE = 14,
};

// Repeated data may not make one load deliver more than this many bytes (the HCS12X global address
// space is 8 MB): a repeat count beyond it is error 10, not hours of copies.
inline constexpr std::uint64_t kIeee695MaxLoadBytes = 16u * 1024u * 1024u;
// And no more blocks than that many bytes take in full 127-byte load records, twice over: a repeat
// of one-byte blocks may not fill the record store with millions of records.
inline constexpr std::uint64_t kIeee695MaxLoadBlocks = 256u * 1024u;

struct Ieee695State {
    std::FILE* file = nullptr;
    bool file_open = false;
    std::uint64_t file_size = 0;
    std::uint64_t file_position = 0;
    std::string file_name; // as last tried

    std::uint8_t data_byte = 0;
    bool read_past_end = false; // a read found no byte: data_byte is an old one
    std::uint32_t Hexnumber = 0;
    std::string Name_Str;
    std::uint32_t WVAR[8] = {};
    std::uint16_t Index = 0;
    std::uint32_t assigned_value = 0;
    std::uint32_t Repeat_load = 0;
    std::uint32_t next_block_address = 0;
    bool Send_load_continue = false;
    bool first_load = false;
    bool loop_ended = false; // an ASG or attribute-38 record ended the record loop
    // Where the data part ends: the trailer part, else the module end, as the header's part pointers say
    // (the file's end when they name neither). Records and load runs of the data part stop there.
    std::uint64_t data_part_end = 0;
    bool data_part_ended = false; // a record began right there
    std::uint64_t delivered_bytes = 0;
    std::uint64_t delivered_blocks = 0;
    std::vector<std::uint8_t> More_bytes; // debug work area, 4096 bytes while open
};

Ieee695State& ieee695_state();

void init_ieee695_reader();
void shutdown_ieee695_reader(); // closes the file

// Entries (objfiles/load_reader.h).
void DEBUG_DLL_NAME_695();
void DEBUG_DLL_FILTER_695(std::string& item);
void DEBUG_DLL_ERROR_695();
void DEBUG_DLL_OPEN_695();
void DEBUG_DLL_LOAD_695();
void DEBUG_DLL_CLOSE_695();
void DEBUG_DLL_DEBUG_695();

std::string ieee695_error_text(std::uint8_t code);

// Byte level: one byte into data_byte (nothing at the end of the file); the end of the file is
// reached once its last byte has been read.
void ieee695_read_byte();
bool ieee695_eof();
void ieee695_seek(std::uint64_t offset);

// Record routines (true: parsed).
bool Get_str();
bool Get_HexNumber();
void skip_numbers();
bool Get_mb();
bool GET_AD();
bool GET_AS();
bool GET_ASI(bool check);
bool GET_ASN(bool check);
bool GET_NN();
bool GET_AT();
bool GET_SB();
bool SEND_LOAD();
bool GET_LD();
bool GET_RE();

} // namespace objfiles
