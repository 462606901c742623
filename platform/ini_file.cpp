/*
 * Reads, edits and writes INI settings kept in memory as sections in file order, each with its
 * entries in order. Beside each list sits a case-folded index that maps an upper-cased name to its
 * position. load checks the file's kind and size and reads it; parse then fills the sections line
 * by line through find_or_add and Section::set, or refuses the whole text and leaves the INI
 * empty. The setters go through clean, so to_string writes only text that parse reads back, and
 * save hands that text to write_file_atomic. Every erase rebuilds the index it touched.
 */
#include "platform/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace platform {
namespace {

// Every blank a script takes is a blank here too: a no-break space pasted after a value, or a
// byte-order mark before the first section, is no part of the name or the value.
std::string_view trim(std::string_view s) {
    return strip_script_blanks(s);
}

// The length of the Unicode line end (NEL in UTF-8 or 8-bit text, U+2028, U+2029) at byte i, 0 when none
// is there. An editor may write them as line ends: a file of them was one line, the first section's name,
// and every entry was lost.
std::size_t unicode_line_end_at(std::string_view s, std::size_t i) {
    // script_blank_at measures the blank at i first, so the bytes compared below never run past
    // it.
    const std::size_t n = script_blank_at(s, i);
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if ((n == 1 && at(0) == 0x85) || (n == 2 && at(0) == 0xC2 && at(1) == 0x85)) return n;
    return n == 3 && at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9) ? n : 0;
}

// Takes only a piece that unicode_line_end_at found, so whatever is neither NEL form nor U+2028 is
// U+2029.
std::string unicode_line_end_name(std::string_view end) {
    return end == "\x85" || end == "\xC2\x85" ? "U+0085" : end == "\xE2\x80\xA8" ? "U+2028" : "U+2029";
}

// Drops Unicode line ends, text controls, CR and LF, and keeps every other byte: a CR LF b becomes
// ab. The longer of the two measured lengths is skipped, so a sequence both of them see goes
// whole. Blanks at the ends stay, which is what keeps_value looks for.
std::string clean(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = std::max(unicode_line_end_at(s, i), text_control_at(s, i));
        if (n != 0) {
            i += n;
        } else if (s[i] == '\r' || s[i] == '\n') {
            ++i;
        } else {
            r += s[i++];
        }
    }
    return r;
}

std::string_view byte_order_mark(std::string_view text) {
    using namespace std::string_view_literals;
    auto starts_with = [&](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
    // UTF-32 is tried first because its little-endian mark begins with the UTF-16 one; the sv
    // literals keep the NUL bytes that a plain literal would stop at.
    if (starts_with("\xFF\xFE\0\0"sv) || starts_with("\0\0\xFE\xFF"sv)) return "UTF-32 byte-order mark";
    if (starts_with("\xFF\xFE"sv) || starts_with("\xFE\xFF"sv)) return "UTF-16 byte-order mark";
    return {};
}

} // namespace

bool IniFile::load() {
    // A failed load leaves the INI empty, never holding the previous contents.
    clear();
    if (path_.empty()) return true;
    // A missing file is an empty INI; a folder, a FIFO or a device in its place is not (and is never
    // opened: a FIFO would wait for a writer).
    problem_.clear();
    if (!file_exists(path_)) {
        struct stat st {};
        // A path that stat cannot reach either is taken as missing; one it reaches is something
        // other than a regular file.
        if (::stat(path_.c_str(), &st) != 0) return true;
        problem_ = "not a regular file";
        return false;
    }
    if (file_larger_than(path_, kIniMaxBytes)) {
        errno = EFBIG;
        problem_ = std::strerror(errno);
        return false;
    }
    std::string text;
    if (!read_file(path_, text)) {
        // When errno is 0 after a failed read, EIO names the failure instead.
        problem_ = std::strerror(errno ? errno : EIO);
        return false;
    }
    // parse has already set problem_ with the line; only errno is added here.
    if (parse(text)) return true;
    errno = EILSEQ;
    return false;
}

bool IniFile::load(const std::string& path) {
    path_ = path;
    return load();
}

