/*
 * Reads ImageCraft text debug files into the debug record database. The TEST and OPEN entry points
 * find the file and check its first lines through the shared icc state. The DEBUG entry point
 * reads the whole file again by name and passes its text to DebugRead. DebugRead makes two passes
 * over the text. The first registers source files, each file's address span and the file-scope
 * STRUCT and UNION types. The second emits lines, functions, globals and locals against those
 * files and types, and a ReadError thrown anywhere becomes the load error code.
 */
#include "objfiles/readers/imagecraft_reader.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"
#include "shell/desktop.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace objfiles {

namespace {

// The first line that is not empty must equal this exactly, after its trailing blanks are trimmed;
// leading blanks are skipped by next_line.
constexpr const char* kHeader = "IMAGECRAFT DEBUG FORMAT";
constexpr const char* kVersion = "VERSION 1.1";

// Shared by every entry point: file_name is set by find_file and used by the DEBUG entry and the
// NO_FILE error text; open is set only when TEST or OPEN succeeds.
struct ReaderState {
    bool open = false;
    std::string file_name;
    std::ifstream file;
};
ReaderState icc;

// A failure of the debug read, with its error code.
struct ReadError {
    // Caught only in imagecraft_read_debug_text, which stores it as the load error code; nothing
    // there takes back the records already put before the throw.
    std::uint8_t code;
};

// A name holding "*" or "?" is refused before the existence check is made.
bool usable_name(const std::string& name) {
    return name.find_first_of("*?") == std::string::npos && shell::is_existing_file(name);
}

// Tries the load file name as given, then the name ForceExtension gives with "dbg"; if neither
// exists, it sets NO_FILE and its text before returning false.
bool find_file() {
    icc.open = false;
    set_load_error_code(0);
    icc.file_name = get_load_file_name();
    if (usable_name(icc.file_name)) return true;
    icc.file_name = shell::ForceExtension(icc.file_name, "dbg");
    if (usable_name(icc.file_name)) return true;
    set_load_error_code(IMAGECRAFT_ERR_NO_FILE);
    DEBUG_DLL_ERROR_IMAGECRAFT();
    return false;
}

// The next line that is not empty after trimming; empty at the end of the file. What trimming would take
// away before it (blanks, control characters, empty lines) is passed over in the stream's buffer and
// never gathered into a line. Only the header lines are read this way, and they are short: a NUL byte
// (a file that is no text) ends the reading, and of a longer line only as much is kept as tells it from
// them, so a large file of other data costs no more than its first bytes.
std::string next_line() {
    // Longer than both header lines, so a line cut at this length can never match them.
    constexpr std::size_t kKept = 64;
    std::streambuf* in = icc.file.rdbuf();
    const int eof = std::char_traits<char>::eof();
    int c = 0;
    while ((c = in->sgetc()) != eof && c != 0 && static_cast<unsigned char>(c) <= ' ')
        in->sbumpc();
    std::string line;
    bool cut = false;
    while ((c = in->sgetc()) != eof && c != 0 && c != '\n') {
        if (line.size() < kKept)
            line += static_cast<char>(c);
        else
            cut = true;
        in->sbumpc();
    }
    // Consumes the newline so that the next call starts on the following line.
    if (c == '\n') in->sbumpc();
    if (c == 0) in->pubseekoff(0, std::ios::end); // nothing after it is read as a line
    return cut ? line : shell::TrimTrail(line);   // a cut line is none of the header lines
}

// clear() resets the eof and fail flags left by an earlier read or a failed open, so the same
// stream can be opened again.
void close_file() {
    if (icc.file.is_open()) icc.file.close();
    icc.file.clear();
    icc.open = false;
}

// Words of a line: separated by runs of blanks (a tab is no separator).
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> w;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start) w.push_back(line.substr(start, i - start));
    }
    return w;
}

