// IEEE-695 reader, object side: header checks, the data part and the entries.
#include "objfiles/readers/ieee695_reader.h"
#include "objfiles/readers/ieee695_debug.h"

#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"
#include "shell/desktop.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <new>
#include <stdexcept>

namespace objfiles {

namespace {

Ieee695State ie;

constexpr std::size_t kShortString = 255;

void close_file() {
    if (ie.file) std::fclose(ie.file);
    ie.file = nullptr;
}

std::uint32_t block_address() {
    return get_block_address();
}

// A block at `address` of `count` bytes, delivered `copies` times at consecutive addresses, must stay
// inside 32-bit addresses and inside the load's byte cap.
bool copies_fit(std::uint32_t address, std::uint64_t count, std::uint64_t copies) {
    const std::uint64_t total = count * copies;
    if (static_cast<std::uint64_t>(address) + total > 0x100000000ull) return false;
    if (ie.delivered_blocks + copies > kIeee695MaxLoadBlocks) return false;
    return ie.delivered_bytes + total <= kIeee695MaxLoadBytes;
}

// Reads one number after reading its first byte.
bool next_number() {
    ieee695_read_byte();
    return Get_HexNumber();
}

} // namespace

Ieee695State& ieee695_state() {
    return ie;
}

void init_ieee695_reader() {
    close_file();
    ie = Ieee695State{};
}

void shutdown_ieee695_reader() {
    close_file();
    ie = Ieee695State{};
}

// Bytes ---------------------------------------------------------------------------------------------

void ieee695_read_byte() {
    if (!ie.file || ie.file_position >= ie.file_size) {
        ie.read_past_end = true;
        return;
    }
    const int c = std::fgetc(ie.file);
    // Only the end of the file is quiet; any other read failure is an input/output error.
    if (c == EOF) throw std::runtime_error("I/O error reading " + ie.file_name);
    ie.data_byte = static_cast<std::uint8_t>(c);
    ++ie.file_position;
}

bool ieee695_eof() {
    return !ie.file || ie.file_position >= ie.file_size;
}

void ieee695_seek(std::uint64_t offset) {
    if (!ie.file) return;
    if (offset > ie.file_size) offset = ie.file_size;
    if (std::fseek(ie.file, static_cast<long>(offset), SEEK_SET) != 0) {
        throw std::runtime_error("I/O error positioning " + ie.file_name);
    }
    ie.file_position = offset;
    ie.read_past_end = false;
}

// Records -------------------------------------------------------------------------------------------

bool Get_HexNumber() {
    bool parenthesis = false;
    ie.Hexnumber = ie.data_byte;
    if (ie.data_byte == 0xBE) {
        parenthesis = true;
        ieee695_read_byte();
        ie.Hexnumber = ie.data_byte;
    }
    bool ok = true;
    if (ie.Hexnumber < 0x80) {
        ok = true;
    } else if (ie.Hexnumber >= 0x89) {
        set_load_error_code(IEEE_ERR_NUMBER);
        ok = false;
    } else {
        const unsigned count = ie.Hexnumber & 0x0F;
        if (count > 4) {
            set_load_error_code(IEEE_ERR_NUMBER_TOO_LARGE);
            ok = false;
        } else {
            ie.Hexnumber = 0;
            for (unsigned i = 0; i < count; ++i) {
                ieee695_read_byte();
                ie.Hexnumber = (ie.Hexnumber << 8) | ie.data_byte;
            }
        }
    }
    if (parenthesis) {
        while (!ieee695_eof()) {
            ieee695_read_byte();
            if (ie.data_byte == 0xBF) break;
        }
    }
    return ok;
}

bool Get_str() {
    if (ie.data_byte & 0x80) {
        set_load_error_code(IEEE_ERR_STRING);
        return false;
    }
    const unsigned length = ie.data_byte;
    ie.Name_Str.clear();
    for (unsigned i = 0; i < length && !ieee695_eof(); ++i) {
        ieee695_read_byte();
        if (ie.Name_Str.size() < kShortString) ie.Name_Str.push_back(static_cast<char>(ie.data_byte));
    }
    return true;
}

void skip_numbers() {
    while (ie.data_byte < 0x89 || ie.data_byte == 0xBE) {
        Get_HexNumber();
        if (ieee695_eof()) break;
        ieee695_read_byte();
    }
}

bool Get_mb() {
    // A module starts with its MB record: any other first byte is another format, and reading on
    // would walk a text file to its end byte by byte.
    if (ie.data_byte != 0xE0) return false;
    ieee695_read_byte();
    if (!Get_str()) return false;
    ieee695_read_byte();
    if (ie.data_byte < 0x80) {
        if (!Get_str()) return false;
        ieee695_read_byte();
    }
    return true;
}

bool GET_AD() {
    if (!next_number()) return false; // bits per unit
    ieee695_read_byte();
    if (ie.data_byte >= 0x89) return true;
    if (!Get_HexNumber()) return false; // units per address
    ieee695_read_byte();
    if (ie.data_byte == 0xCC || ie.data_byte == 0xCD) ieee695_read_byte(); // byte order
    return true;
}

bool GET_ASI(bool check) {
    if (check) {
        ieee695_read_byte();
        if (ie.data_byte != 0xC9) return false;
    }
    if (!next_number()) return false; // symbol name index
    if (!next_number()) return false;
    ie.assigned_value = ie.Hexnumber;
    ieee695_read_byte();
    return true;
}

bool GET_ASN(bool check) {
    if (check) {
        if (ie.data_byte != 0xE2) return false;
        ieee695_read_byte();
        if (ie.data_byte != 0xCE) return false;
    }
    if (!next_number()) return false;
    if (!next_number()) return false;
    ie.assigned_value = ie.Hexnumber;
    ieee695_read_byte();
    return true;
}

bool GET_AS() {
    ieee695_read_byte();
    switch (ie.data_byte) {
    case 0xC7: // ASG: execution start
        if (!next_number()) return false;
        shell::writeln_status("Note - Execution start record found. Start address = $" +
                              shell::HexL(ie.Hexnumber));
        ie.loop_ended = true;
        ieee695_read_byte();
        return true;
    case 0xD0: { // ASP: load pointer
        if (!next_number()) return false;
        ie.Index = static_cast<std::uint16_t>(ie.Hexnumber);
        if (!next_number()) return false;
        ie.assigned_value = ie.Hexnumber;
        set_block_address(ie.Hexnumber);
        ieee695_read_byte();
        return true;
    }
    case 0xD3: // ASS: section size
        if (!next_number()) return false;
        if (!next_number()) return false;
        ieee695_read_byte();
        return true;
    case 0xC9:
        GET_ASI(false);
        return true;
    case 0xCE:
        GET_ASN(false);
        return true;
    case 0xD7: { // ASW: part pointer
        if (!next_number()) return false;
        const std::uint32_t index = ie.Hexnumber;
        ie.Index = static_cast<std::uint16_t>(index);
        if (!next_number()) return false;
        // The whole index is tested: 0x10000 must not land in entry 0.
        if (index > 7) return false;
        ie.WVAR[index] = ie.Hexnumber;
        ieee695_read_byte();
        return true;
    }
    case 0xC1:
    case 0xC2:
    case 0xC6:
    case 0xCC:
    case 0xCD:
    case 0xD2:
    case 0xD8:
        ieee695_read_byte();
        skip_numbers();
        return true;
    default:
        ieee695_read_byte();
        skip_numbers();
        return false;
    }
}

bool GET_NN() {
    if (ie.data_byte != 0xF0) return false;
    if (!next_number()) return false;
    ieee695_read_byte();
    if (!Get_str()) return false;
    ieee695_read_byte();
    return true;
}

bool GET_AT() {
    ieee695_read_byte();
    while (ie.data_byte >= 0xC0 && ie.data_byte <= 0xDF && !ieee695_eof()) {
        if (!next_number()) return false;
        ieee695_read_byte();
    }
    if (!Get_HexNumber()) return false;
    ie.Index = 0;
    ieee695_read_byte();
    if (ie.data_byte < 0x89) {
        if (!Get_HexNumber()) return false;
        ie.Index = static_cast<std::uint16_t>(ie.Hexnumber);
        ieee695_read_byte();
        while (ie.data_byte < 0x89 && !ieee695_eof()) {
            if (!Get_HexNumber()) return false;
            ieee695_read_byte();
        }
    }
    return true;
}

bool GET_SB() {
    if (!next_number()) return false;
    ieee695_read_byte();
    return true;
}

bool SEND_LOAD() {
    // No byte in hand (the file ended before it) or another record: no more data in this run. A count
    // byte that is the file's last byte is in hand, and its data missing.
    if (ie.read_past_end || (ie.data_byte & 0x80)) return false;
    const unsigned count = ie.data_byte;
    if (count == 0) {
        // A run of no bytes is a damaged data part, not its end.
        set_load_error_code(IEEE_ERR_DATA_PART);
        set_block_count(0);
        return false;
    }
    // The block and every copy that a repeat record asked for must fit before any is delivered.
    if (!copies_fit(block_address(), count, static_cast<std::uint64_t>(ie.Repeat_load) + 1)) {
        set_load_error_code(IEEE_ERR_DATA_PART);
        set_block_count(0);
        ie.Repeat_load = 0;
        return false;
    }
    // A run that reaches past the data part is no run of it: a count or a byte before it was hit, and
    // what follows would be read as data.
    if (ie.file_position + count > ie.data_part_end) {
        set_load_error_code(IEEE_ERR_DATA_PART);
        set_block_count(0);
        ie.Repeat_load = 0;
        return false;
    }
    BlockData buffer{};
    for (unsigned i = 0; i < count; ++i) {
        if (ieee695_eof()) {
            // The file ends inside the data: nothing of the run is delivered.
            set_load_error_code(IEEE_ERR_DATA_PART);
            set_block_count(0);
            ie.Repeat_load = 0;
            return false;
        }
        ieee695_read_byte();
        buffer[i] = ie.data_byte;
    }
    set_block_count(static_cast<std::uint16_t>(count));
    set_block_data(buffer);
    ie.delivered_bytes += count;
    ++ie.delivered_blocks;
    ieee695_read_byte();
    return true;
}

bool GET_LD() {
    ieee695_read_byte();
    // The first count byte of a load record must announce data.
    if (ie.read_past_end || (ie.data_byte & 0x80)) {
        set_load_error_code(IEEE_ERR_DATA_PART);
        set_block_count(0);
        ie.Send_load_continue = false;
        return false;
    }
    ie.Send_load_continue = SEND_LOAD();
    ie.next_block_address = static_cast<std::uint32_t>(get_block_count() + block_address());
    return true;
}

bool GET_RE() {
    if (!next_number()) return false;
    // n copies in all: the one the next load record delivers and n - 1 more. A count of 0 would
    // have to take back data already handed over, so it is refused.
    if (ie.Hexnumber == 0) return false;
    ie.Repeat_load = ie.Hexnumber - 1;
    ieee695_read_byte();
    return true;
}

// Entries -------------------------------------------------------------------------------------------

void DEBUG_DLL_NAME_695() {
    set_format_name("IEEE695");
}

void DEBUG_DLL_FILTER_695(std::string& item) {
    item = "IEEE-695 Object/Debug | *.695";
}

std::string ieee695_error_text(std::uint8_t code) {
    switch (code) {
    case 1: {
        std::string text = "ERROR - Load file " + ie.file_name + " does not exist.";
        if (text.size() > kShortString) text.resize(kShortString);
        return text;
    }
    case 2:
        return "ERROR - Invalid string in 695 file.";
    case 3:
        return "ERROR - Invalid count/number in 695 file.";
    case 4:
        return "ERROR - Invalid 695 header, no Module Beginning.";
    case 5:
        return "ERROR - Invalid 695 header, no Address Descriptor.";
    case 6:
        return "ERROR - Invalid 695 header, missing File Part Pointer.";
    case 7:
        return "ERROR - Invalid 695 header, null Expansion or Data File Part.";
    case 8:
        return "ERROR - Invalid 695 header, Invalid Expansion File Part.";
    case 9:
        return "ERROR - Not an ABSOLUTE 695 file, can not be loaded.";
    case 10:
        return "ERROR - Invalid 695 file Section Address.";
    case 11:
        return "ERROR - Invalid 695 file debug block.";
    case 12:
        return "ERROR - Insufficient space to load 695 debug info.";
    case 13:
        return "ERROR - Not enough memory to allocate data structures.";
    case 14:
        return "ERROR - Number too larger in IEEE695 value.";
    default:
        return "ERROR - Unknown";
    }
}

void DEBUG_DLL_ERROR_695() {
    set_load_error_text(ieee695_error_text(get_load_error_code()));
}

void DEBUG_DLL_OPEN_695() {
    ie.file_open = false;
    close_file();
    set_load_error_code(0);
    // Every file starts from a clean state: nothing of the previous file's header or addresses.
    ie.data_byte = 0;
    ie.Hexnumber = 0;
    ie.Name_Str.clear();
    for (auto& w : ie.WVAR)
        w = 0;
    ie.Index = 0;
    ie.assigned_value = 0;
    ie.Repeat_load = 0;
    ie.next_block_address = 0;
    ie.delivered_bytes = 0;
    ie.delivered_blocks = 0;
    ie.loop_ended = false;

    ie.file_name = get_load_file_name();
    if (!shell::is_existing_file(ie.file_name)) {
        ie.file_name = shell::ForceExtension(ie.file_name, "695");
        if (!shell::is_existing_file(ie.file_name)) {
            set_load_error_code(IEEE_ERR_NO_FILE);
            return;
        }
    }
    ie.file = std::fopen(ie.file_name.c_str(), "rb");
    if (!ie.file) {
        set_load_error_code(IEEE_ERR_NO_FILE);
        return;
    }
    long size = -1;
    if (std::fseek(ie.file, 0, SEEK_END) == 0) size = std::ftell(ie.file);
    if (size < 0 || std::fseek(ie.file, 0, SEEK_SET) != 0) {
        close_file();
        set_load_error_code(IEEE_ERR_NO_FILE);
        return;
    }
    ie.file_size = static_cast<std::uint64_t>(size);
    ie.file_position = 0;

    auto fail = [](std::uint8_t code) {
        set_load_error_code(code);
        close_file();
    };
    ieee695_read_byte();
    if (!Get_mb()) return fail(IEEE_ERR_NO_MB);
    if (!GET_AD()) return fail(IEEE_ERR_NO_AD);
    for (int i = 0; i < 8; ++i) {
        if (!GET_AS()) return fail(IEEE_ERR_PART_POINTER);
    }
    // Both parts must be named and must lie inside the file.
    if (ie.WVAR[0] == 0 || ie.WVAR[5] == 0 || ie.WVAR[0] >= ie.file_size || ie.WVAR[5] >= ie.file_size) {
        return fail(IEEE_ERR_NULL_PART);
    }
    ieee695_seek(ie.WVAR[0]);
    ieee695_read_byte();
    ie.loop_ended = false;
    while (!ieee695_eof() && !ie.loop_ended) {
        bool ok = false;
        switch (ie.data_byte) {
        case 0xE2:
            ok = GET_AS();
            break;
        case 0xF0:
            ok = GET_NN();
            break;
        case 0xF1:
            ok = GET_AT();
            if (ok && ie.Index == 38) ie.loop_ended = true;
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) return fail(IEEE_ERR_NULL_PART);
    }
    if (ie.Hexnumber != 1) return fail(IEEE_ERR_NOT_ABSOLUTE);
    // A number error that an ignored ASI or ASN record left behind still refuses the file.
    if (get_load_error_code() != 0) return fail(get_load_error_code());
    try {
        ie.More_bytes.assign(4096, 0);
    } catch (const std::bad_alloc&) {
        return fail(IEEE_ERR_NO_MEMORY);
    }
    ie.Send_load_continue = false;
    ie.first_load = true;
    ie.file_open = true;
}

void DEBUG_DLL_LOAD_695() {
    set_load_error_code(0);
    if (!ie.file_open) {
        set_block_count(0);
        return;
    }
    if (ie.Repeat_load == 0) set_block_count(0);
    set_block_address(ie.next_block_address);
    if (ie.first_load) {
        ie.Repeat_load = 0;
        ie.first_load = false;
        ie.data_part_end = ie.WVAR[6] != 0 ? ie.WVAR[6] : ie.WVAR[7] != 0 ? ie.WVAR[7] : ie.file_size;
        ie.data_part_ended = false;
        ieee695_seek(ie.WVAR[5]);
        ieee695_read_byte();
    }
    if (ie.Repeat_load != 0) {
        // The block delivered last goes out again, unchanged, at the next address.
        --ie.Repeat_load;
        ie.delivered_bytes += get_block_count();
        ++ie.delivered_blocks;
        ie.next_block_address = static_cast<std::uint32_t>(get_block_count() + block_address());
        return;
    }
    if (ie.Send_load_continue && SEND_LOAD()) {
        ie.next_block_address = static_cast<std::uint32_t>(get_block_count() + block_address());
        return;
    }
    if (get_load_error_code() != 0) return;
    ie.loop_ended = false;
    bool other_record = false;
    std::uint64_t record_at = 0;
    while (!ieee695_eof() && !ie.loop_ended) {
        // The records are read one after another: the part after the data begins at a record's start,
        // never inside one (a byte put in or taken out moves every record after it).
        record_at = ie.file_position - 1;
        if (record_at == ie.data_part_end) ie.data_part_ended = true;
        if (record_at > ie.data_part_end && !ie.data_part_ended) {
            set_load_error_code(IEEE_ERR_DATA_PART);
            return;
        }
        switch (ie.data_byte) {
        case 0xE2:
            if (!GET_AS()) {
                set_load_error_code(IEEE_ERR_DATA_PART);
                return;
            }
            break;
        case 0xE5:
            if (!GET_SB()) {
                set_load_error_code(IEEE_ERR_DATA_PART);
                return;
            }
            break;
        case 0xED:
            GET_LD();
            return;
        case 0xF7:
            if (!GET_RE()) {
                set_load_error_code(IEEE_ERR_DATA_PART);
                return;
            }
            break;
        default:
            ie.loop_ended = true;
            other_record = true;
            break;
        }
    }
    if (ie.loop_ended && !other_record) {
        // The execution start record, which stands in the trailer part where the header names one.
        if (ie.WVAR[6] == 0 || record_at >= ie.WVAR[6]) return;
        set_load_error_code(IEEE_ERR_DATA_PART);
        return;
    }
    // Only the module end or the start of the trailer part may follow the data, where the header says:
    // anything else (an unknown byte, a file cut short) would load part of the module as if it were all
    // of it.
    const bool at_trailer = ie.WVAR[6] != 0 && ie.file_position == std::uint64_t{ie.WVAR[6]} + 1;
    const bool at_module_end =
        ie.data_byte == 0xE1 && (ie.WVAR[7] == 0 || ie.file_position == std::uint64_t{ie.WVAR[7]} + 1);
    if (!ie.read_past_end && (at_module_end || at_trailer)) return;
    set_load_error_code(IEEE_ERR_DATA_PART);
}

void DEBUG_DLL_CLOSE_695() {
    if (ie.file_open) {
        close_file();
        std::vector<std::uint8_t>().swap(ie.More_bytes);
    }
    ie.file_open = false;
}

void DEBUG_DLL_DEBUG_695() {
    ieee695_read_debug_parts();
}

void register_ieee695_reader() {
    LoadReader r;
    r.name = DEBUG_DLL_NAME_695;
    r.open = DEBUG_DLL_OPEN_695;
    r.load = DEBUG_DLL_LOAD_695;
    r.debug = DEBUG_DLL_DEBUG_695;
    r.close = DEBUG_DLL_CLOSE_695;
    r.error_message = DEBUG_DLL_ERROR_695;
    r.filter = DEBUG_DLL_FILTER_695;
    install_load_reader(READER_IEEE695, r);
}

} // namespace objfiles
