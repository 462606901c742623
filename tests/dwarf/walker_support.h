// Shared set-up of the DIE walker and type tests: entry trees written straight into the DWARF tables
// (no ELF file), the debug load run over them, and readers of the records it stored.
#pragma once

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/dwarf/dwarf_walker.h"
#include "objfiles/readers/elf_reader.h"
#include "tests/support/objfiles_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include <cstdint>
#include <string>
#include <vector>

namespace walkertest {

using Bytes = std::vector<std::uint8_t>;

// A stored value: `n` bytes least significant first, as the tables keep numbers.
inline Bytes le(std::uint64_t v, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}
inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Attr {
    std::uint16_t name, form;
};
struct Abbrev {
    std::uint32_t code;
    std::uint16_t tag;
    bool children;
    std::vector<Attr> attrs;
};
// One entry: its .debug_info offset, abbreviation code, depth and stored values.
struct Die {
    std::uint32_t offset;
    std::uint32_t code;
    std::uint32_t depth;
    std::vector<Bytes> values;
};

// Forms the trees use.
enum : std::uint16_t {
    F_ADDR = 0x01,
    F_DATA2 = 0x05,
    F_DATA4 = 0x06,
    F_STRING = 0x08,
    F_BLOCK1 = 0x0a,
    F_DATA1 = 0x0b,
    F_FLAG = 0x0c,
    F_REF4 = 0x13,
    F_EXPRLOC = 0x18,
};
// An entry as llvm-dwarfdump shows it: tag, depth and the text inside each attribute's parentheses.
struct DumpEntry {
    std::uint32_t offset = 0;
    std::string tag;
    std::size_t depth = 0;
    std::map<std::string, std::string> attrs;
    bool has(const std::string& a) const { return attrs.count(a) != 0; }
    // The leading number of an attribute (hex or decimal), e.g. 0x00000038 of (0x00000038 "int").
    std::uint64_t number(const std::string& a) const {
        const std::string& v = attrs.at(a);
        return std::stoull(v, nullptr, 0);
    }
    std::string quoted(const std::string& a) const {
        const std::string& v = attrs.at(a);
        const auto open = v.find('"');
        const auto close = v.rfind('"');
        return open == std::string::npos || close == open ? v : v.substr(open + 1, close - open - 1);
    }
};

struct DumpTree {
    std::vector<DumpEntry> entries; // in file order
    const DumpEntry* at(std::uint64_t offset) const {
        for (const DumpEntry& e : entries)
            if (e.offset == offset) return &e;
        return nullptr;
    }
    // The direct children of the entry at position i.
    std::vector<const DumpEntry*> children(const DumpEntry& parent) const {
        std::vector<const DumpEntry*> out;
        bool inside = false;
        for (const DumpEntry& e : entries) {
            if (&e == &parent) {
                inside = true;
                continue;
            }
            if (!inside) continue;
            if (e.depth <= parent.depth) break;
            if (e.depth == parent.depth + 1) out.push_back(&e);
        }
        return out;
    }
};

// `llvm-dwarfdump --debug-info` of a file, parsed; a missing tool fails the test.
inline DumpTree dwarfdump(const std::string& file) {
    DumpTree tree;
    std::string out;
    FILE* p = ::popen(("llvm-dwarfdump --debug-info '" + file + "' 2>&1").c_str(), "r");
    if (!p) return tree;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    if (::pclose(p) != 0) {
        ADD_FAILURE() << "llvm-dwarfdump failed: " << out;
        return tree;
    }
    static const std::regex entry_re(R"(^0x([0-9a-f]{8}):( +)(DW_TAG_\w+|NULL))");
    static const std::regex attr_re(R"(^\s+(DW_AT_\w+)\s+\((.*)$)");
    static const std::regex range_re(R"(^\s+(\[0x.*)$)");
    std::string last_attr;
    std::istringstream in(out);
    std::string line;
    std::size_t base_indent = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, entry_re)) {
            if (m[3] == "NULL") continue;
            DumpEntry e;
            e.offset = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
            e.tag = m[3];
            if (e.tag == "DW_TAG_compile_unit") base_indent = m[2].length();
            e.depth = (m[2].length() - base_indent) / 2;
            tree.entries.push_back(e);
            last_attr.clear();
        } else if (!tree.entries.empty() && std::regex_search(line, m, attr_re)) {
            std::string v = m[2];
            if (!v.empty() && v.back() == ')') v.pop_back();
            last_attr = m[1];
            tree.entries.back().attrs[last_attr] = v;
        } else if (!tree.entries.empty() && !last_attr.empty() && std::regex_search(line, m, range_re)) {
            // A range of a location list or of DW_AT_ranges: one line each, after the attribute's own.
            tree.entries.back().attrs[last_attr] += "\n" + std::string(m[1]);
        }
    }
    return tree;
}