// Takes 1 to 8 digits in either case, so the value always fits 32 bits: "1a0" gives 0x1A0, while
// "" or a 9-digit word throws NUMBER.
std::uint32_t hex_word(const std::string& s) {
    if (s.empty() || s.size() > 8) throw ReadError{IMAGECRAFT_ERR_NUMBER};
    std::uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            throw ReadError{IMAGECRAFT_ERR_NUMBER};
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// Takes an optional "-" and then 1 to 10 decimal digits, with the magnitude at most 0xFFFFFFFF:
// "4294967295" passes, "4294967296", "-" and "" throw NUMBER.
std::uint32_t dec_word(const std::string& s) {
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    if (i == s.size() || s.size() - i > 10) throw ReadError{IMAGECRAFT_ERR_NUMBER};
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') throw ReadError{IMAGECRAFT_ERR_NUMBER};
        v = v * 10 + (s[i] - '0');
    }
    if (v > 0xFFFFFFFFll) throw ReadError{IMAGECRAFT_ERR_NUMBER};
    // A negative value wraps modulo 2^32: "-4" gives 0xFFFFFFFC.
    return static_cast<std::uint32_t>(s[0] == '-' ? -v : v);
}

struct Tag {
    std::string name;
    std::uint32_t number;
};

// One FILE line's source file. lowest and highest span the addresses of its FUNC, BLOCK, LINE and
// FUNCEND lines, and that span is the scope of its function and global symbols.
struct FileScope {
    std::string path;
    std::string key; // the path with "\" as "/": one file whichever separator a FILE line uses
    std::uint32_t lowest = 0;
    // Set once an address 0 has been seen, so that a span starting at 0 is not taken for a file
    // with no address yet.
    bool zero_address = false;
    std::uint32_t highest = 0;
    std::vector<Tag> tags;
};

struct Member {
    std::uint32_t offset;
    std::string name;
    std::uint32_t type;
};

// Holds the text as lists of words, one list per line that is not empty after trimming; run() must
// be called once, after construction.
class DebugRead {
public:
    DebugRead(const std::string& text, const std::string& file_name) : reader_file_(file_name) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            line = shell::Trim(line);
            if (!line.empty()) lines_.push_back(words_of(line));
        }
    }

    // pass1 must come first: it adds the files, their spans and the file-scope tags that pass2's
    // symbols and types refer to. Resetting in_function_ keeps a FUNC without FUNCEND in pass1
    // from starting pass2 inside a function.
    void run() {
        pass1();
        in_function_ = false;
        pass2();
    }

