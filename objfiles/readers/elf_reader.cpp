// ELF reader: header check, program and section headers, load list and block delivery.
#include "objfiles/readers/elf_reader.h"

#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"
#include "objfiles/readers/dwarf/dwarf_frame.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/dwarf/dwarf_walker.h"
#include "shell/desktop.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace objfiles {

namespace {

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t kSectionNoBits = 8; // SHT_NOBITS: no bytes in the file
constexpr std::size_t kShortString = 255;

ElfReaderState elf;

void open_head(const std::string& file_name);
bool hold_file();
bool read_part(std::uint64_t offset, std::uint64_t length);

std::string cut255(std::string text) {
    if (text.size() > kShortString) text.resize(kShortString);
    return text;
}

// A read or seek outside the file: status line, code 20, buffer closed, CommandException. Raised only
// by `guarded`, where the reader's entries meet a view that ran out of bytes.
[[noreturn]] void range_error(int n) {
    shell::writeln_status("Error Loading Elf/Dware : Object Data Out of Range " + std::to_string(n) + ".");
    set_load_error_code(ELF_ERR_MEMORY);
    elf_buffer_close();
    elf.open_flag = 0;
    throw shell::CommandException(kElfLoadError);
}

// The header check's "report": the code's text as a status line, buffer closed.
void report(std::uint8_t code) {
    set_load_error_code(code);
    DEBUG_DLL_ERROR_ELF();
    shell::writeln_status(get_load_error_text());
    elf_buffer_close();
    elf.open_flag = 0;
}

// An open step failed with the code already set: buffer closed.
void fail_open() {
    elf_buffer_close();
    elf.open_flag = 0;
}

// Runs an entry's work; a view that ran out of the file ends it with the range error: 4 for an offset
// outside the file, 1 for bytes that run past its end.
template <typename Work> auto guarded(Work work) {
    try {
        return work();
    } catch (const ByteViewOverrun& e) {
        range_error(e.seek() ? 4 : 1);
    }
}

// Header fields in the file's byte order.
std::uint16_t field16(ByteView& in) {
    return static_cast<std::uint16_t>(in.read_uint(2, !elf.target_little_endian));
}
std::uint32_t field32(ByteView& in) {
    return static_cast<std::uint32_t>(in.read_uint(4, !elf.target_little_endian));
}
std::uint64_t field64(ByteView& in) {
    return in.read_uint(8, !elf.target_little_endian);
}

// A field of a 64-bit file that this reader uses must fit 32 bits; it is never cut.
bool fits32(std::uint64_t v, std::uint32_t& out) {
    if (v > 0xFFFFFFFFu) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// The bytes from the first of `count` records of `record_size` bytes, `stride` apart, to the end of the last.
std::uint64_t table_length(std::uint64_t count, std::uint64_t stride, std::uint64_t record_size) {
    return count == 0 ? 0 : (count - 1) * stride + record_size;
}

// A table of `count` records of `record_size` bytes, `stride` apart from `offset`, must lie inside
// the file before anything is sized from the count.
void check_table_in_file(std::uint64_t offset, std::uint64_t count, std::uint64_t stride,
                         std::uint64_t record_size) {
    if (count == 0) return;
    elf_file_view().sub(offset + (count - 1) * stride, record_size);
}

bool is64() {
    return elf.header.e_ident[4] == 2;
}

// Step A: the header check. True when the file is taken.
bool header_check() {
    elf.open_flag = 0;
    set_load_error_code(0);
    elf.elf_file_name = get_load_file_name();
    if (!shell::is_existing_file(elf.elf_file_name)) {
        elf.elf_file_name = shell::ForceExtension(elf.elf_file_name, "elf");
        if (!shell::is_existing_file(elf.elf_file_name)) {
            set_load_error_code(ELF_ERR_NO_FILE);
            return false;
        }
    }
    open_head(elf.elf_file_name);
    if (!elf.buffer.loaded && elf.buffer.unreadable) {
        // A file that cannot be opened shows nothing of an ELF file: the probe goes on to the next reader
        // (the load names a file it was given that cannot be read).
        set_load_error_code(ELF_ERR_BAD_HEADER);
        DEBUG_DLL_ERROR_ELF();
        elf_buffer_close();
        return false;
    }
    if (!elf.buffer.loaded) {
        report(ELF_ERR_MEMORY);
        return false;
    }
    // A file too short for the identification that does not even start with the magic (an empty or
    // cut text file) is simply not an ELF file: the probe goes on to the next reader, no range error.
    const std::uint8_t* head = elf.buffer.data.get();
    const bool starts_with_magic =
        elf.buffer.held >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    ByteView in = elf_file_view();
    std::uint8_t ident[16] = {};
    if (elf.buffer.held >= 16 || starts_with_magic) in.read(ident, 16);
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
        set_load_error_code(ELF_ERR_BAD_HEADER);
        DEBUG_DLL_ERROR_ELF();
        elf_buffer_close();
        return false;
    }
    if (ident[5] != 2) {
        report(ELF_ERR_NOT_BIG_ENDIAN);
        return false;
    }
    elf.target_little_endian = false;
    if (ident[4] != 1 && ident[4] != 2) {
        report(ELF_ERR_NOT_32BIT);
        return false;
    }
    ElfHeader h;
    in = elf_file_view();
    in.read(h.e_ident, 16);
    h.e_type = field16(in);
    h.e_machine = field16(in);
    h.e_version = field32(in);
    if (h.e_ident[4] == 1) {
        h.e_entry = field32(in);
        h.e_phoff = field32(in);
        h.e_shoff = field32(in);
    } else {
        const std::uint64_t entry = field64(in);
        const std::uint64_t phoff = field64(in);
        const std::uint64_t shoff = field64(in);
        h.e_entry = static_cast<std::uint32_t>(entry); // not used by this reader
        if (!fits32(phoff, h.e_phoff) || !fits32(shoff, h.e_shoff)) {
            elf.header = h;
            report(ELF_ERR_NOT_32BIT);
            return false;
        }
    }
    h.e_flags = field32(in);
    h.e_ehsize = field16(in);
    h.e_phentsize = field16(in);
    h.e_phnum = field16(in);
    h.e_shentsize = field16(in);
    h.e_shnum = field16(in);
    h.e_shstrndx = field16(in);
    elf.header = h;
    if (h.e_type != 2) {
        report(ELF_ERR_NOT_EXECUTABLE);
        return false;
    }
    if (h.e_phnum < 1) {
        report(ELF_ERR_NO_PROGRAM_HEADERS);
        return false;
    }
    elf.open_flag = 1;
    return true;
}

bool read_section_headers() {
    const ElfHeader& h = elf.header;
    const std::uint64_t record = is64() ? 64 : 40;
    check_table_in_file(h.e_shoff, h.e_shnum, h.e_shentsize, record);
    for (std::uint32_t i = 0; i < h.e_shnum; ++i) {
        ByteView in = elf_file_view().sub(
            static_cast<std::uint64_t>(h.e_shoff) + static_cast<std::uint64_t>(i) * h.e_shentsize, record);
        SectionHeader& s = elf.section_headers[i];
        s.sh_name = field32(in);
        s.sh_type = field32(in);
        if (!is64()) {
            s.sh_flags = field32(in);
            s.sh_addr = field32(in);
            s.sh_offset = field32(in);
            s.sh_size = field32(in);
            s.sh_link = field32(in);
            s.sh_info = field32(in);
            s.sh_addralign = field32(in);
            s.sh_entsize = field32(in);
        } else {
            const std::uint64_t flags = field64(in);
            const std::uint64_t addr = field64(in);
            const std::uint64_t offset = field64(in);
            const std::uint64_t size = field64(in);
            s.sh_link = field32(in);
            s.sh_info = field32(in);
            s.sh_addralign = static_cast<std::uint32_t>(field64(in)); // alignment and entry size are not used
            s.sh_entsize = static_cast<std::uint32_t>(field64(in));
            if (!fits32(flags, s.sh_flags) || !fits32(addr, s.sh_addr) || !fits32(offset, s.sh_offset) ||
                !fits32(size, s.sh_size)) {
                set_load_error_code(ELF_ERR_NOT_32BIT);
                fail_open();
                return false;
            }
        }
    }
    // The sections' bytes (a section that takes no room in the file has none), read by the names below,
    // the DWARF tables and the debug entry.
    for (const SectionHeader& sec : elf.section_headers) {
        if (sec.sh_type != kSectionNoBits && !read_part(sec.sh_offset, sec.sh_size)) {
            report(ELF_ERR_MEMORY);
            return false;
        }
    }
    // Names. A string-table index outside the table gives every section an empty name.
    const bool names_ok = h.e_shstrndx < h.e_shnum;
    for (std::uint32_t i = 0; i < h.e_shnum; ++i) {
        std::string name;
        if (names_ok) {
            const std::uint64_t at = static_cast<std::uint64_t>(elf.section_headers[h.e_shstrndx].sh_offset) +
                                     elf.section_headers[i].sh_name;
            // The name runs to its NUL; one that the file ends before is a read past the end.
            ByteView in = elf_file_view();
            in.seek(at);
            name = in.read_cstring(kShortString);
        }
        elf.section_names[i] = std::move(name);
    }
    return true;
}

// The first section of that name, or -1.
long find_section(const char* name) {
    for (std::size_t i = 0; i < elf.section_names.size(); ++i) {
        if (elf.section_names[i] == name) return static_cast<long>(i);
    }
    return -1;
}

// The bytes of a section that is read; they must lie inside the file.
ByteView section_view(const SectionHeader& s) {
    return elf_file_view().sub(s.sh_offset, s.sh_size);
}

// Exchange sort that swaps neighbours only when the first is greater: equal keys keep their order.
template <typename T, typename Key> void neighbour_sort(std::vector<T>& v, Key key) {
    if (v.size() < 2) return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < v.size(); ++i) {
            if (key(v[i]) > key(v[i + 1])) {
                std::swap(v[i], v[i + 1]);
                swapped = true;
            }
        }
    }
}