inline std::string walker_fixture(const std::string& name) {
    return std::string(HALBROOK_BINARY_DIR) + "/tests/dwarf/fixtures/" + name;
}

class WalkerTest : public testsupport::ObjfilesFixture {
protected:
    void SetUp() override {
        ObjfilesFixture::SetUp();
        objfiles::set_debug_context_number(1);
    }

    // One abbreviation table at offset 0 and one unit at offset 0 with address size 2.
    void tree(const std::vector<Abbrev>& abbrevs, const std::vector<Die>& dies,
              std::uint8_t address_size = 2) {
        auto& t = objfiles::dwarf_tables();
        t.abbreviation_tables.clear();
        t.compilation_units.clear();
        add_unit(abbrevs, dies, 0, address_size);
    }
    // A further unit (own abbreviation table at `abbrev_offset`) after the ones there.
    void add_unit(const std::vector<Abbrev>& abbrevs, const std::vector<Die>& dies,
                  std::uint32_t abbrev_offset, std::uint8_t address_size = 2, std::uint32_t unit_offset = 0) {
        auto& t = objfiles::dwarf_tables();
        objfiles::DebugAbbreviationTable table;
        table.table_offset = abbrev_offset;
        for (const Abbrev& a : abbrevs) {
            objfiles::DebugAbbreviation x;
            x.code = a.code;
            x.tag = a.tag;
            x.has_children = a.children ? 1 : 0;
            for (const Attr& at : a.attrs) {
                x.attribute_names.push_back(at.name);
                x.attribute_forms.push_back(at.form);
            }
            table.code_index.emplace(a.code, static_cast<std::uint32_t>(table.entries.size()));
            table.entries.push_back(x);
        }
        t.abbreviation_tables.push_back(table);
        objfiles::DebugInformationUnit u;
        u.version = 2;
        u.abbrev_offset = abbrev_offset;
        u.unit_offset = unit_offset;
        u.address_size = address_size;
        for (const Die& d : dies) {
            objfiles::DebugInformationEntry e;
            e.entry_offset = d.offset;
            e.abbrev_code = d.code;
            e.depth = d.depth;
            e.values = d.values;
            u.entry_index.emplace(d.offset, static_cast<std::uint32_t>(u.entries.size()));
            u.entries.push_back(e);
        }
        t.compilation_units.push_back(u);
    }

    void walk() { objfiles::load_dwarf_debug_info(objfiles::ByteView()); }

    // A debug-only load of an ELF file through the dispatcher; the stores are lists again afterwards.
    bool load_debug(const std::string& file) {
        const bool ok = objfiles::load_current_object_debug_file(file, 255, objfiles::LOAD_DEBUG_ONLY);
        objfiles::line_tree_to_list();
        objfiles::symbol_tree_to_list();
        objfiles::address_tree_to_list();
        return ok;
    }

    static const objfiles::DebugType* type(std::uint32_t number) {
        for (const objfiles::DebugType* t = objfiles::get_type_list_head(); t; t = t->next)
            if (t->number == number) return t;
        return nullptr;
    }
    static std::size_t type_count() {
        std::size_t n = 0;
        for (const objfiles::DebugType* t = objfiles::get_type_list_head(); t; t = t->next)
            ++n;
        return n;
    }
    static std::vector<const objfiles::DebugSymbol*> symbols() {
        std::vector<const objfiles::DebugSymbol*> out;
        for (const objfiles::DebugSymbol* s = objfiles::get_symbol_list_head(); s; s = s->next)
            out.push_back(s);
        return out;
    }
    static const objfiles::DebugSymbol* symbol(const std::string& name) {
        for (const objfiles::DebugSymbol* s : symbols())
            if (s->name == name) return s;
        return nullptr;
    }
    static std::vector<const objfiles::DebugAddress*> addresses() {
        std::vector<const objfiles::DebugAddress*> out;
        for (const objfiles::DebugAddress* a = objfiles::get_address_list_head(); a; a = a->next)
            out.push_back(a);
        return out;
    }
};

} // namespace walkertest