private:
    // A missing word reads as the empty string. hex_word and dec_word refuse it with NUMBER, and
    // parse_type maps it to 0.
    const std::string& word(const std::vector<std::string>& w, std::size_t i) const {
        static const std::string empty;
        return i < w.size() ? w[i] : empty;
    }

    // Every record that needs a source file goes through here, so one that comes before any FILE
    // line throws NO_FILE_LINE.
    FileScope& current_file() {
        if (!current_) throw ReadError{IMAGECRAFT_ERR_NO_FILE_LINE};
        return files_[*current_];
    }

    // Before any DIR line, the folder of the reader's file is used. directory_ is not reset
    // between the passes, so pass2 starts with the folder left by pass1.
    std::string file_path(const std::string& name) {
        if (directory_.empty()) directory_ = shell::AddBackSlash(shell::JustPathname(reader_file_));
        return directory_ + name;
    }

    // Example: "src\a.c" and "src/a.c" both give the key "src/a.c".
    static std::string key_of(std::string p) {
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    }

    std::optional<std::size_t> find_file_record(const std::string& path) const {
        const std::string key = key_of(path);
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (files_[i].key == key) return i;
        return std::nullopt;
    }

    // Example: the addresses 0x100, then 0x80, then 0 give lowest=highest=0x100, then lowest 0x80,
    // then lowest 0 with zero_address set. A later 0x200 then raises only highest instead of
    // restarting the span.
    void widen(std::uint32_t address) {
        FileScope& f = current_file();
        if (f.lowest == 0 && f.highest == 0 && !f.zero_address && address != 0) {
            f.lowest = f.highest = address;
        } else if (address == 0) {
            f.zero_address = true;
            f.lowest = 0;
        } else {
            if (address < f.lowest) f.lowest = address;
            if (address > f.highest) f.highest = address;
        }
    }

    // Numbers start at 1001, above the fixed codes 2 to 10 that parse_type gives basic types. Each
    // pointer, array, new tag and unnamed function takes the next one, even when its text repeats.
    std::uint32_t next_number() { return next_type_++; }

    static std::uint32_t tag_lookup(const std::vector<Tag>& tags, const std::string& name) {
        for (const Tag& t : tags)
            if (t.name == name) return t.number;
        return 0;
    }

    // Looks in the function's tags first, then the file's. A tag used before its STRUCT line gets
    // its number here, and read_aggregate later finds that number and stores the type under it.
    std::uint32_t tag_number(const std::string& tag) {
        std::uint32_t n = 0;
        if (in_function_) n = tag_lookup(function_tags_, tag);
        if (!n) n = tag_lookup(current_file().tags, tag);
        if (n) return n;
        n = next_number();
        (in_function_ ? function_tags_ : current_file().tags).push_back({tag, n});
        return n;
    }

    // The first character picks the type. Only "p" and "A" recurse, each adding 1 to depth, so a
    // text nested more than kImageCraftTypeDepthMax deep throws TYPE_DEPTH.
    std::uint32_t parse_type(const std::string& text, unsigned depth = 0) {
        if (depth > kImageCraftTypeDepthMax) throw ReadError{IMAGECRAFT_ERR_TYPE_DEPTH};
        if (text.empty()) return 0;
        switch (text[0]) {
        case 'C':
            return 2;
        case 'c':
            return 3;
        case 'I':
            return 4;
        case 'i':
        case 's':
            return 5;
        case 'L':
            return 6;
        case 'l':
            return 7;
        case 'D':
            return 10;
        case 'f':
            return DEBUG_TYPE_PROCEDURE;
        case 'S':
            // "S[point]" drops "S[" and the last character, which gives the tag "point".
            if (text.size() >= 2 && text[1] == '[') {
                const std::string tag = text.size() >= 3 ? text.substr(2, text.size() - 3) : std::string();
                return tag_number(tag);
            }
            return 4;
        // n is taken before the target is parsed. For "ppI" the outer pointer gets n, the inner
        // one n+1, and the inner one points to 4.
        case 'p': {
            const std::uint32_t n = next_number();
            const std::uint32_t target = parse_type(text.substr(1), depth + 1);
            if (target == 0 || target == DEBUG_TYPE_UNTYPED)
                store_type(std::to_string(n), n, 32, 0, get_large_pointer_size(), {}, {}, {});
            else
                store_type(std::to_string(n), n, DEBUG_TYPE_SMALL_POINTER, target, get_small_pointer_size(),
                           {}, {}, {});
            return n;
        }
        // The bracket holds the total size, then the length of each dimension. "A[24:2:3]I" gives
        // fields 24, 2 and 3, lengths {2,3}, product 6, element size 24/6=4 and element type 4. A
        // text without "[" gives an empty size field, which dec_word refuses.
        case 'A': {
            const std::uint32_t n = next_number();
            const std::size_t open = text.find('[');
            const std::size_t close = open == std::string::npos ? std::string::npos : text.find(']', open);
            const std::string inside =
                open == std::string::npos
                    ? std::string()
                    : text.substr(open + 1,
                                  close == std::string::npos ? std::string::npos : close - open - 1);
            const std::string element = close == std::string::npos ? std::string() : text.substr(close + 1);
            std::vector<std::uint32_t> fields;
            std::size_t from = 0;
            for (;;) {
                const std::size_t colon = inside.find(':', from);
                fields.push_back(dec_word(
                    inside.substr(from, colon == std::string::npos ? std::string::npos : colon - from)));
                if (colon == std::string::npos) break;
                from = colon + 1;
            }
            const std::vector<std::uint32_t> lengths(fields.begin() + 1, fields.end());
            std::uint64_t product = 1;
            for (std::uint32_t l : lengths) {
                if (l == 0) throw ReadError{IMAGECRAFT_ERR_DIMENSION};
                product *= l;
                if (product > 0xFFFFFFFFull)
                    product = 0xFFFFFFFFull + 1; // only a divisor: keeps 0 as the result
            }
            // With no lengths, as in "A[8]I", the element size is the whole field, but the test
            // below then stores the array as untyped.
            const std::uint32_t element_size =
                lengths.empty() ? fields[0] : static_cast<std::uint32_t>(fields[0] / product);
            const std::uint32_t element_type = parse_type(element, depth + 1);
            if (element_type != 0 && element_type != DEBUG_TYPE_UNTYPED && !lengths.empty()) {
                PUT_DEBUG_TYPE(std::to_string(n), n, DEBUG_TYPE_ARRAY, 0, nullptr, 0, {},
                               std::vector<std::string>(lengths.size()), element_type, element_size, 0,
                               lengths, std::vector<bool>(lengths.size(), false), 0, {});
            } else {
                store_type(std::to_string(n), n, DEBUG_TYPE_UNTYPED, 0, 0, {}, {}, {});
            }
            return n;
        }
        default:
            return DEBUG_TYPE_UNTYPED;
        }
    }

    // Wraps PUT_DEBUG_TYPE for the kinds that carry no array dimensions.
    static void store_type(const std::string& name, std::uint32_t number, std::uint32_t code,
                           std::uint32_t referenced, std::uint32_t size,
                           const std::vector<std::string>& names,
                           const std::vector<std::uint32_t>& member_types,
                           const std::vector<std::vector<std::uint32_t>>& member_data) {
        PUT_DEBUG_TYPE(name, number, code, 0, nullptr, referenced, {}, names, 0, size, 0, member_types, {}, 0,
                       member_data);
    }

    // STRUCT or UNION at line i: its members up to the end line, then the type under its tag.
    void read_aggregate(std::size_t i, bool is_struct) {
        // The header line gives the size in word 1 and the tag in word 2. Each FIELD line gives
        // its offset in word 1 (not read for a union, whose members all get 0), its name in word 2
        // and its type text in word 3.
        const auto& w = lines_[i];
        const std::uint32_t size = dec_word(word(w, 1));
        const std::string tag = word(w, 2);
        const char* end_keyword = is_struct ? "STRUCTEND" : "UNIONEND";
        std::vector<Member> members;
        std::size_t j = i + 1;
        for (; j < lines_.size(); ++j) {
            const auto& m = lines_[j];
            // Any line other than FIELD is passed over until the end keyword. The member types are
            // parsed here even when the aggregate is later dropped for lacking its end line.
            if (m[0] == end_keyword) break;
            if (m[0] == "FIELD")
                members.push_back({is_struct ? dec_word(word(m, 1)) : 0, word(m, 2), parse_type(word(m, 3))});
        }
        if (j == lines_.size()) return; // no end line: nothing stored
        std::vector<Tag>& tags = in_function_ ? function_tags_ : current_file().tags;
        std::uint32_t n = tag_lookup(tags, tag);
        if (!n) {
            n = next_number();
            tags.push_back({tag, n});
        }
        // The tag keeps its number as an untyped type, so references made through S[tag] still
        // resolve.
        if (members.empty() || size == 0) {
            store_type(tag, n, DEBUG_TYPE_UNTYPED, 0, 0, {}, {}, {});
            return;
        }
        std::vector<std::string> names;
        std::vector<std::uint32_t> types;
        std::vector<std::vector<std::uint32_t>> data;
        for (const Member& m : members) {
            names.push_back(m.name);
            types.push_back(m.type);
            if (is_struct) data.push_back({m.offset});
        }
        store_type(tag, n, is_struct ? DEBUG_TYPE_STRUCTURE : DEBUG_TYPE_UNION, 0, size, names, types, data);
    }

    // Only pass1 adds files; in pass2 a path not found leaves current_ as it was.
    void file_line(const std::vector<std::string>& w, bool pass1) {
        const std::string path = file_path(word(w, 1));
        if (const auto found = find_file_record(path)) {
            current_ = *found;
            return;
        }
        if (!pass1) return;
        // A full source-file table ends the read with FILE_TABLE, and the DEBUG entry then closes
        // the file.
        if (!ADD_DEBUG_FILE(path)) throw ReadError{IMAGECRAFT_ERR_FILE_TABLE};
        files_.push_back({path, key_of(path), 0, false, 0, {}});
        current_ = files_.size() - 1;
    }

    // Word 2 of FUNC, BLOCK, BLOCKEND and LINE is a hex address, and word 1 of FUNCEND is one.
    // Aggregates inside a function are skipped here and read in pass2 under the function's own
    // tags.
    void pass1() {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const auto& w = lines_[i];
            const std::string& k = w[0];
            if (k == "DIR") {
                directory_ = shell::AddBackSlash(word(w, 1));
            } else if (k == "FILE") {
                file_line(w, true);
            } else if (k == "FUNC" || k == "BLOCK" || k == "BLOCKEND" || k == "LINE") {
                widen(hex_word(word(w, 2)));
                if (k == "FUNC") in_function_ = true;
            } else if (k == "FUNCEND") {
                widen(hex_word(word(w, 1)));
                in_function_ = false;
            } else if ((k == "STRUCT" || k == "UNION") && !in_function_) {
                read_aggregate(i, k == "STRUCT");
            }
        }
    }

    // Called at the FUNC line i. Scan B reads the function's local aggregates with in_function_
    // set, then puts the function symbol at its first FUNCEND. If there is no FUNCEND, no symbol
    // is put.
    void function_symbols(std::size_t i) {
        // Scan A: the function's end is its highest line address before FUNCEND.
        for (std::size_t j = i + 1; j < lines_.size() && lines_[j][0] != "FUNCEND"; ++j) {
            const std::string& k = lines_[j][0];
            if (k == "BLOCK" || k == "BLOCKEND" || k == "LINE") {
                const std::uint32_t a = hex_word(word(lines_[j], 2));
                if (a > function_end_) function_end_ = a;
            }
        }
        // Scan B: local types, then the function's symbol at its FUNCEND.
        for (std::size_t j = i + 1; j < lines_.size(); ++j) {
            const std::string& k = lines_[j][0];
            if (k == "STRUCT" || k == "UNION") {
                read_aggregate(j, k == "STRUCT");
            } else if (k == "FUNCEND") {
                function_end_ = hex_word(word(lines_[j], 1));
                const FileScope& f = current_file();
                PUT_DEBUG_SYMBOL(4, 1, DEBUG_TYPE_PROCEDURE, nullptr, f.lowest, f.highest, function_start_,
                                 {}, function_name_, nullptr);
                PUT_DEBUG_ADDRESS(function_start_, get_last_debug_symbol());
                return;
            }
        }
    }

    // Runs after pass1 with the same DIR and FILE switching, so each record falls under the file
    // that pass1 registered for it.
    void pass2() {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const auto& w = lines_[i];
            const std::string& k = w[0];
            if (k == "DIR") {
                directory_ = shell::AddBackSlash(word(w, 1));
            } else if (k == "FILE") {
                file_line(w, false);
            } else if (k == "START") {
                // START is only checked as a hex number; a bad one throws NUMBER.
                hex_word(word(w, 1));
            } else if (k == "FUNC") {
                in_function_ = true;
                function_tags_.clear();
                function_name_ = word(w, 1);
                // A FUNC line without a name is named by a fresh type number, for example "1005".
                if (function_name_.empty()) function_name_ = std::to_string(next_number());
                function_start_ = function_end_ = hex_word(word(w, 2));
                function_symbols(i);
            } else if ((k == "DEFGLOBAL" || k == "DEFSTATIC") && !in_function_) {
                const std::uint32_t type = parse_type(word(w, 3));
                const std::uint32_t address = hex_word(word(w, 2));
                const FileScope& f = current_file();
                PUT_DEBUG_SYMBOL(8, 1, type, nullptr, f.lowest, f.highest, address, {}, word(w, 1), nullptr);
                PUT_DEBUG_ADDRESS(address, get_last_debug_symbol());
            } else if (k == "FUNCEND") {
                function_name_.clear();
                function_start_ = function_end_ = 0;
                in_function_ = false;
                function_tags_.clear();
            } else if (k == "BLOCK" || k == "BLOCKEND" || k == "LINE") {
                const std::uint32_t address = hex_word(word(w, 2));
                const std::uint32_t line = dec_word(word(w, 1));
                // Called only for its throw, so a line record before any FILE line fails before
                // *current_ is read.
                current_file();
                // The file number is the file's position in files_, counted from 1.
                PUT_DEBUG_LINE(address, static_cast<std::uint32_t>(*current_ + 1), line);
            } else if (k == "DEFLOCAL") {
                // The offset is decimal and may be negative through dec_word's wrap. The scope is
                // the function's start and end, which are both 0 outside a function.
                const std::uint32_t type = parse_type(word(w, 3));
                const std::uint32_t offset = dec_word(word(w, 2));
                PUT_DEBUG_SYMBOL(98, 1, type, make_symbol_more_block(get_large_pointer_size(), {0}),
                                 function_start_, function_end_, offset, {}, word(w, 1),
                                 make_extra_info(0, {0}));
            }
        }
    }

    std::string reader_file_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<FileScope> files_;
    std::optional<std::size_t> current_;
    std::uint32_t next_type_ = 1001;
    std::string directory_;
    bool in_function_ = false;
    std::string function_name_;
    std::uint32_t function_start_ = 0;
    std::uint32_t function_end_ = 0;
    std::vector<Tag> function_tags_;
};

} // namespace