void build_allocatable_list() {
    elf.allocatable_sections.clear();
    for (std::uint32_t i = 0; i < elf.section_headers.size(); ++i) {
        const SectionHeader& s = elf.section_headers[i];
        if ((s.sh_flags & 0x2) && (s.sh_type & 0x09) && s.sh_size != 0) elf.allocatable_sections.push_back(i);
    }
    // Stable, like the neighbour-swapping sort, without its quadratic time on many sections.
    std::stable_sort(elf.allocatable_sections.begin(), elf.allocatable_sections.end(),
                     [](std::uint32_t a, std::uint32_t b) {
                         return elf.section_headers[a].sh_addr < elf.section_headers[b].sh_addr;
                     });
}

bool read_program_headers() {
    const ElfHeader& h = elf.header;
    const std::uint64_t record = is64() ? 56 : 32;
    check_table_in_file(h.e_phoff, h.e_phnum, record, record);
    bool any_loadable = false;
    for (std::uint32_t i = 0; i < h.e_phnum; ++i) {
        ByteView in = elf_file_view().sub(static_cast<std::uint64_t>(h.e_phoff) + i * record, record);
        ProgramHeader& p = elf.program_headers[i];
        if (!is64()) {
            p.p_type = field32(in);
            p.p_offset = field32(in);
            p.p_vaddr = field32(in);
            p.p_paddr = field32(in);
            p.p_filesz = field32(in);
            p.p_memsz = field32(in);
            p.p_flags = field32(in);
            p.p_align = field32(in);
        } else {
            p.p_type = field32(in);
            p.p_flags = field32(in);
            const std::uint64_t offset = field64(in);
            const std::uint64_t vaddr = field64(in);
            const std::uint64_t paddr = field64(in);
            const std::uint64_t filesz = field64(in);
            const std::uint64_t memsz = field64(in);
            p.p_align = static_cast<std::uint32_t>(field64(in)); // not used
            if (p.p_type == PT_LOAD &&
                (!fits32(offset, p.p_offset) || !fits32(vaddr, p.p_vaddr) || !fits32(paddr, p.p_paddr) ||
                 !fits32(filesz, p.p_filesz) || !fits32(memsz, p.p_memsz))) {
                set_load_error_code(ELF_ERR_NOT_32BIT);
                fail_open();
                return false;
            }
            p.p_offset = static_cast<std::uint32_t>(offset);
            p.p_vaddr = static_cast<std::uint32_t>(vaddr);
            p.p_paddr = static_cast<std::uint32_t>(paddr);
            p.p_filesz = static_cast<std::uint32_t>(filesz);
            p.p_memsz = static_cast<std::uint32_t>(memsz);
        }
        if (p.p_type == PT_LOAD) any_loadable = true;
    }
    if (!any_loadable) {
        set_load_error_code(ELF_ERR_NO_LOADABLE);
        fail_open();
        return false;
    }
    return true;
}

