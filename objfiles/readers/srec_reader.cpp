#include "objfiles/readers/srec_reader.h"
#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"
#include "objfiles/hex_digits.h"
#include "objfiles/readers/map_debug.h"
#include "objfiles/readers/srec_line.h"

#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

#include <cstring>
#include <optional>
#include <string>

namespace objfiles {

namespace {

constexpr char kMapHeader[] = "Velkor Labs Debug Map File";
constexpr std::size_t kMapHeaderLength = 26;

struct SrecReaderState {
    std::FILE* map_file = nullptr;
    bool map_open = false;
    std::string srec_name; // the S-record file open
    std::string srec_text; // the whole S-record file; read line by line through the cursor
    platform::LineCursor cursor{std::string_view{}};
    bool srec_open = false;
    bool continue_flag = false;
    SRecordFileState lines; // what the lines read so far told, for the next
    platform::EndOfFileMark end_mark;
    std::size_t refused_line = 0;
    SRecordLine record; // the line read last; kept, so that a line costs no clearing of its buffer
};
SrecReaderState reader;

void close_map() {
    if (reader.map_file) std::fclose(reader.map_file);
    reader.map_file = nullptr;
    reader.map_open = false;
}

void close_srec() {
    reader.srec_text.clear();
    reader.srec_text.shrink_to_fit();
    reader.cursor = platform::LineCursor{std::string_view{}};
    reader.srec_open = false;
    reader.lines = SRecordFileState{};
    reader.end_mark = platform::EndOfFileMark{};
}

// The MAP file: at least 27 bytes, starting with the header text. Leaves it open after the header.
bool map_test(const std::string& name) {
    if (!platform::file_exists(name)) return false;
    reader.map_file = std::fopen(name.c_str(), "rb");
    if (!reader.map_file) return false;
    reader.map_open = true;
    if (std::fseek(reader.map_file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(reader.map_file);
    if (size < static_cast<long>(kMapHeaderLength) + 1) return false;
    std::rewind(reader.map_file);
    char head[kMapHeaderLength];
    if (std::fread(head, 1, kMapHeaderLength, reader.map_file) != kMapHeaderLength) return false;
    return std::memcmp(head, kMapHeader, kMapHeaderLength) == 0;
}

bool is_hex_digit(char c) {
    return hex_digit_value[static_cast<unsigned char>(c)] <= 15;
}

// A line that, without its blanks (every blank a script takes: a no-break space pasted from a document
// is one), is longer than 7 characters, starts with S1, S2 or S3 and has only hexadecimal digits after
// the "S".
bool qualifies_as_srecord(std::string_view line) {
    std::size_t n = 0;
    char type = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (const std::size_t blank = platform::script_blank_at(line, i)) {
            i += blank - 1;
            continue;
        }
        const char c = line[i];
        if (n == 0) {
            if (c != 'S' && c != 's') return false;
        } else {
            if (!is_hex_digit(c)) return false;
            if (n == 1) type = c;
        }
        ++n;
    }
    return n > 7 && (type == '1' || type == '2' || type == '3');
}

// Looks for a data line, reading no further than it: a NUL byte before it tells a file that is no text
// (a large file of other data is turned away by its first bytes), and so does an Intel HEX record: the
// file is one, whose lines would be taken for text before an S-record line in it. The whole text is read
// for the load only once the file is taken; the caller closes it on false.
bool srec_test(const std::string& name) {
    // A data line has at most 514 characters: a line longer than this, blanks and all, is none.
    constexpr std::size_t kLongestTested = 64 * 1024;
    platform::TextFileReader in(true);
    if (!in.open(name)) return false;
    bool found = false;
    platform::EndOfFileMark end_mark;
    for (std::string line; !found && in.next(line, kLongestTested) && !starts_intel_hex_record(line);) {
        std::string_view text = line; // the last record may end with the DOS end-of-file mark
        (void)platform::take_end_of_file_mark(text, in.line_number(), end_mark);
        found = !in.nul() && !in.cut() && qualifies_as_srecord(text);
    }
    if (!found || !platform::read_file(name, reader.srec_text)) return false;
    reader.srec_open = true;
    reader.srec_name = name;
    reader.cursor = platform::LineCursor{reader.srec_text};
    return true;
}

// The reader's error code for each reason a line is refused.
std::uint8_t error_code_of(SRecordRefusal why) {
    switch (why) {
    case SRecordRefusal::bad_hex:
        return SREC_ERR_BAD_HEX;
    case SRecordRefusal::checksum:
        return SREC_ERR_CHECKSUM;
    case SRecordRefusal::truncated:
        return SREC_ERR_TRUNCATED;
    case SRecordRefusal::count_too_small:
        return SREC_ERR_COUNT_TOO_SMALL;
    case SRecordRefusal::damaged_line:
        return SREC_ERR_DAMAGED_LINE;
    case SRecordRefusal::record_count:
        return SREC_ERR_RECORD_COUNT;
    case SRecordRefusal::s4:
        return SREC_ERR_S4;
    case SRecordRefusal::control_character:
        return SREC_ERR_CONTROL_CHARACTER;
    case SRecordRefusal::text_after_record:
        return SREC_ERR_TEXT_AFTER_RECORD;
    case SRecordRefusal::blank_in_record:
        return SREC_ERR_BLANK_IN_RECORD;
    case SRecordRefusal::data_in_record:
        return SREC_ERR_DATA_IN_RECORD;
    case SRecordRefusal::header_with_address:
        return SREC_ERR_HEADER_WITH_ADDRESS;
    case SRecordRefusal::not_a_record_line:
        return SREC_ERR_DAMAGED_RECORD;
    case SRecordRefusal::intel_hex_record:
        return SREC_ERR_INTEL_HEX_RECORD;
    case SRecordRefusal::none:
        break;
    }
    return SREC_ERR_DAMAGED_LINE;
}

SRecordRefusal refusal_of(std::uint8_t code) {
    for (std::uint8_t r = 1; r <= static_cast<std::uint8_t>(SRecordRefusal::intel_hex_record); ++r)
        if (error_code_of(static_cast<SRecordRefusal>(r)) == code) return static_cast<SRecordRefusal>(r);
    return SRecordRefusal::none;
}

void fail(std::uint8_t code) {
    set_load_error_code(code);
    set_block_count(0);
}

// One call delivers at most one data line as a block; lines that give no block set the continue
// flag so that the load entry parses the next one.
void parse_next_line() {
    reader.continue_flag = false;
    set_load_error_code(0);
    set_block_count(0);
    if (!reader.srec_open) return;

    std::string_view line;
    SRecordLine& rec = reader.record;
    for (;;) {
        if (!reader.cursor.next(line)) return; // end of file: block count 0 ends the load
        // The DOS end-of-file mark ends the text; a ^Z with more of the file after it is no part of it.
        const platform::EndMarkLine end =
            platform::take_end_of_file_mark(line, reader.cursor.line_number(), reader.end_mark);
        if (end == platform::EndMarkLine::after_mark) continue;
        if (end == platform::EndMarkLine::not_the_end) {
            reader.refused_line = reader.end_mark.line;
            return fail(error_code_of(SRecordRefusal::control_character));
        }
        // The rule the walk with sorting off takes too: blanks around a record, text before the first.
        const SRecordFileLine got =
            read_srecord_file_line(line, reader.lines, rec, srec_skip_checksum() == 0);
        if (got == SRecordFileLine::data) break;
        if (got == SRecordFileLine::refused) {
            reader.refused_line = reader.cursor.line_number();
            return fail(error_code_of(reader.lines.refusal));
        }
    }
    set_block_address(rec.address);
    set_block_data(rec.data); // the bytes past the count are not read
    set_block_count(rec.data_count);
}

std::string companion_or_plain(const std::string& name, std::string_view ext) {
    if (std::optional<std::string> found = platform::find_companion(name, ext)) return *found;
    return platform::change_extension(name, ext);
}

} // namespace

void init_srec_reader() {
    close_map();
    close_srec();
    reader.continue_flag = false;
}

void shutdown_srec_reader() {
    init_srec_reader();
}

void DEBUG_DLL_NAME_SREC() {
    set_format_name("S-RECORD/Velkor-MAP");
}

void DEBUG_DLL_FILTER_SREC(std::string& item) {
    item = "S-RECORD Object File | *.phy;*.s19;*.s;*.srec";
}

void DEBUG_DLL_OPEN_SREC() {
    close_map();
    close_srec();
    set_load_error_code(0);
    const std::string name = get_load_file_name();

    if (platform::file_exists(name)) {
        if (!map_test(name)) {
            close_map();
            if (!srec_test(name)) {
                close_srec();
                set_load_error_code(SREC_ERR_NO_FILE);
                return;
            }
        }
    }
    // A given S-record file brings its MAP file, a given MAP file its S-record file; a name that
    // does not exist is tried as both. The extensions match whatever their case.
    if (!reader.map_open) {
        const std::string map_name = companion_or_plain(name, ".MAP");
        if (platform::file_exists(map_name) && !map_test(map_name)) close_map();
    }
    if (!reader.srec_open) {
        const std::string srec_name = companion_or_plain(name, ".S19");
        if (platform::file_exists(srec_name) && !srec_test(srec_name)) close_srec();
    }
    if (reader.srec_open) { // back to the first line
        reader.cursor = platform::LineCursor{reader.srec_text};
        reader.end_mark = platform::EndOfFileMark{};
    }
    if (!reader.srec_open && !reader.map_open) set_load_error_code(SREC_ERR_NO_FILE);
}

void DEBUG_DLL_LOAD_SREC() {
    do {
        parse_next_line();
    } while (reader.continue_flag);
}

void DEBUG_DLL_DEBUG_SREC() {
    read_map_debug_records(srec_map_file());
}

void DEBUG_DLL_CLOSE_SREC() {
    if (reader.srec_open) close_srec();
    if (reader.map_open) close_map();
}

void DEBUG_DLL_ERROR_SREC() {
    std::string text;
    switch (get_load_error_code()) {
    case SREC_ERR_NO_FILE:
        text = "ERROR - Neither MAP nor S-Record file " + get_load_file_name() + " exists.";
        if (text.size() > 255) text.resize(255);
        break;
    case SREC_ERR_MAP_HEADER:
        text = "ERROR - Invalid header in MAP file.";
        break;
    case SREC_ERR_FILES_SPACE:
        text = "ERROR - To Many Files or Insufficient Space.";
        break;
    case SREC_ERR_LINE_SPACE:
        text = "ERROR - Insufficient Space for Debug Line Numbers.";
        break;
    case SREC_ERR_SYMBOL_SPACE:
        text = "ERROR - Insufficient Space for Debug Symbols.";
        break;
    case SREC_ERR_NO_DATA:
        text = "ERROR - An S-record line contains no data.";
        break;
    case SREC_ERR_MAP_TRUNCATED:
        text = "ERROR - MAP file ends inside a record.";
        break;
    default: // "ERROR - Unknown" for a code that no reason gives
        text = srecord_refusal_text(refusal_of(get_load_error_code()), reader.srec_name, reader.refused_line);
        break;
    }
    if (text.size() > 255) text.resize(255);
    set_load_error_text(text);
}

std::FILE* srec_map_file() {
    return reader.map_open ? reader.map_file : nullptr;
}

void register_srec_reader() {
    LoadReader r;
    r.name = DEBUG_DLL_NAME_SREC;
    r.open = DEBUG_DLL_OPEN_SREC;
    r.load = DEBUG_DLL_LOAD_SREC;
    r.debug = DEBUG_DLL_DEBUG_SREC;
    r.close = DEBUG_DLL_CLOSE_SREC;
    r.error_message = DEBUG_DLL_ERROR_SREC;
    r.filter = DEBUG_DLL_FILTER_SREC;
    install_load_reader(READER_SREC, r);
}

} // namespace objfiles
