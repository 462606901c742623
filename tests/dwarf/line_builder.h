// Builders of .debug_line units and their opcodes, for the line tests and the fuzz corpus check.
#pragma once

#include "tests/dwarf/dwarf_test_support.h"

namespace dwarftest {

// One file table entry. directory is an index into dirs counted from 1, and 0 adds no directory.
struct LineFile {
    std::string name;
    std::uint32_t directory = 0;
};

// The defaults form a version 2 header. Its special opcodes work as adjusted = opcode - 13, line
// += -5 + adjusted % 14, address += adjusted / 14. For 0x4B, adjusted is 62, giving line +1 and
// address +4.
struct LineHeader {
    std::uint16_t version = 2;
    std::uint8_t min_inst = 1;
    std::uint8_t default_is_stmt = 1;
    std::int8_t line_base = -5;
    std::uint8_t line_range = 14;
    std::uint8_t opcode_base = 13;
    // Operand counts of standard opcodes 1 to 12, in order: entry i - 1 belongs to opcode i.
    Bytes std_lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    std::vector<std::string> dirs;
    std::vector<LineFile> files = {{"main.c", 0}};
};

// One unit: 32-bit initial length, header and program.
inline Bytes line_unit(const LineHeader& h, const Bytes& program) {
    Bytes hdr;
    hdr.push_back(h.min_inst);
    // Version 4 adds maximum_operations_per_instruction, written here as 1.
    if (h.version >= 4) hdr.push_back(1);
    hdr.push_back(h.default_is_stmt);
    hdr.push_back(static_cast<std::uint8_t>(h.line_base));
    hdr.push_back(h.line_range);
    hdr.push_back(h.opcode_base);
    // Writes opcode_base - 1 counts, using 0 for opcodes past the end of std_lengths. An opcode
    // base of 0 or 1 writes none.
    for (unsigned i = 1; i < h.opcode_base; ++i)
        hdr.push_back(i - 1 < h.std_lengths.size() ? h.std_lengths[i - 1] : 0);
    for (const auto& d : h.dirs)
        cstr(hdr, d);
    // A 0 byte ends the directory list, and another ends the file list. Each file also gets a
    // modification time and a length of 0.
    hdr.push_back(0);
    for (const auto& f : h.files) {
        cstr(hdr, f.name);
        uleb(hdr, f.directory);
        uleb(hdr, 0);
        uleb(hdr, 0);
    }
    hdr.push_back(0);
    Bytes body;
    // header_length covers the bytes from just after itself to the start of the program. The unit
    // length covers everything after its own 4 bytes.
    be(body, h.version, 2);
    be(body, hdr.size(), 4);
    body.insert(body.end(), hdr.begin(), hdr.end());
    body.insert(body.end(), program.begin(), program.end());
    Bytes unit;
    be(unit, body.size(), 4);
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

namespace op {
// An extended opcode: 0, then the length width + 1 (which counts sub-opcode 2,
// DW_LNE_set_address), then the address in width bytes.
inline Bytes set_address(std::uint32_t a, unsigned width = 2) {
    Bytes b = {0};
    uleb(b, width + 1);
    b.push_back(2);
    be(b, a, width);
    return b;
}
inline Bytes copy() {
    return {1};
}
inline Bytes advance_pc(std::uint64_t n) {
    Bytes b = {2};
    uleb(b, n);
    return b;
}
inline Bytes advance_line(std::int64_t n) {
    Bytes b = {3};
    sleb(b, n);
    return b;
}
inline Bytes set_file(std::uint64_t n) {
    Bytes b = {4};
    uleb(b, n);
    return b;
}
// An extended opcode of length 1 with sub-opcode 1, DW_LNE_end_sequence.
inline Bytes end_sequence() {
    return {0, 1, 1};
}
// DW_LNE_define_file (sub-opcode 3) followed by a file entry. The length written first counts the
// sub-opcode and the entry.
inline Bytes define_file(const std::string& name, std::uint32_t dir) {
    Bytes entry = {3};
    cstr(entry, name);
    uleb(entry, dir);
    uleb(entry, 0);
    uleb(entry, 0);
    Bytes b = {0};
    uleb(b, entry.size());
    b.insert(b.end(), entry.begin(), entry.end());
    return b;
}
} // namespace op

} // namespace dwarftest