// Step D. False with the code set (the caller closes the buffer).
bool build_load_list() {
    elf.load_list.clear();
    bool first = true;
    std::uint64_t highest = 0;
    for (const ProgramHeader& p : elf.program_headers) {
        if (p.p_type != PT_LOAD) continue;
        if (first) {
            elf.lowest_load_address = p.p_vaddr;
            first = false;
        }
        if (p.p_filesz != 0 || p.p_memsz != 0) {
            elf.lowest_load_address = std::min(elf.lowest_load_address, p.p_vaddr);
            const std::uint64_t last = static_cast<std::uint64_t>(p.p_vaddr) + p.p_memsz - 1;
            highest = std::max(highest, std::min<std::uint64_t>(last, 0xFFFFFFFFu));
        }
    }
    elf.highest_load_address = static_cast<std::uint32_t>(highest);

    std::size_t same = 0;
    std::size_t zero = 0;
    for (std::uint32_t i = 0; i < elf.program_headers.size(); ++i) {
        const ProgramHeader& p = elf.program_headers[i];
        if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
        elf.load_list.push_back(LoadEntry{i, 0});
        if (p.p_paddr == p.p_vaddr) ++same;
        if (p.p_paddr == 0) ++zero;
    }
    if (elf.load_list.empty()) {
        set_load_error_code(ELF_ERR_NO_LOADABLE);
        return false;
    }
    const std::size_t n = elf.load_list.size();
    elf.use_physical_addresses = (n != same && n > zero) ? 1 : 0;
    for (LoadEntry& e : elf.load_list) {
        const ProgramHeader& p = elf.program_headers[e.header_index];
        e.load_address = elf.use_physical_addresses ? p.p_paddr : p.p_vaddr;
        // The segment's bytes must lie in the file, and its addresses must not run past 32 bits.
        if (static_cast<std::uint64_t>(e.load_address) + p.p_filesz > 0x100000000ull) {
            set_load_error_code(ELF_ERR_NOT_32BIT);
            return false;
        }
        elf_file_view().sub(p.p_offset, p.p_filesz);
        if (!read_part(p.p_offset, p.p_filesz)) {
            report(ELF_ERR_MEMORY);
            return false;
        }
    }
    if (elf_object_byte_total() > kElfMaxLoadBytes) {
        set_load_error_code(ELF_ERR_MEMORY);
        return false;
    }
    std::stable_sort(elf.load_list.begin(), elf.load_list.end(),
                     [](const LoadEntry& a, const LoadEntry& b) { return a.load_address < b.load_address; });
    return true;
}