// Closes any open stream and forgets the found name; shutdown does the same.
void init_imagecraft_reader() {
    close_file();
    icc.file_name.clear();
}

void shutdown_imagecraft_reader() {
    init_imagecraft_reader();
}

void DEBUG_DLL_NAME_IMAGECRAFT() {
    set_format_name("ImageCraft(v1.1)");
}

void DEBUG_DLL_FILTER_IMAGECRAFT(std::string& item) {
    item = "ImageCraft(v1.1) | *.dbg";
}

// Turns the load error code into its text. Only the NO_FILE text holds a file name, and it is cut
// to 255 characters.
void DEBUG_DLL_ERROR_IMAGECRAFT() {
    std::string text;
    switch (get_load_error_code()) {
    case IMAGECRAFT_ERR_NO_FILE:
        text = "ERROR - Load file " + icc.file_name + " does not exist.";
        if (text.size() > 255) text.resize(255);
        break;
    case IMAGECRAFT_ERR_HEADER:
        text = "ERROR - Unexpected text at line 1.";
        break;
    case IMAGECRAFT_ERR_VERSION:
        text = "ERROR - File is not ImageCraft debug file version 1.1.";
        break;
    case IMAGECRAFT_ERR_NUMBER:
        text = "ERROR - Invalid number in ImageCraft debug file.";
        break;
    case IMAGECRAFT_ERR_DIMENSION:
        text = "ERROR - Array dimension of length 0 in ImageCraft debug file.";
        break;
    case IMAGECRAFT_ERR_NO_FILE_LINE:
        text = "ERROR - ImageCraft debug record before any FILE line.";
        break;
    case IMAGECRAFT_ERR_TYPE_DEPTH:
        text = "ERROR - ImageCraft type text nested too deeply.";
        break;
    case IMAGECRAFT_ERR_UNREADABLE:
        text = "ERROR - ImageCraft debug file cannot be read.";
        break;
    default:
        text = "ERROR - Unknown";
        break;
    }
    set_load_error_text(text);
}

