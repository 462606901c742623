// ELF reader (reader 3): big-endian ELF executables with DWARF 2 to 4 debugging information. The
// object data comes from the loadable program headers; the open also reads the DWARF string,
// abbreviation and unit tables (readers/dwarf/dwarf_tables.h), so a file whose DWARF data is present
// but broken is refused even when only object data is wanted.
//
// The file is held in memory at its offsets (the ELF file buffer): the header check reads its first bytes
// only, the open the parts its headers point at; every other ELF and DWARF module reads it
// through bounded views of it (readers/byte_view.h), each with its own cursor. A read outside the file
// is turned into the reader's range error once, at the reader's entries. One set of state for the whole
// program: loads never overlap.
#pragma once

#include "objfiles/readers/byte_view.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace objfiles {

// Error codes of this reader (the load context's error code while reader 3 runs).
enum : std::uint8_t {
    ELF_ERR_NO_FILE = 1,
    ELF_ERR_BAD_HEADER = 2,
    ELF_ERR_NOT_EXECUTABLE = 3,
    ELF_ERR_NOT_BIG_ENDIAN = 5,
    ELF_ERR_NO_PROGRAM_HEADERS = 6,
    ELF_ERR_NOT_32BIT = 8,
    ELF_ERR_NO_LOADABLE = 10,
    ELF_ERR_DWARF_VERSION = 18,
    ELF_ERR_MEMORY = 20,
    ELF_ERR_ABBREV_INVALID = 22,
    ELF_ERR_DEBUG_INFO_INVALID = 24,
};

// The message every read or seek outside the file raises (after its status line).
inline constexpr const char* kElfLoadError = "Elf Load Error...";

struct ElfHeader {
    std::uint8_t e_ident[16] = {};
    std::uint16_t e_type = 0;
    std::uint16_t e_machine = 0;
    std::uint32_t e_version = 0;
    std::uint32_t e_entry = 0;
    std::uint32_t e_phoff = 0;
    std::uint32_t e_shoff = 0;
    std::uint32_t e_flags = 0;
    std::uint16_t e_ehsize = 0;
    std::uint16_t e_phentsize = 0;
    std::uint16_t e_phnum = 0;
    std::uint16_t e_shentsize = 0;
    std::uint16_t e_shnum = 0;
    std::uint16_t e_shstrndx = 0;
};

struct ProgramHeader {
    std::uint32_t p_type = 0;
    std::uint32_t p_offset = 0;
    std::uint32_t p_vaddr = 0;
    std::uint32_t p_paddr = 0;
    std::uint32_t p_filesz = 0;
    std::uint32_t p_memsz = 0;
    std::uint32_t p_flags = 0;
    std::uint32_t p_align = 0;
};

struct SectionHeader {
    std::uint32_t sh_name = 0;
    std::uint32_t sh_type = 0;
    std::uint32_t sh_flags = 0;
    std::uint32_t sh_addr = 0;
    std::uint32_t sh_offset = 0;
    std::uint32_t sh_size = 0;
    std::uint32_t sh_link = 0;
    std::uint32_t sh_info = 0;
    std::uint32_t sh_addralign = 0;
    std::uint32_t sh_entsize = 0;
};

struct LoadEntry {
    std::uint32_t header_index = 0; // into program_headers
    std::uint32_t load_address = 0; // p_paddr or p_vaddr
};

struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The ELF file buffer: the file's bytes at their offsets. Until the open holds the file (`held` = `size`)
// only its first bytes are in it. A part is read in when the open comes to it; the bytes of parts never
// read stay zero and take no memory, so a file costs what its headers point at, not its size.
struct ElfFileBuffer {
    std::uint8_t loaded = 0;
    bool unreadable = false; // the last open failed because the file could not be opened
    std::unique_ptr<std::uint8_t[], FreeBytes> data;
    std::uint32_t size = 0;                     // the file's length
    std::uint32_t held = 0;                     // the bytes of `data` that views reach
    std::unique_ptr<std::FILE, CloseFile> file; // open while parts may be read in
};

struct ElfReaderState {
    ElfFileBuffer buffer;
    bool target_little_endian = false;
    ElfHeader header;
    std::vector<ProgramHeader> program_headers;
    std::vector<SectionHeader> section_headers;
    std::vector<std::string> section_names;
    std::vector<LoadEntry> load_list;
    std::vector<std::uint32_t> allocatable_sections; // section indexes by ascending sh_addr

    std::string elf_file_name;
    std::uint8_t open_flag = 0;
    std::uint32_t current_load_entry = 0;
    std::uint64_t remaining_byte_count = 0;
    std::uint32_t current_address = 0;
    std::uint8_t use_physical_addresses = 0;
    std::uint32_t lowest_load_address = 0;
    std::uint32_t highest_load_address = 0;
    std::uint8_t has_section_headers = 0;
    std::uint8_t debug_abbrev_usable = 0;
    std::uint8_t debug_info_usable = 0;
    std::uint32_t debug_frame_section = 0;
    std::uint32_t debug_line_section = 0;
    std::uint32_t debug_abbrev_offset = 0;
    std::uint32_t debug_abbrev_address = 0;
    std::uint32_t debug_abbrev_size = 0;
    std::uint32_t debug_info_offset = 0;
    std::uint32_t debug_str_start = 0;
    std::uint32_t debug_str_end = 0;
    std::vector<std::uint8_t> debug_loc_image;
};

ElfReaderState& elf_reader_state();

void init_elf_reader();     // buffer closed, every table empty
void shutdown_elf_reader(); // frees the buffer and every table

// The reader's entries (reader interface, objfiles/load_reader.h).
void DEBUG_DLL_TEST_ELF();
void DEBUG_DLL_OPEN_ELF();
void DEBUG_DLL_LOAD_ELF();
void DEBUG_DLL_DEBUG_ELF();
void DEBUG_DLL_CLOSE_ELF();
void DEBUG_DLL_NAME_ELF();
void DEBUG_DLL_FILTER_ELF(std::string& item);
void DEBUG_DLL_ERROR_ELF();

// The text of an error code of this reader.
std::string elf_error_text(std::uint8_t code);

// File buffer. A view of it reads at file offsets; a read or seek outside the file that reaches one
// of the reader's entries writes its status line, sets error code 20, closes the buffer and raises
// shell::CommandException(kElfLoadError).
void elf_buffer_open(const std::string& file_name); // the whole file
void elf_buffer_close();
ByteView elf_file_view(); // the whole file; empty while the buffer is closed

// The sum of p_filesz over the load list.
std::uint64_t elf_object_byte_total();

// Loadable segments may overlap, so a small file could ask for far more bytes than it holds: an open
// whose load list adds up to more than this is refused with error 20, as the IEEE-695 reader caps its
// loads.
inline constexpr std::uint64_t kElfMaxLoadBytes = 16u * 1024u * 1024u;

} // namespace objfiles