// The sections that the debug entry reads later must lie inside the file like the ones read here, so
// that a file which loads for programming cannot end a debug load by a read outside it.
void check_debug_sections_in_file() {
    for (const std::uint32_t i : {elf.debug_line_section, elf.debug_frame_section})
        if (i != 0 && i < elf.section_headers.size()) section_view(elf.section_headers[i]);
    const long loc = find_section(".debug_loc");
    if (loc >= 0 && elf.section_headers[loc].sh_size != 0) section_view(elf.section_headers[loc]);
}

void warn_pair(const char* first, const char* second) {
    shell::writeln_status(first);
    shell::writeln_status(second);
}

void set_compiler_id_from_producer() {
    const std::string producer = shell::UpCaseStr(dwarf_first_producer());
    if (producer.empty()) return;
    std::uint8_t id = 0;
    if (producer == "ICC6812" || producer == "A6812")
        id = 1;
    else if (producer == "MW EABI PPC C-COMPILER")
        id = 2;
    else if (producer == "CODEWARRIOR S12/L-ISA C/C++ COMPILER")
        id = 4;
    else if (producer.find("FREESCALE") != std::string::npos)
        id = 3;
    else if (producer.find("IAR ANSI C/C++ COMPILER") != std::string::npos)
        id = 5;
    else if (producer.find("IAR ASSEMBLER") != std::string::npos)
        id = 5;
    if (id != 0) set_compiler_id(id);
}

