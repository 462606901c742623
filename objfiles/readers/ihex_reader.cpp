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
    IHexFileState lines; // the extended address base the lines so far set
    platform::EndOfFileMark end_mark;
    bool continue_flag = false;
    IHexLine record;
    std::size_t refused_line = 0;
};
IhexReaderState reader;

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

// The reader's error code for each reason a line is refused.
std::uint8_t error_code_of(IHexRefusal why) {
    switch (why) {
    case IHexRefusal::unexpected_text:
        return IHEX_ERR_UNEXPECTED_TEXT;
    case IHexRefusal::checksum:
        return IHEX_ERR_CHECKSUM;
    case IHexRefusal::segment_address:
        return IHEX_ERR_SEGMENT_ADDRESS;
    case IHexRefusal::record_type:
        return IHEX_ERR_RECORD_TYPE;
    case IHexRefusal::truncated:
        return IHEX_ERR_TRUNCATED;
    case IHexRefusal::bad_hex:
        return IHEX_ERR_BAD_HEX;
    case IHexRefusal::linear_address_count:
        return IHEX_ERR_LINEAR_ADDRESS_COUNT;
    case IHexRefusal::segment_address_count: // never here: the reader takes no segment address
        return IHEX_ERR_SEGMENT_ADDRESS;
    case IHexRefusal::control_character:
        return IHEX_ERR_CONTROL_CHARACTER;
    case IHexRefusal::text_after_record:
        return IHEX_ERR_TEXT_AFTER_RECORD;
    case IHexRefusal::none:
        break;
    }
    return IHEX_ERR_UNEXPECTED;
}

IHexRefusal refusal_of(std::uint8_t code) {
    for (std::uint8_t r = 1; r <= static_cast<std::uint8_t>(IHexRefusal::segment_address_count); ++r)
        if (error_code_of(static_cast<IHexRefusal>(r)) == code) return static_cast<IHexRefusal>(r);
    return IHexRefusal::none;
}

// One call reads one record.
void parse_record() {
    reader.continue_flag = false;
    set_load_error_code(0);
    set_block_count(0);
    set_block_address(0);
    if (!reader.file_open) return;

    std::string_view raw;
    IHexLine& rec = reader.record;
    std::uint32_t address = 0;
    IHexFileLine got = IHexFileLine::blank;
    do {
        if (!reader.cursor.next(raw)) return; // only empty lines were left: the load ends quietly
        // The DOS end-of-file mark ends the text; a ^Z with more of the file after it is no part of it.
        const platform::EndMarkLine end =
            platform::take_end_of_file_mark(raw, reader.cursor.line_number(), reader.end_mark);
        if (end == platform::EndMarkLine::after_mark) continue;
        if (end == platform::EndMarkLine::not_the_end) {
            reader.refused_line = reader.end_mark.line;
            return fail(error_code_of(IHexRefusal::control_character));
        }
        // The rule the walk with sorting off takes too: blanks around and inside a record.
        got = read_ihex_file_line(raw, reader.lines, rec, address, ihex_skip_checksum() == 0, false);
    } while (got == IHexFileLine::blank);

    if (got == IHexFileLine::refused) {
        reader.refused_line = reader.cursor.line_number();
        return fail(error_code_of(reader.lines.refusal));
    }
    if (got == IHexFileLine::no_data) {
        reader.continue_flag = true; // the file goes on
        return;
    }
    set_block_address(address);
    set_block_data(rec.data);
    set_block_count(static_cast<std::uint16_t>(rec.count));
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
        reader.lines = IHexFileState{};
        reader.end_mark = platform::EndOfFileMark{};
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
    case IHEX_ERR_UNREADABLE:
        text = "ERROR - File " + reader.file_name + " cannot be read";
        break;
    default:
        text = ihex_refusal_text(refusal_of(get_load_error_code()), reader.file_name, reader.refused_line);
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