namespace {

// Finds and opens the file and checks its first line; false (the file closed) when that fails.
bool open_with_header(bool report_header) {
    // Any earlier stream is closed before the open. The file is opened in binary mode, and a
    // trailing "\r" before the newline is removed by the trim in next_line.
    if (!find_file()) return false;
    close_file();
    icc.file.open(icc.file_name, std::ios::binary);
    if (!icc.file) {
        // There but not to be read: not taken, whatever its first line may say.
        set_load_error_code(IMAGECRAFT_ERR_UNREADABLE);
        DEBUG_DLL_ERROR_IMAGECRAFT();
        close_file();
        return false;
    }
    if (next_line() != kHeader) {
        set_load_error_code(IMAGECRAFT_ERR_HEADER);
        DEBUG_DLL_ERROR_IMAGECRAFT();
        if (report_header) shell::writeln_status(get_load_error_text());
        close_file();
        return false;
    }
    return true;
}

} // namespace

// A quiet check: a wrong header sets the error code and text but writes nothing to the status
// line.
void DEBUG_DLL_TEST_IMAGECRAFT() {
    if (open_with_header(false)) icc.open = true;
}

// Needs the version line right after the header, then skips one further line before marking the
// file open.
void DEBUG_DLL_OPEN_IMAGECRAFT() {
    if (!open_with_header(true)) return;
    if (next_line() != kVersion) {
        set_load_error_code(IMAGECRAFT_ERR_VERSION);
        DEBUG_DLL_ERROR_IMAGECRAFT();
        close_file();
        return;
    }
    next_line();
    icc.open = true;
}