void empty_tables() {
    elf.section_headers.clear();
    elf.program_headers.clear();
    elf.section_names.clear();
    elf.allocatable_sections.clear();
    elf.load_list.clear();
    elf.debug_loc_image.clear();
    free_dwarf_tables();
}

} // namespace

ElfReaderState& elf_reader_state() {
    return elf;
}

void init_elf_reader() {
    elf = ElfReaderState{};
    init_dwarf_tables();
}

void shutdown_elf_reader() {
    elf = ElfReaderState{};
    shutdown_dwarf_tables();
}

// File buffer ---------------------------------------------------------------------------------------

namespace {

// The ELF header at most: all that the header check reads.
constexpr std::uint32_t kHeadBytes = 64;

// Opens the file and reads its first bytes; the buffer is loaded with them, or stays closed.
void open_head(const std::string& file_name) {
    elf_buffer_close();
    std::unique_ptr<std::FILE, CloseFile> f(std::fopen(file_name.c_str(), "rb"));
    if (!f) {
        elf.buffer.unreadable = true;
        return;
    }
    // File offsets are signed 32-bit numbers: a larger file cannot be held.
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return;
    const long length = std::ftell(f.get());
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max() ||
        std::fseek(f.get(), 0, SEEK_SET) != 0)
        return;
    const std::uint32_t head = std::min<std::uint32_t>(static_cast<std::uint32_t>(length), kHeadBytes);
    elf.buffer.data.reset(static_cast<std::uint8_t*>(std::calloc(kHeadBytes, 1)));
    if (!elf.buffer.data || std::fread(elf.buffer.data.get(), 1, head, f.get()) != head) {
        elf.buffer.data.reset();
        return;
    }
    elf.buffer.file = std::move(f);
    elf.buffer.loaded = 1;
    elf.buffer.size = static_cast<std::uint32_t>(length);
    elf.buffer.held = head;
}

// Room for the whole file at its offsets, its first bytes in place; the pages of the parts that are never
// read in are never touched. False when the memory cannot be had.
bool hold_file() {
    if (elf.buffer.held == elf.buffer.size) return true;
    std::unique_ptr<std::uint8_t[], FreeBytes> whole(
        static_cast<std::uint8_t*>(std::calloc(std::max<std::uint32_t>(elf.buffer.size, 1), 1)));
    if (!whole) return false;
    std::memcpy(whole.get(), elf.buffer.data.get(), elf.buffer.held);
    elf.buffer.data = std::move(whole);
    elf.buffer.held = elf.buffer.size;
    return true;
}

// Reads the file's bytes at [offset, offset + length) into the buffer, as far as the file has them (a
// view past its end is the range error, as before). False on a read error.
bool read_part(std::uint64_t offset, std::uint64_t length) {
    if (!elf.buffer.file || offset >= elf.buffer.held || length == 0) return true;
    const std::uint64_t n = std::min<std::uint64_t>(length, elf.buffer.held - offset);
    return std::fseek(elf.buffer.file.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(elf.buffer.data.get() + offset, 1, n, elf.buffer.file.get()) == n;
}

} // namespace