bool IniFile::parse(std::string_view text) {
    clear();
    problem_.clear();
    // Stays empty until the first line is read, so a byte-order-mark refusal names no line.
    std::string at_line;
    auto refuse = [&](const std::string& why) {
        clear();
        problem_ = why + at_line;
        return false;
    };
    // A line end of Unicode's is a blank around a name, a key and a value, as everywhere; within one it
    // ends a line that the file meant (an editor that writes them): the rest would be lost.
    auto line_end_within = [](std::string_view piece) {
        for (std::size_t i = 0; i < piece.size(); ++i)
            if (const std::size_t n = unicode_line_end_at(piece, i)) return std::string(piece.substr(i, n));
        return std::string();
    };
    auto whole = [&](std::string_view piece) {
        const std::string end = line_end_within(piece);
        return end.empty() ? true : refuse("line end " + unicode_line_end_name(end) + " within the line");
    };
    if (const std::string_view mark = byte_order_mark(text); !mark.empty()) return refuse(std::string(mark));
    LineCursor c(text);
    std::size_t number = 0;
    Section* cur = nullptr;
    for (std::string_view line; c.next(line);) {
        at_line = " on line " + std::to_string(++number);
        if (const std::size_t control = find_text_control(line); control != std::string_view::npos)
            return refuse("control character " + text_control_name(line, control));
        std::string_view t = trim(line);
        if (t.empty()) continue;
        // A comment, or a line before the first section, is no part of any entry.
        if (t.front() == ';' || (!cur && t.front() != '[')) {
            if (!whole(t)) return false;
            continue;
        }
        if (t.front() == '[') {
            // Without a closing bracket the rest of the line is the name, so "[Main" opens Main
            // and "[]" opens a section with an empty name. A repeated name merges into the section
            // first seen.
            size_t close = t.find(']');
            const std::string_view name =
                trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            if (!whole(name)) return false;
            cur = &find_or_add(std::string(name));
            if (close != std::string_view::npos) {
                const std::string_view rest = trim(t.substr(close + 1));
                if (!rest.empty() && rest.front() != ';') return refuse("text after the section name");
                if (!whole(rest)) return false;
            }
            continue;
        }
        // The first '=' splits the line, so "a=b=c" is key a with value b=c. A key met again keeps
        // its first place and takes the last value.
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) return refuse("neither an entry nor a comment");
        const std::string_view key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        if (!whole(key) || !whole(value)) return false;
        cur->set(std::string(key), std::string(value));
    }
    return true;
}

void IniFile::clear() {
    // path_ and problem_ are kept.
    sections_.clear();
    index_.clear();
}

