// Shared set-up of the debug database tests: object files started in context 1, a temp folder,
// the status lines captured; helpers that read the stores and build fixture files.
#pragma once

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_state.h"
#include "objfiles/objfiles.h"
#include "tests/support/objfiles_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Checked-in fixtures are read from the source tree. Fixtures made by the build come from the
// binary tree. Both folders are named by build macros.
inline std::string debug_fixture_path(const std::string& name) {
    return std::string(HALBROOK_SOURCE_DIR) + "/tests/debuginfo/fixtures/" + name;
}
inline std::string debug_built_fixture_path(const std::string& name) {
    return std::string(HALBROOK_BINARY_DIR) + "/tests/debuginfo/" + name;
}

// Reads in binary mode, so CR bytes reach the comparison unchanged.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes of a byte-by-byte fixture text: hex bytes, "text" for its characters, # comments.
inline std::vector<std::uint8_t> bytes_from_text(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '"') {
            const std::size_t end = text.find('"', i + 1);
            // A quote without a closing quote throws rather than reading to the end.
            if (end == std::string::npos) throw std::invalid_argument("unterminated text");
            out.insert(out.end(), text.begin() + static_cast<long>(i) + 1,
                       text.begin() + static_cast<long>(end));
            i = end + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

// Every test starts in debug context 1.
class DebugDatabaseTest : public testsupport::ObjfilesFixture {
protected:
    void SetUp() override {
        ObjfilesFixture::SetUp();
        objfiles::set_debug_context_number(1);
    }

    // Both writers put the file in the fixture's folder and return its full path. Binary mode
    // keeps LF as LF.
    std::string write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string write_text(const std::string& name, const std::string& text) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // After a load the stores are trees: the tests read them as lists.
    static void stores_to_lists() {
        objfiles::line_tree_to_list();
        objfiles::symbol_tree_to_list();
        objfiles::address_tree_to_list();
    }

    static std::vector<std::uint32_t> line_addresses() {
        std::vector<std::uint32_t> v;
        for (const objfiles::DebugLine* l = objfiles::get_line_list_head(); l; l = l->next)
            v.push_back(l->address);
        return v;
    }
    static std::vector<std::uint32_t> address_addresses() {
        std::vector<std::uint32_t> v;
        for (const objfiles::DebugAddress* a = objfiles::get_address_list_head(); a; a = a->next)
            v.push_back(a->address);
        return v;
    }
    static std::vector<std::string> symbol_names() {
        std::vector<std::string> v;
        for (const objfiles::DebugSymbol* s = objfiles::get_symbol_list_head(); s; s = s->next)
            v.push_back(s->name);
        return v;
    }
    struct LineRow {
        std::uint32_t address, file, line;
    };
    // The line list, record by record.
    static void expect_lines(const std::vector<LineRow>& rows) {
        const objfiles::DebugLine* l = objfiles::get_line_list_head();
        for (const LineRow& row : rows) {
            ASSERT_NE(l, nullptr) << row.address;
            EXPECT_EQ(l->address, row.address);
            EXPECT_EQ(l->file_number, row.file) << row.address;
            EXPECT_EQ(l->line_number, row.line) << row.address;
            l = l->next;
        }
        EXPECT_EQ(l, nullptr);
    }
    // By default the scope runs from 0 to 0xFFFFFFFF. No more block, locations or extra info are
    // passed. Tests use address as a record id.
    static bool add_symbol(const std::string& name, std::uint32_t start = 0, std::uint32_t end = 0xFFFFFFFF,
                           std::uint32_t address = 0) {
        return objfiles::PUT_DEBUG_SYMBOL(0, 1, 0, nullptr, start, end, address, {}, name, nullptr);
    }
};