void elf_buffer_open(const std::string& file_name) {
    open_head(file_name);
    if (elf.buffer.loaded && (!hold_file() || !read_part(0, elf.buffer.size))) elf_buffer_close();
}

void elf_buffer_close() {
    elf.buffer.data.reset();
    elf.buffer.file.reset();
    elf.buffer.loaded = 0;
    elf.buffer.unreadable = false;
    elf.buffer.size = 0;
    elf.buffer.held = 0;
}

ByteView elf_file_view() {
    return ByteView(elf.buffer.data.get(), elf.buffer.held);
}

std::uint64_t elf_object_byte_total() {
    std::uint64_t total = 0;
    for (const LoadEntry& e : elf.load_list)
        total += elf.program_headers[e.header_index].p_filesz;
    return total;
}

// Entries -------------------------------------------------------------------------------------------

void DEBUG_DLL_TEST_ELF() {
    guarded(header_check);
}

namespace {

void open_entry() {
    elf.debug_info_usable = 0;
    elf.debug_abbrev_usable = 0;
    if (!header_check()) return;
    const ElfHeader& h = elf.header;
    elf.has_section_headers = h.e_shnum >= 1 ? 1 : 0;
    elf.remaining_byte_count = 0;
    // From here the file is read where its headers point. A file that cannot be held or read is reported
    // as the header check reported it when it read the whole file.
    if (!hold_file() || !read_part(h.e_phoff, table_length(h.e_phnum, is64() ? 56 : 32, is64() ? 56 : 32)) ||
        !read_part(h.e_shoff, table_length(h.e_shnum, h.e_shentsize, is64() ? 64 : 40))) {
        report(ELF_ERR_MEMORY);
        return;
    }
    // Both header tables must lie inside the file before anything is sized from their counts.
    check_table_in_file(h.e_phoff, h.e_phnum, is64() ? 56 : 32, is64() ? 56 : 32);
    check_table_in_file(h.e_shoff, h.e_shnum, h.e_shentsize, is64() ? 64 : 40);
    try {
        elf.program_headers.assign(h.e_phnum, ProgramHeader{});
        elf.section_headers.assign(h.e_shnum, SectionHeader{});
        elf.section_names.assign(h.e_shnum, std::string{});
    } catch (const std::bad_alloc&) {
        set_load_error_code(ELF_ERR_MEMORY);
        fail_open();
        return;
    }
    if (elf.has_section_headers) {
        if (!read_section_headers()) return;
        elf.debug_frame_section = 0;
        elf.debug_line_section = 0;
        for (std::uint32_t i = 0; i < elf.section_headers.size(); ++i) {
            if (elf.section_headers[i].sh_size == 0) continue;
            if (elf.section_names[i] == ".debug_frame") elf.debug_frame_section = i;
            if (elf.section_names[i] == ".debug_line") elf.debug_line_section = i;
        }
        elf.debug_str_start = 0;
        elf.debug_str_end = 0;
        const long str = find_section(".debug_str");
        if (str >= 0 && elf.section_headers[str].sh_size != 0) {
            const SectionHeader& s = elf.section_headers[str];
            const ByteView bytes = section_view(s);
            elf.debug_str_start = s.sh_offset;
            elf.debug_str_end = s.sh_offset + s.sh_size;
            read_string_table(bytes);
            if (get_load_error_code() != 0) {
                fail_open();
                return;
            }
        }
        build_allocatable_list();
    }
    if (!read_program_headers()) return;
    if (!elf.has_section_headers) {
        elf.debug_abbrev_usable = 0;
        elf.debug_info_usable = 0;
        warn_pair("WARNING - ELF/DWARF file contains no section header table.",
                  "No debug information will be loaded.");
        if (!build_load_list()) {
            fail_open();
            return;
        }
    } else {
        if (!build_load_list()) {
            fail_open();
            return;
        }
        const long abbrev = find_section(".debug_abbrev");
        if (abbrev < 0) {
            elf.debug_abbrev_usable = 0;
            warn_pair("WARNING - ELF file does not contain DWARF 2.0 debug_abbrev section",
                      "Debug information will not be loaded");
        } else if (elf.section_headers[abbrev].sh_size == 0) {
            elf.debug_abbrev_usable = 0;
            warn_pair("WARNING - ELF file contains empty DWARF 2.0 debug_abbrev section",
                      "Debug information will not be loaded");
        } else {
            const SectionHeader& s = elf.section_headers[abbrev];
            const ByteView bytes = section_view(s);
            elf.debug_abbrev_usable = 1;
            elf.debug_abbrev_offset = s.sh_offset;
            elf.debug_abbrev_address = s.sh_addr;
            elf.debug_abbrev_size = s.sh_size;
            read_abbreviation_tables(bytes);
            if (get_load_error_code() != 0) {
                fail_open();
                return;
            }
        }
        if (elf.debug_abbrev_usable) {
            const long info = find_section(".debug_info");
            if (info < 0) {
                elf.debug_info_usable = 0;
                warn_pair("WARNING - ELF file does not contain DWARF 2.0 debug_info section.",
                          "Debug information will not be loaded");
            } else if (elf.section_headers[info].sh_size == 0) {
                elf.debug_info_usable = 0;
                warn_pair("WARNING - ELF file contains empty DWARF 2.0 debug_info section",
                          "Debug information will not be loaded");
            } else {
                const SectionHeader& s = elf.section_headers[info];
                const ByteView bytes = section_view(s);
                elf.debug_info_usable = 1;
                elf.debug_info_offset = s.sh_offset;
                read_compilation_units(bytes);
                if (get_load_error_code() != 0) {
                    fail_open();
                    return;
                }
                set_compiler_id_from_producer();
                if (get_load_error_code() != 0) {
                    fail_open();
                    return;
                }
                check_debug_sections_in_file();
            }
        } else {
            elf.debug_info_usable = 0;
        }
    }
    elf.current_load_entry = 0;
    elf.remaining_byte_count = elf_object_byte_total();
    const LoadEntry& first = elf.load_list[0];
    elf.current_address = first.load_address;
    set_block_address(first.load_address);
    elf.open_flag = 1;
}

} // namespace