const IniFile::Entry* IniFile::Section::find(std::string_view key) const {
    // The pointer is into entries and holds only until an entry is added or erased.
    auto it = index.find(to_upper(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

IniFile::Entry* IniFile::Section::find(std::string_view key) {
    auto it = index.find(to_upper(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

void IniFile::Section::set(std::string key, std::string value) {
    // A new key takes the next position; a known one keeps its place and its first spelling.
    // set("Speed","1") then set("SPEED","2") leaves one entry, Speed=2.
    auto [it, added] = index.try_emplace(to_upper(key), entries.size());
    if (added)
        entries.push_back({std::move(key), std::move(value)});
    else
        entries[it->second].value = std::move(value);
}

void IniFile::Section::reindex() {
    // After an erase every later entry has moved down one place, so the index is rebuilt whole.
    index.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        index.emplace(to_upper(entries[i].key), i);
}

IniFile::Section& IniFile::find_or_add(std::string name) {
    // Same scheme as Section::set: the first spelling of a name is kept, and the reference holds
    // until sections_ changes size.
    auto [it, added] = index_.try_emplace(to_upper(name), sections_.size());
    if (added) sections_.push_back({std::move(name), {}, {}});
    return sections_[it->second];
}

std::string IniFile::to_string() const {
    // Comments that parse skipped are not written, and an empty INI gives empty text.
    std::string out;
    for (const auto& s : sections_) {
        out += '[' + s.name + "]\n";
        for (const auto& e : s.entries)
            out += e.key + '=' + e.value + '\n';
        out += '\n';
    }
    return out;
}

bool IniFile::save(std::string* error) const {
    if (path_.empty()) {
        if (error) *error = "no file name";
        return false;
    }
    return write_file_atomic(path_, to_string(), error);
}

IniFile::Section* IniFile::find(std::string_view section) {
    auto it = index_.find(to_upper(section));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    auto it = index_.find(to_upper(section));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

bool IniFile::has_section(std::string_view section) const {
    return find(section) != nullptr;
}

bool IniFile::has_key(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    return s && s->find(key);
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view def) const {
    if (const Section* s = find(section))
        if (const Entry* e = s->find(key)) return e->value;
    return std::string(def);
}

std::int64_t IniFile::get_int(std::string_view section, std::string_view key, std::int64_t def) const {
    if (!has_key(section, key)) return def;
    std::string v = get_string(section, key);
    if (v.empty()) return def;
    const char* p = v.c_str();
    bool neg = false;
    // At most one sign is taken; neg records whether it was '-'.
    if (*p == '-' || *p == '+') neg = (*p++ == '-');
    int base = 10;
    // "$FF" and "0xff" both read 255; "0x" alone leaves nothing to read and gives def.
    if (*p == '$') {
        base = 16;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (!*p) return def;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(p, &end, base);
    // strtoull would itself accept a sign or a leading space, so one left after the prefix is
    // refused: "--5" and "0x-1" give def rather than a wrapped value. *end refuses trailing text
    // such as "12ab".
    if (errno || *end || *p == '-' || *p == '+' || *p == ' ') return def;
    // -2^63 is the one magnitude that has no positive counterpart.
    constexpr unsigned long long max = static_cast<unsigned long long>(INT64_MAX);
    // Only a negative magnitude may be one above INT64_MAX: "-9223372036854775808" gives
    // INT64_MIN, while "9223372036854775808" gives def.
    if (n > max + (neg ? 1 : 0)) return def;
    if (neg) return n == max + 1 ? INT64_MIN : -static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

bool IniFile::get_bool(std::string_view section, std::string_view key, bool def) const {
    // "true" is not a number and gives def; "-1" is true.
    return get_int(section, key, def ? 1 : 0) != 0;
}

void IniFile::set_string(std::string_view section, std::string_view key, std::string_view value) {
    // The text is cleaned but not trimmed, so blanks at the ends are stored and written, and parse
    // drops them on reading.
    find_or_add(clean(section)).set(clean(key), clean(value));
}

bool IniFile::keeps_value(std::string_view value) {
    // "fast " fails, since parse would read it back as "fast".
    return clean(value) == value && trim(value) == value;
}

void IniFile::set_int(std::string_view section, std::string_view key, std::int64_t value) {
    // Plain decimal, which get_int reads back across the whole range, INT64_MIN included.
    set_string(section, key, std::to_string(value));
}

void IniFile::set_bool(std::string_view section, std::string_view key, bool value) {
    set_string(section, key, value ? "1" : "0");
}

void IniFile::erase_key(std::string_view section, std::string_view key) {
    Section* s = find(section);
    if (!s) return;
    auto it = s->index.find(to_upper(key));
    if (it == s->index.end()) return;
    s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
    s->reindex();
}

void IniFile::erase_section(std::string_view section) {
    auto it = index_.find(to_upper(section));
    if (it == index_.end()) return;
    // Every section after the erased one moves down, so index_ is rebuilt from the names and
    // earlier pointers from find no longer hold.
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
    index_.clear();
    for (size_t i = 0; i < sections_.size(); ++i)
        index_.emplace(to_upper(sections_[i].name), i);
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> r;
    for (const auto& s : sections_)
        r.push_back(s.name);
    return r;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> r;
    // A missing section gives an empty list.
    if (const Section* s = find(section))
        for (const auto& e : s->entries)
            r.push_back(e.key);
    return r;
}

} // namespace platform