// Only resets the error code and block count, because the format carries no object data.
void DEBUG_DLL_LOAD_IMAGECRAFT() {
    set_load_error_code(0);
    set_block_count(0);
}

void DEBUG_DLL_CLOSE_IMAGECRAFT() {
    close_file();
}

// Any ReadError stops both passes at once and becomes the error code; with no throw the code stays
// 0.
void imagecraft_read_debug_text(const std::string& text, const std::string& file_name) {
    set_load_error_code(0);
    try {
        DebugRead read(text, file_name);
        read.run();
    } catch (const ReadError& e) {
        set_load_error_code(e.code);
    }
}

// Reads the file again by name, apart from icc.file, so the debug read does not depend on where
// the open stream stands. A file that cannot be opened or read sets UNREADABLE without running the
// read.
void DEBUG_DLL_DEBUG_IMAGECRAFT() {
    set_load_error_code(0);
    std::ifstream in(icc.file_name, std::ios::binary);
    std::stringstream text;
    if (in.is_open()) text << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        set_load_error_code(IMAGECRAFT_ERR_UNREADABLE);
        return;
    }
    imagecraft_read_debug_text(text.str(), icc.file_name);
    if (get_load_error_code() == IMAGECRAFT_ERR_FILE_TABLE) close_file();
}

// Binds the entry points into the reader slot READER_IMAGECRAFT.
void register_imagecraft_reader() {
    LoadReader r;
    r.name = DEBUG_DLL_NAME_IMAGECRAFT;
    r.open = DEBUG_DLL_OPEN_IMAGECRAFT;
    r.load = DEBUG_DLL_LOAD_IMAGECRAFT;
    r.debug = DEBUG_DLL_DEBUG_IMAGECRAFT;
    r.close = DEBUG_DLL_CLOSE_IMAGECRAFT;
    r.error_message = DEBUG_DLL_ERROR_IMAGECRAFT;
    r.filter = DEBUG_DLL_FILTER_IMAGECRAFT;
    r.test = DEBUG_DLL_TEST_IMAGECRAFT;
    install_load_reader(READER_IMAGECRAFT, r);
}

} // namespace objfiles
