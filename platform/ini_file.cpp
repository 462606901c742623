#include "platform/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {
namespace {

// Every blank a script takes is a blank here too: a no-break space pasted after a value, or a
// byte-order mark before the first section, is no part of the name or the value.
std::string_view trim(std::string_view s) {
    return strip_script_blanks(s);
}

std::string clean(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n' && c != '\0') r += c;
    return r;
}

} // namespace

bool IniFile::load() {
    clear();
    if (path_.empty()) return true;
    // A missing file is an empty INI; a folder, a FIFO or a device in its place is not (and is never
    // opened: a FIFO would wait for a writer).
    if (!file_exists(path_)) {
        struct stat st {};
        return ::stat(path_.c_str(), &st) != 0;
    }
    if (file_larger_than(path_, kIniMaxBytes)) {
        errno = EFBIG;
        return false;
    }
    std::string text;
    if (!read_file(path_, text)) return false;
    parse(text);
    return true;
}

bool IniFile::load(const std::string& path) {
    path_ = path;
    return load();
}

void IniFile::parse(std::string_view text) {
    clear();
    LineCursor c(text);
    std::string_view line;
    Section* cur = nullptr;
    while (c.next(line)) {
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            size_t close = t.find(']');
            cur = &find_or_add(std::string(
                trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1))));
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string_view::npos || !cur) continue;
        cur->set(std::string(trim(t.substr(0, eq))), std::string(trim(t.substr(eq + 1))));
    }
}

void IniFile::clear() {
    sections_.clear();
    index_.clear();
}

const IniFile::Entry* IniFile::Section::find(std::string_view key) const {
    auto it = index.find(to_upper(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

IniFile::Entry* IniFile::Section::find(std::string_view key) {
    auto it = index.find(to_upper(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

void IniFile::Section::set(std::string key, std::string value) {
    auto [it, added] = index.try_emplace(to_upper(key), entries.size());
    if (added)
        entries.push_back({std::move(key), std::move(value)});
    else
        entries[it->second].value = std::move(value);
}

void IniFile::Section::reindex() {
    index.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        index.emplace(to_upper(entries[i].key), i);
}

IniFile::Section& IniFile::find_or_add(std::string name) {
    auto [it, added] = index_.try_emplace(to_upper(name), sections_.size());
    if (added) sections_.push_back({std::move(name), {}, {}});
    return sections_[it->second];
}

std::string IniFile::to_string() const {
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
    if (*p == '-' || *p == '+') neg = (*p++ == '-');
    int base = 10;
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
    if (errno || *end || *p == '-' || *p == '+' || *p == ' ') return def;
    // -2^63 is the one magnitude that has no positive counterpart.
    constexpr unsigned long long max = static_cast<unsigned long long>(INT64_MAX);
    if (n > max + (neg ? 1 : 0)) return def;
    if (neg) return n == max + 1 ? INT64_MIN : -static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

bool IniFile::get_bool(std::string_view section, std::string_view key, bool def) const {
    return get_int(section, key, def ? 1 : 0) != 0;
}

void IniFile::set_string(std::string_view section, std::string_view key, std::string_view value) {
    find_or_add(clean(section)).set(clean(key), clean(value));
}

bool IniFile::keeps_value(std::string_view value) {
    return clean(value) == value && trim(value) == value;
}

void IniFile::set_int(std::string_view section, std::string_view key, std::int64_t value) {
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
    if (const Section* s = find(section))
        for (const auto& e : s->entries)
            r.push_back(e.key);
    return r;
}

} // namespace platform