void DEBUG_DLL_OPEN_ELF() {
    guarded(open_entry);
}

void DEBUG_DLL_LOAD_ELF() {
    set_load_error_code(0);
    set_block_count(0);
    set_block_address(elf.current_address);
    if (elf.remaining_byte_count == 0 || !elf.open_flag || elf.current_load_entry >= elf.load_list.size())
        return;
    const LoadEntry& entry = elf.load_list[elf.current_load_entry];
    const ProgramHeader& p = elf.program_headers[entry.header_index];
    const std::uint64_t segment_end = static_cast<std::uint64_t>(entry.load_address) + p.p_filesz;
    const std::uint64_t block_address = elf.current_address;
    // A block never crosses into the next segment and holds at most 256 bytes.
    std::uint64_t count =
        std::min<std::uint64_t>({256, segment_end - block_address, elf.remaining_byte_count});
    BlockData block{};
    guarded([&] {
        elf_file_view()
            .sub(static_cast<std::uint64_t>(p.p_offset) + (block_address - entry.load_address), count)
            .read(block.data(), count);
    });
    elf.remaining_byte_count -= count;
    set_block_data(block);
    set_block_count(static_cast<std::uint16_t>(count));
    if (block_address + count == segment_end && elf.current_load_entry + 1 < elf.load_list.size()) {
        ++elf.current_load_entry;
        elf.current_address = elf.load_list[elf.current_load_entry].load_address;
    } else {
        elf.current_address = static_cast<std::uint32_t>(block_address + count);
    }
}

namespace {

void debug_entry() {
    set_load_error_code(0);
    if (!elf.debug_abbrev_usable || !elf.debug_info_usable || !elf.open_flag) return;
    load_debug_frame(elf_file_view());
    elf.debug_loc_image.clear();
    const long loc = find_section(".debug_loc");
    if (loc >= 0 && elf.section_headers[loc].sh_size != 0) {
        const ByteView bytes = section_view(elf.section_headers[loc]);
        try {
            elf.debug_loc_image.assign(bytes.bytes(), bytes.bytes() + bytes.size());
        } catch (const std::bad_alloc&) {
            set_load_error_code(ELF_ERR_MEMORY);
            fail_open();
            return;
        }
    }
    try {
        load_dwarf_debug_info(elf_file_view());
    } catch (const std::bad_alloc&) {
        set_load_error_code(ELF_ERR_MEMORY);
    }
    if (get_load_error_code() != 0) fail_open();
}

} // namespace

