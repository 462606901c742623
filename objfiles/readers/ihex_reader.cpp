#include "objfiles/readers/ihex_reader.h"
#include "objfiles/hex_digits.h"
#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"
#include "objfiles/readers/ihex_line.h"

#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"
#include "shell/status.h"

#include <exception>
#include <optional>
#include <string>

namespace objfiles {

namespace {

struct IhexReaderState {
    std::string file_name; // the name actually opened
    std::string text;      // the whole file, read line by line through the cursor
    platform::LineCursor cursor{std::string_view{}};
    bool file_open = false;
    std::uint32_t extended_address_base = 0;
    bool continue_flag = false;
    IHexLine record;
};
IhexReaderState reader;

bool has_content(std::string_view line) {
    return platform::skip_blanks_and_controls(line) < line.size();
}

bool has_wildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

void close_file() {
    reader.text.clear();
    reader.text.shrink_to_fit();
    reader.cursor = platform::LineCursor{std::string_view{}};
    reader.file_open = false;
}

// The named file, or the same name with the extension "hex" (whatever its case).
bool resolve_name() {
    const std::string name = get_load_file_name();
    reader.file_name = name;
    if (!has_wildcard(name) && platform::file_exists(name)) return true;
    if (!has_wildcard(name)) {
        if (std::optional<std::string> twin = platform::find_companion(name, ".hex")) {
            if (!has_wildcard(*twin) && platform::file_exists(*twin)) {
                reader.file_name = *twin;
                return true;
            }
        }
    }
    reader.file_name = name;
    set_load_error_code(IHEX_ERR_NO_FILE);
    DEBUG_DLL_ERROR_INTELHEX();
    return false;
}

bool read_whole_file() {
    if (!platform::read_file(reader.file_name, reader.text)) {
        reader.text.clear();
        set_load_error_code(IHEX_ERR_UNREADABLE);
        DEBUG_DLL_ERROR_INTELHEX();
        return false;
    }
    reader.cursor = platform::LineCursor{reader.text};
    reader.file_open = true;
    return true;
}

void fail(std::uint8_t code) {
    set_load_error_code(code);
    set_block_count(0);
    DEBUG_DLL_ERROR_INTELHEX();
    close_file();
}

// Runs a step; a failure that the step did not foresee becomes the warning line and an error.
template <class Fn> void guarded(Fn fn) {
    try {
        fn();
    } catch (const std::exception&) {
        shell::writeln_status("WARNING - An unknown error has occurred.");
        if (get_load_error_code() == 0) set_load_error_code(IHEX_ERR_UNEXPECTED);
        close_file();
    }
}

// One call reads one record.
void parse_record() {
    reader.continue_flag = false;
    set_load_error_code(0);
    set_block_count(0);
    set_block_address(0);
    if (!reader.file_open) return;

    std::string_view raw;
    do {
        if (!reader.cursor.next(raw)) return; // only empty lines were left: the load ends quietly
    } while (!has_content(raw));

    // Blanks inside a record are ignored.
    IHexLine& rec = reader.record;
    switch (parse_ihex_text(raw, rec)) {
    case IHexStatus::ok:
        break;
    case IHexStatus::not_a_record:
        return fail(IHEX_ERR_UNEXPECTED_TEXT);
    case IHexStatus::truncated:
        return fail(IHEX_ERR_TRUNCATED);
    case IHexStatus::bad_hex:
        return fail(IHEX_ERR_BAD_HEX);
    }
    const std::uint32_t count = rec.count;
    const std::uint32_t type = rec.type;
    const auto& data = rec.data;

    switch (type) {
    case 0x02:
        return fail(IHEX_ERR_SEGMENT_ADDRESS);
    case 0x00:
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x05:
        break;
    default:
        return fail(IHEX_ERR_RECORD_TYPE);
    }
    if (ihex_skip_checksum() == 0 && !rec.checksum_ok) return fail(IHEX_ERR_CHECKSUM);

    switch (type) {
    case 0x00:
        if (count == 0) {
            reader.continue_flag = true; // nothing to store; the file goes on
            return;
        }
        set_block_address(reader.extended_address_base + rec.offset);
        set_block_data(data);
        set_block_count(static_cast<std::uint16_t>(count));
        return;
    case 0x04:
        if (count != 2) return fail(IHEX_ERR_LINEAR_ADDRESS_COUNT);
        reader.extended_address_base = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16);
        reader.continue_flag = true;
        return;
    default: // 01 end of file (the rest of the file is still read), 03 and 05 start addresses
        reader.continue_flag = true;
        return;
    }
}

} // namespace

