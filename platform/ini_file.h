// INI files: case-blind sections and keys, the order of sections and keys kept, atomic write-back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// A settings file holds a few kilobytes: one larger than this (a file whose data never reached the disk
// can be huge and sparse, and every setting read reads it again) is not read at all.
inline constexpr std::uint64_t kIniMaxBytes = std::uint64_t{1} << 20;

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // Reads the file named at construction (or given). A missing file is an empty INI and not an error;
    // false only when the file exists and cannot be read, is larger than kIniMaxBytes (errno EFBIG), or
    // is no INI text parse reads whole (errno EILSEQ). problem() then says why.
    bool load();
    bool load(const std::string& path);
    // Reads INI text (CR LF, LF and CR end a line). False, with the INI left empty and problem() naming
    // the line, for text it cannot read whole: UTF-16 or UTF-32 (a byte-order mark, or NUL bytes without
    // one), a control character, a line in a section that is neither an entry nor a comment, text after a
    // section's name, one of Unicode's line ends (NEL, in UTF-8 or the byte 85 of 8-bit text, U+2028,
    // U+2029) within a name, a key, a value or a comment (around them it is a blank). Such a file is never
    // written back: what it holds would be replaced by defaults.
    bool parse(std::string_view text);
    // Why the last load or parse failed.
    const std::string& problem() const { return problem_; }
    std::string to_string() const;
    // Writes atomically to the file's path.
    bool save(std::string* error = nullptr) const;
    const std::string& path() const { return path_; }
    void set_path(std::string p) { path_ = std::move(p); }

    bool has_section(std::string_view section) const;
    bool has_key(std::string_view section, std::string_view key) const;
    std::string get_string(std::string_view section, std::string_view key, std::string_view def = {}) const;
    // Decimal, or hexadecimal after "$" or "0x"; def when missing, not a number or outside 64 bits.
    std::int64_t get_int(std::string_view section, std::string_view key, std::int64_t def) const;
    // Stored as an integer: anything but 0 is true.
    bool get_bool(std::string_view section, std::string_view key, bool def) const;

    // Line ends and control characters are taken out of keys and values, so no value can add a line and
    // the file written is one parse reads.
    void set_string(std::string_view section, std::string_view key, std::string_view value);
    // The value is read back as it is set: it holds no line end, no control character and no blank at
    // either end.
    static bool keeps_value(std::string_view value);
    void set_int(std::string_view section, std::string_view key, std::int64_t value);
    void set_bool(std::string_view section, std::string_view key, bool value);

    void erase_key(std::string_view section, std::string_view key);
    void erase_section(std::string_view section);
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;
    void clear();

private:
    // Sections and keys are kept in file order and found through a case-folded index beside them,
    // so that a large (or damaged) file is read in linear time.
    using Index = std::unordered_map<std::string, std::size_t>;
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        Index index;
        const Entry* find(std::string_view key) const;
        Entry* find(std::string_view key);
        // Sets or adds the entry; a new key goes at the end.
        void set(std::string key, std::string value);
        void reindex();
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    Section& find_or_add(std::string name);
    std::string path_;
    std::string problem_;
    std::vector<Section> sections_;
    Index index_;
};

} // namespace platform