void DEBUG_DLL_DEBUG_ELF() {
    guarded(debug_entry);
}

void DEBUG_DLL_CLOSE_ELF() {
    if (elf.open_flag == 1) elf_buffer_close();
    elf.open_flag = 0;
    empty_tables();
}

void DEBUG_DLL_NAME_ELF() {
    set_format_name("ELF/DWARF");
}

void DEBUG_DLL_FILTER_ELF(std::string& item) {
    item = "ELF/DWARF(2.0) | *.elf;*.abs;*.bin;*.out;*.afx";
}

std::string elf_error_text(std::uint8_t code) {
    switch (code) {
    case 1:
        return cut255("ERROR - Load file " + elf.elf_file_name + " does not exist.");
    case 2:
        return "ERROR - Invalid ELF header.";
    case 3:
        return "ERROR - File is not an executable ELF file.";
    case 4:
        return "ERROR - ELF file incompatible with target architecture.";
    case 5:
        return "ERROR - ELF file format is not Big Endian.";
    case 6:
        return "ERROR - ELF file contains no program headers.";
    case 7:
        return "ERROR - ELF program header contains incorrect alignment specification.";
    case 8:
        return "ERROR - ELF file is not 32 bit format.";
    case 9:
        return "ERROR - ELF file contains no section headers.";
    case 10:
        return "ERROR - ELF program headers specify no loadable segments.";
    case 11:
        return "ERROR - ELF section headers specify no allocatable sections.";
    case 12:
        return "ERROR - ELF file contains no .debug_line section. Recompile file to include DWARF 2.0 debug "
               "information.";
    case 13:
        return "ERROR - Memory allocation error during debug file analysis.";
    case 14:
        return "ERROR - Memory allocation error during debug line analysis.";
    case 15:
        return "ERROR - ELF file contains no .debug_abbrev section. Recompile file to include DWARF 2.0 "
               "debug "
               "information.";
    case 16:
        return "ERROR - ELF file contains no .debug_info section. Recompile file to include DWARF 2.0 debug "
               "information.";
    case 17:
        return "ERROR - ELF file does not specify C language source code. ELF functionality supports only "
               "the C "
               "language.";
    case 18:
        return "ERROR - Debug information is not Dwarf version 2.0. ";
    case 19:
        return "ERROR - Debug information is Dwarf version 1. Debugger currently supports version 2.0 only.";
    case 20:
        return "ERROR - Memory allocation error. ";
    case 21:
        return "ERROR - DWARF line number information is not version 2.0  Debug information not loaded.";
    case 22:
        return "ERROR - DWARF debug abbreviation information is not valid  Debug information not loaded.";
    case 23:
        return "";
    case 24:
        return "ERROR - DWARF debug information is not valid  Debug information not loaded.";
    default:
        return "ERROR - Unknown";
    }
}

void DEBUG_DLL_ERROR_ELF() {
    set_load_error_text(elf_error_text(get_load_error_code()));
}

void register_elf_reader() {
    LoadReader r;
    r.name = DEBUG_DLL_NAME_ELF;
    r.open = DEBUG_DLL_OPEN_ELF;
    r.load = DEBUG_DLL_LOAD_ELF;
    r.debug = DEBUG_DLL_DEBUG_ELF;
    r.close = DEBUG_DLL_CLOSE_ELF;
    r.error_message = DEBUG_DLL_ERROR_ELF;
    r.filter = DEBUG_DLL_FILTER_ELF;
    r.test = DEBUG_DLL_TEST_ELF;
    install_load_reader(READER_ELF, r);
}

} // namespace objfiles