void init_intelhex_reader() {
    close_file();
    reader = IhexReaderState{};
}

void shutdown_intelhex_reader() {
    init_intelhex_reader();
}

void DEBUG_DLL_NAME_INTELHEX() {
    set_format_name("Intel Hexadecimal");
}

void DEBUG_DLL_FILTER_INTELHEX(std::string& item) {
    item = "Intel Hexadecimal | *.hex";
}

// The probe reads only as far as the first line with content: the load reads the whole file anyway. A
// file of blank lines costs no more than its size, and one of other data is turned away at its first NUL
// byte; of a line only as much is looked at as the S-record probe looks at.
void DEBUG_DLL_TEST_INTELHEX() {
    guarded([] {
        close_file();
        set_load_error_code(0);
        if (!resolve_name()) return;
        constexpr std::size_t kLongestTested = 64 * 1024;
        platform::TextFileReader in(true);
        bool found = false;
        const bool opened = in.open(reader.file_name);
        if (opened) {
            for (std::string line; in.next(line, kLongestTested);) {
                const std::size_t content = platform::skip_blanks_and_controls(line);
                if (content == line.size()) {
                    if (in.nul()) break; // a NUL byte before the first content: no text, so no Intel HEX
                    continue;
                }
                // The first character of the line that is not a blank must be ":"; a control character
                // before it on that line is that first character.
                found = line[content] == ':' && platform::skip_script_blanks(line, 0) == content;
                break;
            }
        }
        if (!opened || in.failed()) {
            set_load_error_code(IHEX_ERR_UNREADABLE);
            DEBUG_DLL_ERROR_INTELHEX();
        } else if (!found) {
            set_load_error_code(IHEX_ERR_UNEXPECTED_TEXT);
            DEBUG_DLL_ERROR_INTELHEX();
        }
    });
}

void DEBUG_DLL_OPEN_INTELHEX() {
    guarded([] {
        close_file();
        set_load_error_code(0);
        if (!resolve_name()) return;
        reader.extended_address_base = 0;
        reader.continue_flag = false;
        read_whole_file();
    });
}

void DEBUG_DLL_LOAD_INTELHEX() {
    do {
        guarded(parse_record);
    } while (get_load_error_code() == 0 && reader.continue_flag);
}

void DEBUG_DLL_DEBUG_INTELHEX() {
    set_load_error_code(0);
}

void DEBUG_DLL_CLOSE_INTELHEX() {
    if (reader.file_open) close_file();
    reader.file_open = false;
}

void DEBUG_DLL_ERROR_INTELHEX() {
    std::string text;
    switch (get_load_error_code()) {
    case IHEX_ERR_NO_FILE:
        text = "ERROR - File " + reader.file_name + " does not exist";
        break;
    case IHEX_ERR_UNEXPECTED_TEXT:
        text = "ERROR - Unexpected text in file " + reader.file_name;
        break;
    case IHEX_ERR_CHECKSUM:
        text = "ERROR - Invalid checksum in file";
        break;
    case IHEX_ERR_SEGMENT_ADDRESS:
        text = "ERROR - Extended Segment Address Record not supported";
        break;
    case IHEX_ERR_RECORD_TYPE:
        text = "ERROR - Unknown record type";
        break;
    case IHEX_ERR_TRUNCATED:
        text = "ERROR - Record shorter than its byte count in file " + reader.file_name;
        break;
    case IHEX_ERR_BAD_HEX:
        text = "ERROR - Invalid HEX character in file " + reader.file_name;
        break;
    case IHEX_ERR_LINEAR_ADDRESS_COUNT:
        text = "ERROR - Extended Linear Address Record without two address bytes in file " + reader.file_name;
        break;
    case IHEX_ERR_UNREADABLE:
        text = "ERROR - File " + reader.file_name + " cannot be read";
        break;
    default:
        text = "ERROR - Unknown";
        break;
    }
    if (text.size() > 255) text.resize(255);
    set_load_error_text(text);
}

void register_intelhex_reader() {
    LoadReader r;
    r.name = DEBUG_DLL_NAME_INTELHEX;
    r.open = DEBUG_DLL_OPEN_INTELHEX;
    r.load = DEBUG_DLL_LOAD_INTELHEX;
    r.debug = DEBUG_DLL_DEBUG_INTELHEX;
    r.close = DEBUG_DLL_CLOSE_INTELHEX;
    r.error_message = DEBUG_DLL_ERROR_INTELHEX;
    r.filter = DEBUG_DLL_FILTER_INTELHEX;
    r.test = DEBUG_DLL_TEST_INTELHEX;
    install_load_reader(READER_INTELHEX, r);
}

} // namespace objfiles
