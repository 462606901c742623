// DWARF reading layer: primitives, forms, unit headers and the checks that keep every read inside
// its section, on hand-built .debug_abbrev / .debug_info / .debug_str sections.
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles2_support.h"

#include <regex>
#include <sstream>

using namespace objfiles;
using namespace of2;

namespace {

struct Attr {
    std::uint32_t name, form;
};

// Appends one abbreviation declaration to b as ULEB128 code and tag, a one-byte children flag,
// then each attribute's name and form as ULEB128. A table is ended by the caller pushing a further
// zero code after its last declaration, as the tests do after each run of abbrev() calls.
void abbrev(Bytes& b, std::uint32_t code, std::uint32_t tag, bool children, const std::vector<Attr>& attrs) {
    uleb(b, code);
    uleb(b, tag);
    b.push_back(children ? 1 : 0);
    for (const auto& a : attrs) {
        uleb(b, a.name);
        uleb(b, a.form);
    }
    // A zero name and zero form end the attribute list. Without them the reader runs on through
    // the section, as the abbrev_open case below shows.
    b.push_back(0);
    b.push_back(0);
}

// A 32-bit unit header of the given version and abbreviation offset, address size 2, then body.
Bytes unit(const Bytes& body, std::uint16_t version = 2, std::uint32_t abbrev_offset = 0) {
    Bytes u;
    // The length counts everything after the length field itself: 2 bytes of version, 4 of
    // abbreviation offset and 1 of address size, then the body. A 5-byte body gives 12.
    be32(u, static_cast<std::uint32_t>(2 + 4 + 1 + body.size()));
    be16(u, version);
    be32(u, abbrev_offset);
    // With address size 2, the addr form and the version-2 ref_addr form each read two bytes
    // (values 12 and 13 in FormsAreStoredAsTheReaderPromises).
    u.push_back(2);
    u.insert(u.end(), body.begin(), body.end());
    return u;
}

// Adds helpers that build a minimal ELF around hand-made debug sections, open it through the ELF
// entry points and reach the decoded entries.
class DwarfTest : public ReadersTest {
protected:
    // at() throws when a unit or entry index is out of range. A test that decoded fewer entries
    // than expected therefore fails instead of reading past the vectors.
    const DebugInformationEntry& entry(std::size_t u, std::size_t e) {
        return dwarf_tables().compilation_units.at(u).entries.at(e);
    }
    // load() closes the reader and empties the tables; the tests read them through the open alone.
    std::uint8_t open_only(const Bytes& abbrevs, const Bytes& info, const Bytes* str = nullptr) {
        ElfLayout layout;
        // One loadable segment gives the file program headers, so the open gets past the ELF
        // header checks to the DWARF sections.
        layout.segments = {{1, 0x4000, 0x4000, Bytes{1, 2, 3, 4}}};
        if (str) layout.sections.push_back({".debug_str", 1, 0, 0, *str});
        layout.sections.push_back({".debug_abbrev", 1, 0, 0, abbrevs});
        layout.sections.push_back({".debug_info", 1, 0, 0, info});
        // Every test writes the same name. BrokenSectionsAreRefusedWithoutReadingOutside later
        // reloads path("d.elf") and relies on this.
        const std::string file = write("d.elf", build_elf(layout));
        name_file(file);
        // This only opens. The decoded tables stay filled until DEBUG_DLL_CLOSE_ELF, and the
        // returned code is 0 on success.
        DEBUG_DLL_OPEN_ELF();
        return get_load_error_code();
    }
    // The load context takes its file name from a load: a debug-only load (probe, open, close)
    // leaves it there for the direct entry calls.
    void name_file(const std::string& file) {
        load_current_object_debug_file(file, 255, 1);
        // Drops the status lines the naming load leaves behind, so later take_lines() checks see
        // only what the test itself caused.
        take_lines();
    }
};

TEST_F(DwarfTest, Leb128Numbers) {
    struct Case {
        Bytes bytes;
        std::uint64_t u;
        std::int64_t s;
        std::uint32_t count;
    };
    // In 0x7F the last group has bit 6 set, so it reads as 127 unsigned and -1 signed. 0x40 gives
    // 64 and -64. In {0x80, 0x01} the first group is 0 with continuation and the second adds 1 <<
    // 7, giving 128 both ways.
    const Case cases[] = {
        {{0x7F}, 127, -1, 1},
        {{0x80, 0x01}, 128, 128, 2},
        {{0x40}, 64, -64, 1},
        {{0x00}, 0, 0, 1},
        // Eleven bytes: the groups above bit 63 are dropped, no sign extension past 64 bits.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~0ull, -1, 11},
    };
    for (const auto& c : cases) {
        Bytes file = c.bytes;
        // The buffer holds the encoding twice. The counted reads advance the same view, so the
        // unsigned read takes the first copy and the signed read the second.
        file.insert(file.end(), c.bytes.begin(), c.bytes.end());
        elf_buffer_open(write("leb.bin", file));
        ASSERT_EQ(elf_reader_state().buffer.loaded, 1);
        ByteView in = elf_file_view();
        std::uint32_t n = 0;
        EXPECT_EQ(dwarf_read_uleb128_counted(in, n), c.u);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(dwarf_read_sleb128_counted(in, n), c.s);
        EXPECT_EQ(n, c.count);
        std::uint64_t u = 0;
        std::int64_t s = 0;
        // The decoders return how many bytes they consumed, which is the same count the counted
        // readers report.
        EXPECT_EQ(dwarf_decode_uleb128(c.bytes.data(), c.bytes.data() + c.bytes.size(), u), c.count);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(dwarf_decode_sleb128(c.bytes.data(), c.bytes.data() + c.bytes.size(), s), c.count);
        EXPECT_EQ(s, c.s);
        // Cut short in memory: no number.
        EXPECT_EQ(dwarf_decode_uleb128(c.bytes.data(), c.bytes.data() + c.bytes.size() - 1, u), 0u);
        // Closed before the next case so the next open starts from an unloaded buffer, which the
        // assertion after each open checks.
        elf_buffer_close();
    }
}

TEST_F(DwarfTest, ByteOrderConvertersAndFormClasses) {
    // With a big-endian target the converters below swap 16- and 32-bit values, while the
    // msb_first helpers leave their input as it was.
    elf_reader_state().target_little_endian = false;
    EXPECT_EQ(file_to_host_u16(0x1234), 0x3412);
    EXPECT_EQ(file_to_host_u32(0x11223344u), 0x44332211u);
    EXPECT_EQ(msb_first_to_file_order_u32(0x11223344u), 0x11223344u);
    std::uint32_t cell = 0xABCD1234u;
    msb_first_to_file_order_u16_in_u32(cell);
    EXPECT_EQ(cell, 0xABCD1234u);
    // Reads eight bytes from index 1, most significant first: bytes 1 to 8 give
    // 0x0102030405060708.
    EXPECT_EQ(dwarf_u64_from_image({0, 1, 2, 3, 4, 5, 6, 7, 8}, 1), 0x0102030405060708ull);
    // Fewer than eight bytes from the offset give 0 instead of a partial value.
    EXPECT_EQ(dwarf_u64_from_image({1, 2, 3}, 0), 0u);
    // Each pair is a form code and the class DwarfFormClass returns for it. Codes 0x21 and 0x02
    // both land in class 9.
    const std::pair<std::uint32_t, std::uint8_t> classes[] = {
        {0x01, 0}, {0x0a, 1}, {0x0d, 2}, {0x0e, 3}, {0x19, 4}, {0x20, 5},
        {0x16, 6}, {0x17, 7}, {0x18, 8}, {0x21, 9}, {0x02, 9},
    };
    for (const auto& [form, cls] : classes)
        EXPECT_EQ(DwarfFormClass(form), cls) << form;
}

TEST_F(DwarfTest, FormsAreStoredAsTheReaderPromises) {
    const std::string long_text(300, 'x');
    // "first\0second\0": "first" starts at 0 and "second" at 6. Offset 3 falls inside "first" and
    // yields "st".
    Bytes str;
    cstr(str, "first");
    cstr(str, "second");
    Bytes ab;
    abbrev(ab, 1, 0x11, false,
           {{0x10, 0x05},   // data2
            {0x11, 0x0a},   // block1
            {0x12, 0x0e},   // strp 0: read from the file
            {0x13, 0x0e},   // strp 6: in the table
            {0x14, 0x0e},   // strp 3: not in the table, read from the file
            {0x15, 0x08},   // string of 300 characters
            {0x16, 0x0b},   // data1 after it: the position is after the NUL
            {0x17, 0x19},   // flag_present
            {0x18, 0x1a},   // unknown form: nothing read
            {0x19, 0x0b},   // data1
            {0x1a, 0x0d},   // sdata -2
            {0x1b, 0x0f},   // udata 300
            {0x1c, 0x01},   // addr, address size 2
            {0x1d, 0x10},   // ref_addr, version 2: address size
            {0x1e, 0x18},   // exprloc
            {0x1f, 0x16},   // indirect -> data2
            {0x20, 0x07}}); // data8
    ab.push_back(0);
    Bytes body;
    uleb(body, 1);
    // data2 0x1234 comes back as {0x34, 0x12}. Each stored number in this test is laid out low
    // byte first.
    be16(body, 0x1234);
    body.insert(body.end(), {3, 0xAA, 0xBB, 0xCC});
    be32(body, 0);
    be32(body, 6);
    be32(body, 3);
    // The stored value is cut to 255 characters, but reading resumes after the whole 300
    // characters and their NUL, so the data1 byte 0x5A lands in value 6.
    cstr(body, long_text);
    body.push_back(0x5A);
    // Both flag_present and the unknown form take no bytes, so this byte belongs to the data1
    // attribute at index 9.
    body.push_back(0x77);
    // 0x7E has bit 6 set, so sdata reads it as 0x7E - 0x80 = -2. It is stored as the single byte
    // 0xFE.
    body.push_back(0x7E);
    // 300 is 0x012C: ULEB128 bytes 0xAC 0x02, stored as {0x2C, 0x01}.
    uleb(body, 300);
    be16(body, 0x4000);
    be16(body, 0x0123);
    body.insert(body.end(), {2, 0x91, 0x7F});
    // The indirect attribute first reads its real form code (0x05, data2) and then that form's two
    // bytes.
    uleb(body, 0x05);
    be16(body, 0xBEEF);
    be64(body, 0x0102030405060708ull);
    // Sections go in as .debug_str, .debug_abbrev, .debug_info. An error here prints the reader's
    // own text.
    ASSERT_EQ(open_only(ab, unit(body), &str), 0) << get_load_error_text();
    const auto& e = entry(0, 0);
    auto text = [](const Bytes& v) { return std::string(v.begin(), v.end()); };
    EXPECT_EQ(e.values[0], (Bytes{0x34, 0x12}));
    EXPECT_EQ(e.values[1], (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(text(e.values[2]), "first");
    EXPECT_EQ(text(e.values[3]), "second");
    EXPECT_EQ(text(e.values[4]), "st");
    EXPECT_EQ(text(e.values[5]), std::string(255, 'x'));
    EXPECT_EQ(e.values[6], Bytes{0x5A});
    EXPECT_TRUE(e.values[7].empty());
    EXPECT_TRUE(e.values[8].empty());
    EXPECT_EQ(e.values[9], Bytes{0x77});
    EXPECT_EQ(e.values[10], Bytes{0xFE});
    EXPECT_EQ(e.values[11], (Bytes{0x2C, 0x01}));
    EXPECT_EQ(e.values[12], (Bytes{0x00, 0x40}));
    EXPECT_EQ(e.values[13], (Bytes{0x23, 0x01}));
    EXPECT_EQ(e.values[14], (Bytes{0x91, 0x7F}));
    EXPECT_EQ(e.values[15], (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(e.values[16], (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // The indirect form is replaced by the form read.
    EXPECT_EQ(dwarf_tables().abbreviation_tables[0].entries[0].attribute_forms[15], 0x05);
    // String table: the first string's first character never starts an entry.
    const auto& st = dwarf_tables().debug_string_table;
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(st[1].string_offset, 1u);
    EXPECT_EQ(st[1].text, "irst");
    EXPECT_EQ(st[2].string_offset, 6u);
    // A strp offset inside .debug_str but not at an entry start, such as 3, is read from the file
    // without any warning line.
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(DwarfTest, SixtyFourBitUnitTakesEightByteOffsets) {
    Bytes str;
    cstr(str, "zero");
    cstr(str, "name");
    Bytes ab;
    abbrev(ab, 1, 0x11, false, {{0x03, 0x0e}, {0x10, 0x17}, {0x11, 0x10}});
    ab.push_back(0);
    Bytes body;
    uleb(body, 1);
    // Offset 5 skips "zero" and its NUL and lands on "name".
    be64(body, 5);
    // Forms 0x17 and 0x10 both read eight bytes in a 64-bit unit. They come back low byte first,
    // padded to eight.
    be64(body, 0x1122);
    be64(body, 0x3344);
    Bytes info;
    // 0xFFFFFFFF in the first length word marks a 64-bit unit whose real length follows in eight
    // bytes.
    be32(info, 0xFFFFFFFFu);
    // Counts 2 bytes of version, an 8-byte abbreviation offset and 1 byte of address size, then
    // the body.
    be64(info, 2 + 8 + 1 + body.size());
    be16(info, 3);
    be64(info, 0);
    info.push_back(4);
    info.insert(info.end(), body.begin(), body.end());
    ASSERT_EQ(open_only(ab, info, &str), 0) << get_load_error_text();
    const auto& u = dwarf_tables().compilation_units.at(0);
    EXPECT_EQ(u.is_64bit, 1);
    EXPECT_EQ(u.version, 3);
    EXPECT_EQ(u.address_size, 4);
    const auto& e = entry(0, 0);
    EXPECT_EQ(std::string(e.values[0].begin(), e.values[0].end()), "name");
    EXPECT_EQ(e.values[1], (Bytes{0x22, 0x11, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e.values[2], (Bytes{0x44, 0x33, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DwarfTest, BrokenSectionsAreRefusedWithoutReadingOutside) {
    Bytes ab;
    abbrev(ab, 1, 0x11, true, {{0x03, 0x08}});
    abbrev(ab, 2, 0x34, false, {{0x02, 0x04}}); // block4
    abbrev(ab, 3, 0x34, false, {{0x02, 0x09}}); // block with a LEB length
    ab.push_back(0);
    auto body_with = [](std::initializer_list<std::uint8_t> tail) {
        Bytes b;
        uleb(b, 1);
        cstr(b, "cu");
        b.insert(b.end(), tail);
        return b;
    };
    Bytes long_unit;
    // The length claims far more bytes than the 11-byte section holds.
    be32(long_unit, 0x1000); // past the section
    be16(long_unit, 2);
    be32(long_unit, 0);
    long_unit.push_back(2);
    Bytes short_unit;
    // Two bytes cannot hold the 7 bytes of version, abbreviation offset and address size.
    be32(short_unit, 2);
    be16(short_unit, 2);
    Bytes huge64;
    be32(huge64, 0xFFFFFFFFu);
    be64(huge64, 0xFFFFFFFFFFFFFFF0ull);
    // Code 1, tag 0x11, children 1, then attribute name 3 with no form and no terminating pair.
    Bytes abbrev_open = {1, 0x11, 1, 3}; // the attribute list never ends
    struct Case {
        const char* name;
        Bytes abbrevs, info;
        std::uint8_t code;
    };
    // Code 24 covers faults in .debug_info, 22 faults in .debug_abbrev and 18 a version other than
    // 2 to 4. The block4 case claims a length of 0x7FFFFFF0. The two LEB cases end with a
    // continuation bit inside the section, or use ten bytes to encode a length close to 2^64.
    const Case cases[] = {
        {"unit length past the section", ab, long_unit, 24},
        {"unit too short for its header", ab, short_unit, 24},
        {"64-bit length past the section", ab, huge64, 24},
        {"version 1", ab, unit(body_with({}), 1), 18},
        {"version 5", ab, unit(body_with({}), 5), 18},
        {"block4 longer than the section", ab, unit(body_with({2, 0x7F, 0xFF, 0xFF, 0xF0, 1})), 24},
        {"block length LEB past the section", ab, unit(body_with({3, 0xFF, 0xFF})), 24},
        // A length near 2^64: position plus length must not wrap round below the section's end.
        {"block length that wraps", ab,
         unit(body_with({3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xAA, 0xBB})), 24},
        {"string without its NUL", ab, unit(Bytes{1, 'a', 'b'}), 24},
        {"code missing from the table", ab, unit(body_with({9})), 24},
        {"null entry first", ab, unit(Bytes{0, 0}), 24},
        {"abbreviation list cut short", abbrev_open, unit(body_with({})), 22},
        {"no table at the offset", ab, unit(body_with({}), 2, 0x400), 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_only(c.abbrevs, c.info), c.code);
        // A refused open leaves no buffer loaded.
        EXPECT_EQ(elf_reader_state().buffer.loaded, 0);
        // Fills the load error text from the stored code, which must equal elf_error_text for that
        // code.
        DEBUG_DLL_ERROR_ELF();
        EXPECT_EQ(get_load_error_text(), elf_error_text(c.code));
        DEBUG_DLL_CLOSE_ELF();
        // Through the dispatcher the whole load fails and stores nothing.
        EXPECT_FALSE(load(path("d.elf")));
        EXPECT_TRUE(walk_records().empty());
        take_lines();
    }
}

TEST_F(DwarfTest, StrpOutsideTheStringSectionWarnsAndStaysEmpty) {
    Bytes str;
    cstr(str, "ab");
    Bytes ab;
    abbrev(ab, 1, 0x11, false, {{0x03, 0x0e}});
    ab.push_back(0);
    Bytes body{1};
    be32(body, 0x100);
    // The offset 0x100 lies past the 3-byte .debug_str. The open still succeeds, with one warning
    // and an empty value.
    ASSERT_EQ(open_only(ab, unit(body), &str), 0);
    EXPECT_TRUE(entry(0, 0).values[0].empty());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"Warning - illegal string in debug_string section"});
}

TEST_F(DwarfTest, AbbreviationOffsetGivenAsFileOffsetIsRebasedOnce) {
    Bytes ab;
    abbrev(ab, 1, 0x11, false, {{0x03, 0x0b}});
    ab.push_back(0);
    // The offset of the second table within .debug_abbrev. Its only attribute is data2, where the
    // first table's is data1.
    const std::uint32_t second = static_cast<std::uint32_t>(ab.size());
    abbrev(ab, 1, 0x11, false, {{0x03, 0x05}});
    ab.push_back(0);
    auto info_for = [&](std::uint32_t base) {
        // The first unit decodes one data1 byte with the table at base. The second decodes two
        // data2 bytes with the table at base + second.
        Bytes info = unit(Bytes{1, 0x42}, 2, base);
        const Bytes u2 = unit(Bytes{1, 0x12, 0x34}, 2, base + second);
        info.insert(info.end(), u2.begin(), u2.end());
        return info;
    };
    // The section's file offset does not depend on the offsets written into .debug_info.
    ASSERT_EQ(open_only(ab, info_for(0)), 0);
    // The file offset of .debug_abbrev recorded by the open. It is non-zero because the ELF header
    // comes before every section.
    const std::uint32_t base = elf_reader_state().debug_abbrev_offset;
    ASSERT_NE(base, 0u);
    DEBUG_DLL_CLOSE_ELF();
    take_lines();
    // Now the units carry file offsets instead of section offsets. The reader warns, subtracts the
    // section's offset and goes on.
    ASSERT_EQ(open_only(ab, info_for(base)), 0) << get_load_error_text();
    // The exact three lines appear once for two units, so the notice is not repeated per unit.
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{"Warning - DWARF information not compliant with version 2.0",
                                        "Invalid location specified for debug abbreviation information",
                                        "Attempting to continue loading DWARF information"}));
    EXPECT_EQ(dwarf_tables().abbreviation_tables[1].table_offset, base + second);
    EXPECT_EQ(entry(0, 0).values[0], Bytes{0x42});
    EXPECT_EQ(entry(1, 0).values[0], (Bytes{0x34, 0x12}));
}

TEST_F(DwarfTest, NullEntriesCloseChildListsAndMarkLastSiblings) {
    Bytes ab;
    abbrev(ab, 1, 0x11, true, {});
    abbrev(ab, 2, 0x2e, true, {});
    abbrev(ab, 3, 0x24, false, {});
    ab.push_back(0);
    // Codes 1 and 2 open child lists. Null entries are not stored, so the four entries are codes
    // 1, 2, 3, 3.
    ASSERT_EQ(open_only(ab, unit(Bytes{1, 2, 0, 0, 3, 3, 0})), 0) << get_load_error_text();
    const auto& u = dwarf_tables().compilation_units.at(0);
    ASSERT_EQ(u.entries.size(), 4u);
    EXPECT_EQ(u.entries[0].depth, 0u);
    EXPECT_EQ(u.entries[1].depth, 1u);
    EXPECT_EQ(u.entries[0].last_sibling, 0);
    EXPECT_EQ(u.entries[1].last_sibling, 1); // the first null closed its empty child list
    EXPECT_EQ(u.entries[3].last_sibling, 1);
    std::size_t index = 0;
    ASSERT_TRUE(find_entry(u, u.entries[2].entry_offset, index));
    EXPECT_EQ(index, 2u);
    // The 11 header bytes plus the bytes for codes 1 and 2 and the two nulls put the first code-3
    // entry at offset 15.
    EXPECT_EQ(u.entries[2].entry_offset, 11u + 4u);
}

TEST_F(DwarfTest, CompilerIdFromTheFirstProducer) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"ICC6812", 1},
        {"a6812", 1},
        {"MW EABI PPC C-Compiler", 2},
        {"CodeWarrior S12/L-ISA C/C++ Compiler", 4},
        {"Freescale HC12 Compiler 5.0", 3},
        {"IAR ANSI C/C++ Compiler V5", 5},
        {"iar assembler for HCS12", 5},
        {"GNU AS 2.40", 9}, // no match: the id stays
    };
    for (const auto& [producer, id] : cases) {
        SCOPED_TRACE(producer);
        // Reset before each case, so the final case shows that an unmatched producer leaves the id
        // unchanged.
        set_compiler_id(9);
        Bytes ab;
        // Both attributes use the inline string form. Attribute 0x25 carries the producer text the
        // id is taken from.
        abbrev(ab, 1, 0x11, false, {{0x03, 0x08}, {0x25, 0x08}});
        ab.push_back(0);
        Bytes body{1};
        cstr(body, "main.c");
        cstr(body, producer);
        ASSERT_EQ(open_only(ab, unit(body)), 0);
        EXPECT_EQ(get_compiler_id(), id);
        DEBUG_DLL_CLOSE_ELF();
    }
    set_compiler_id(9);
    // The toolchain fixture's producer matches none of the cases above, so the id remains 9.
    ASSERT_TRUE(load(fixture("prog_dwarf4.elf")));
    EXPECT_EQ(get_compiler_id(), 9);
}

TEST_F(DwarfTest, EntriesMatchReadelf) {
    // Hand-written entries: nested children, strp, flag, block1, ref4, sdata, udata, data2.
    const std::string file = fixture("dies.elf");
    name_file(file);
    DEBUG_DLL_OPEN_ELF();
    ASSERT_EQ(get_load_error_code(), 0) << get_load_error_text();
    int rc = 0;
    const std::string out = run_tool("m68hc11-readelf --debug-dump=info '" + file + "' 2>&1", rc);
    ASSERT_EQ(rc, 0) << "m68hc11-readelf failed: " << out;
    struct Die {
        std::uint32_t depth, offset, code;
        bool operator==(const Die&) const = default;
    };
    std::vector<Die> peer;
    // Captures depth, hex offset and abbreviation number from readelf's entry lines.
    const std::regex line(R"(^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+))");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        const Die d{static_cast<std::uint32_t>(std::stoul(m[1])),
                    static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)),
                    static_cast<std::uint32_t>(std::stoul(m[3]))};
        // readelf lists null entries with number 0. They are skipped because the reader stores
        // none.
        if (d.code != 0) peer.push_back(d);
    }
    ASSERT_EQ(peer.size(), 7u) << out;
    std::vector<Die> ours;
    for (const auto& e : dwarf_tables().compilation_units.at(0).entries)
        ours.push_back({e.depth, e.entry_offset, e.abbrev_code});
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(dwarf_first_producer(), "hand-written DWARF");
    const auto& counter = entry(0, 3);
    EXPECT_EQ(std::string(counter.values[0].begin(), counter.values[0].end()), "counter");
    // The ref4 value 0x24 is stored as four bytes, low byte first.
    EXPECT_EQ(counter.values[1], (Bytes{0x24, 0, 0, 0}));
    EXPECT_EQ(counter.values[2], (Bytes{0x03, 0x10, 0x00}));
    // Pairs with the data2 check nearby: sdata bytes are kept as read, not widened.
    EXPECT_EQ(counter.values[3], (Bytes{0xD4, 0xFE})); // -300 in its two LEB bytes
    EXPECT_EQ(std::string(entry(0, 2).values[0].begin(), entry(0, 2).values[0].end()), "main");
    DEBUG_DLL_CLOSE_ELF();
    // And the object data still loads.
    ASSERT_TRUE(load(file));
    EXPECT_FALSE(walk_records().empty());
}

} // namespace
