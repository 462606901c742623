#include "platform/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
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
    sections_.clear();
    if (path_.empty()) return true;
    // A missing file is an empty INI; a folder in its place is not.
    if (!file_exists(path_)) return !dir_exists(path_);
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
    sections_.clear();
    LineCursor c(text);
    std::string_view line;
    Section* cur = nullptr;
    while (c.next(line)) {
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            size_t close = t.find(']');
            std::string name(
                trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            cur = find(name);
            if (!cur) {
                sections_.push_back({name, {}});
                cur = &sections_.back();
            }
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string_view::npos || !cur) continue;
        std::string key(trim(t.substr(0, eq)));
        std::string value(trim(t.substr(eq + 1)));
        bool replaced = false;
        for (auto& e : cur->entries)
            if (iequals(e.key, key)) {
                e.value = value;
                replaced = true;
                break;
            }
        if (!replaced) cur->entries.push_back({key, value});
    }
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
    for (auto& s : sections_)
        if (iequals(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    for (const auto& s : sections_)
        if (iequals(s.name, section)) return &s;
    return nullptr;
}

bool IniFile::has_section(std::string_view section) const {
    return find(section) != nullptr;
}

bool IniFile::has_key(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return false;
    for (const auto& e : s->entries)
        if (iequals(e.key, key)) return true;
    return false;
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view def) const {
    if (const Section* s = find(section))
        for (const auto& e : s->entries)
            if (iequals(e.key, key)) return e.value;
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
    return neg ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
}

bool IniFile::get_bool(std::string_view section, std::string_view key, bool def) const {
    return get_int(section, key, def ? 1 : 0) != 0;
}

void IniFile::set_string(std::string_view section, std::string_view key, std::string_view value) {
    std::string sec = clean(section), k = clean(key), v = clean(value);
    Section* s = find(sec);
    if (!s) {
        sections_.push_back({sec, {}});
        s = &sections_.back();
    }
    for (auto& e : s->entries)
        if (iequals(e.key, k)) {
            e.value = v;
            return;
        }
    s->entries.push_back({k, v});
}

void IniFile::set_int(std::string_view section, std::string_view key, std::int64_t value) {
    set_string(section, key, std::to_string(value));
}

void IniFile::set_bool(std::string_view section, std::string_view key, bool value) {
    set_string(section, key, value ? "1" : "0");
}

void IniFile::erase_key(std::string_view section, std::string_view key) {
    if (Section* s = find(section))
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (iequals(it->key, key)) {
                s->entries.erase(it);
                return;
            }
}

void IniFile::erase_section(std::string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (iequals(it->name, section)) {
            sections_.erase(it);
            return;
        }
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
