// Shared set-up of the DWARF tests: fresh object-file modules, byte builders for DWARF sections in
// big-endian order, and readers of what a load put into the debug database.
#pragma once

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/elf_reader.h"
#include "tests/objfiles2/objfiles2_support.h"
#include "tests/support/objfiles_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace dwarftest {

using Bytes = std::vector<std::uint8_t>;
using of2::run_tool;
using of2::uleb;
using testsupport::cstr;

inline void sleb(Bytes& b, std::int64_t v) {
    bool more = true;
    while (more) {
        std::uint8_t c = v & 0x7F;
        v >>= 7;
        if ((v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40)))
            more = false;
        else
            c |= 0x80;
        b.push_back(c);
    }
}

// `width` bytes, most significant first.
inline void be(Bytes& b, std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A fixture file built from tests/dwarf/fixtures at build time.
inline std::string built_fixture(const std::string& name) {
    return std::string(HALBROOK_BINARY_DIR) + "/tests/dwarf/" + name;
}

// One line record of the database with its file's name.
struct Row {
    std::uint32_t address;
    std::string file;
    std::uint32_t line;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%X", r.address);
    return os << "{" << buf << ", " << r.file << ", " << r.line << "}";
}

// The line list of the current context in address order.
inline std::vector<Row> database_rows() {
    std::vector<Row> rows;
    for (const objfiles::DebugLine* l = objfiles::get_line_list_head(); l; l = l->next) {
        const std::string* name = objfiles::get_debug_file_name(l->file_number);
        rows.push_back(Row{l->address, name ? *name : "?", l->line_number});
    }
    return rows;
}

inline std::vector<std::string> database_files() {
    std::vector<std::string> files;
    for (std::uint32_t n = 1; n <= objfiles::get_debug_file_count(); ++n)
        files.push_back(*objfiles::get_debug_file_name(n));
    return files;
}

// Fresh object-file modules; a unit table filled by the test.
class DwarfTest : public testsupport::ObjfilesFixture {
protected:
    objfiles::DebugInformationUnit& add_unit(std::int64_t stmt_list, const std::string& name = "main.c",
                                             const std::string& comp_dir = "",
                                             std::uint8_t address_size = 2) {
        auto& units = objfiles::dwarf_tables().compilation_units;
        units.emplace_back();
        auto& u = units.back();
        u.stmt_list = stmt_list;
        u.unit_name = name;
        u.comp_dir = comp_dir;
        u.address_size = address_size;
        return u;
    }
};

} // namespace dwarftest
