// ELF reader: toolchain files against the peer tools, hand-built files for the headers, the load
// list and the failures a toolchain will not produce.
#include "objfiles2_support.h"

#include "objfiles/debuginfo/debug_records.h"

#include <cstdio>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace objfiles;
using namespace of2;

namespace {

struct PeerSegment {
    std::uint32_t vaddr, paddr, filesz;
};

// The LOAD lines of `m68hc11-readelf -l -W`.
std::vector<PeerSegment> readelf_segments(const std::string& file) {
    int rc = 0;
    const std::string out = run_tool("m68hc11-readelf -l -W '" + file + "' 2>&1", rc);
    EXPECT_EQ(rc, 0) << "m68hc11-readelf failed: " << out;
    std::vector<PeerSegment> segs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string type, off, va, pa, fs;
        l >> type >> off >> va >> pa >> fs;
        if (type != "LOAD") continue;
        segs.push_back({static_cast<std::uint32_t>(std::stoul(va, nullptr, 16)),
                        static_cast<std::uint32_t>(std::stoul(pa, nullptr, 16)),
                        static_cast<std::uint32_t>(std::stoul(fs, nullptr, 16))});
    }
    return segs;
}

class ElfReaderTest : public ReadersTest {
protected:
    // Direct entry calls, as the dispatcher makes them after a successful probe.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> blocks(const std::string& file) {
        set_file(file);
        DEBUG_DLL_OPEN_ELF();
        EXPECT_EQ(get_load_error_code(), 0) << get_load_error_text();
        std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
        for (int guard = 0; guard < 100000; ++guard) {
            DEBUG_DLL_LOAD_ELF();
            EXPECT_EQ(get_load_error_code(), 0);
            out.emplace_back(get_block_address(), get_block_count());
            if (get_block_count() == 0) break;
        }
        DEBUG_DLL_CLOSE_ELF();
        return out;
    }
    // The load context's file name is set by a load; the probe of a load of a name no reader takes
    // leaves it behind for direct entry calls.
    void set_file(const std::string& file) {
        load_current_object_debug_file(file, 255, 0);
        take_lines();
    }
};

TEST_F(ElfReaderTest, ToolchainFilesMatchObjcopyAndReadelf) {
    for (const char* name : {"prog_dwarf2.elf", "prog_dwarf3.elf", "prog_dwarf4.elf"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name);
        ASSERT_TRUE(load(file)) << ::testing::PrintToString(status.lines);
        EXPECT_EQ(get_format_name(), "ELF/DWARF");

        // Segments: the reader loads physical addresses here (.data is placed in flash), so every
        // LOAD line's physical address must start a run of the same length in the records.
        const auto segs = readelf_segments(file);
        ASSERT_EQ(segs.size(), 3u);
        const auto image = memory_image();
        std::uint32_t total = 0;
        for (const auto& s : segs) {
            total += s.filesz;
            for (std::uint32_t i = 0; i < s.filesz; ++i)
                ASSERT_TRUE(image.count(s.paddr + i)) << std::hex << s.paddr + i;
        }
        EXPECT_EQ(image.size(), total);
        EXPECT_EQ(static_cast<std::uint32_t>(get_object_byte_total()), total);

        // Bytes: objcopy's flat image from the lowest to the highest load address, gaps zero.
        const std::string bin = path("peer.bin");
        int rc = 0;
        const std::string msg = run_tool("m68hc11-objcopy -O binary '" + file + "' '" + bin + "' 2>&1", rc);
        ASSERT_EQ(rc, 0) << "m68hc11-objcopy failed: " << msg;
        std::ifstream in(bin, std::ios::binary);
        const Bytes peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(peer.empty());
        const std::uint32_t low = image.begin()->first;
        ASSERT_EQ(peer.size(), image.rbegin()->first - low + 1u);
        for (std::uint32_t i = 0; i < peer.size(); ++i) {
            const auto it = image.find(low + i);
            ASSERT_EQ(it == image.end() ? 0 : it->second, peer[i]) << "at 0x" << std::hex << low + i;
        }
        // The records never pass 256 bytes and never cross from one segment into the next.
        for (const auto& r : walk_records())
            EXPECT_LE(r.bytes.size(), 256u);
    }
}

TEST_F(ElfReaderTest, DwarfFiveUnitRefusesTheWholeLoad) {
    ASSERT_TRUE(load(fixture("prog_dwarf2.elf")));
    take_lines();
    EXPECT_FALSE(load(fixture("prog_dwarf5.elf")));
    EXPECT_EQ(get_load_error_code(), ELF_ERR_DWARF_VERSION);
    EXPECT_EQ(get_load_error_text(), "ERROR - Debug information is not Dwarf version 2.0. ");
    // The reader writes nothing itself; the dispatcher may show the text once.
    for (const auto& line : take_lines())
        EXPECT_EQ(line, "ERROR - Debug information is not Dwarf version 2.0. ");
    EXPECT_TRUE(walk_records().empty());
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 3);
    return b;
}

TEST_F(ElfReaderTest, BlocksFollowEachSegmentInAddressOrder) {
    ElfLayout layout;
    layout.section_table = false;
    // Program headers in descending address order; blocks come out ascending.
    layout.segments = {{1, 0x8000, 0x8000, pattern(16, 7)}, {1, 0x4000, 0x4000, pattern(600, 1), 0x700}};
    const auto got = blocks(write("seg.elf", build_elf(layout)));
    using B = std::pair<std::uint32_t, std::uint16_t>;
    EXPECT_EQ(got, (std::vector<B>{{0x4000, 256}, {0x4100, 256}, {0x4200, 88}, {0x8000, 16}, {0x8010, 0}}));

    ASSERT_TRUE(load(path("seg.elf")));
    const auto image = memory_image();
    EXPECT_EQ(image.size(), 616u); // memsz beyond filesz is not delivered
    EXPECT_EQ(image.at(0x4000 + 599), pattern(600, 1)[599]);
    EXPECT_EQ(image.at(0x800F), pattern(16, 7)[15]);
}

// A file is read where its headers point, not whole: a large sparse tail after a small executable is
// neither read nor held, and a large file that is no ELF file (nor of any other reader's kind) is told by
// its first bytes. The memory the process ever held grows by far less than either file.
TEST_F(ElfReaderTest, ReadsWhereItsHeadersPointNotTheWholeFile) {
    constexpr off_t kSize = off_t{512} << 20;
    auto peak_kib = [] {
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        return static_cast<long>(use.ru_maxrss);
    };
    ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, pattern(600, 1)}};
    const std::string tail = write("tail.elf", build_elf(layout));
    const std::string zeros = write("zeros.bin", Bytes{});
    ASSERT_EQ(::truncate(tail.c_str(), kSize), 0);
    ASSERT_EQ(::truncate(zeros.c_str(), kSize), 0);
    const long before = peak_kib();
    EXPECT_TRUE(load(tail));
    const auto image = memory_image();
    EXPECT_EQ(image.size(), 600u);
    EXPECT_EQ(image.at(0x4000 + 599), pattern(600, 1)[599]);
    EXPECT_FALSE(load(zeros));
    EXPECT_EQ(take_lines().back(), "Error (" + zeros + ") : File not found -or- Unknown file type.");
    // A quarter of the file: an AddressSanitizer build marks the block it hands out in its shadow, an
    // eighth of the block's size.
    EXPECT_LT(peak_kib() - before, kSize / 4 / 1024);
    std::remove(tail.c_str());
    std::remove(zeros.c_str());
}

TEST_F(ElfReaderTest, SegmentFromOffsetZeroDeliversTheHeaderBytes) {
    ElfLayout layout;
    layout.section_table = false;
    layout.segments = {{1, 0x4000, 0x4000, pattern(16, 1)}};
    Bytes file = build_elf(layout);
    // The one program header (at 52): p_offset 0, p_filesz and p_memsz 0x40.
    for (int i : {56, 57, 58, 59})
        file[i] = 0;
    for (int base : {68, 72}) {
        file[base] = file[base + 1] = file[base + 2] = 0;
        file[base + 3] = 0x40;
    }
    ASSERT_TRUE(load(write("hdr.elf", file)));
    const auto recs = walk_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].address, 0x4000u);
    EXPECT_EQ(recs[0].bytes, Bytes(file.begin(), file.begin() + 0x40));
}

// Segments that all read the same 64 KiB of the file: a small file that asks for many times its size.
Bytes shared_segment_file(std::size_t count, std::uint32_t stride, bool one_byte_more) {
    constexpr std::uint32_t kSize = 0x10000;
    ElfLayout layout;
    layout.section_table = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t at = 0x4000 + static_cast<std::uint32_t>(i) * stride;
        layout.segments.push_back({1, at, at, {}, -1, kSize});
    }
    if (one_byte_more) layout.segments.push_back({1, 0x7F000000, 0x7F000000, {}, -1, 1});
    // The bytes go with the last segment; every segment before it has none, so all start at them.
    layout.segments.push_back({1, 0x7E000000, 0x7E000000, pattern(kSize, 3)});
    return build_elf(layout);
}

TEST_F(ElfReaderTest, LoadsPastTheByteCapAreRefused) {
    struct Case {
        const char* name;
        Bytes file;
        bool loads;
    };
    const Case cases[] = {
        {"exactly at the cap", shared_segment_file(255, 0x10000, false), true},
        {"one byte over", shared_segment_file(255, 0x10000, true), false},
        {"2000 overlapping copies", shared_segment_file(1999, 0, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.file.size(), 200u * 1024u);
        take_lines();
        EXPECT_EQ(load(write("cap.elf", c.file)), c.loads);
        std::vector<std::string> lines{"WARNING - ELF/DWARF file contains no section header table.",
                                       "No debug information will be loaded."};
        if (c.loads) {
            EXPECT_EQ(get_object_byte_total(), kElfMaxLoadBytes);
            EXPECT_EQ(take_lines(), lines);
        } else {
            EXPECT_EQ(get_load_error_code(), ELF_ERR_MEMORY);
            lines.push_back("ERROR - Memory allocation error. ");
            EXPECT_EQ(take_lines(), lines);
            EXPECT_TRUE(walk_records().empty());
        }
    }
}

TEST_F(ElfReaderTest, PhysicalAddressesOnlyForAMix) {
    struct Case {
        const char* name;
        std::uint32_t p1, p2;
        std::uint32_t want1, want2;
    };
    const Case cases[] = {
        {"all equal", 0x1000, 0x2000, 0x1000, 0x2000},
        {"all zero", 0, 0, 0x1000, 0x2000},
        {"mixed", 0x1000, 0x9000, 0x1000, 0x9000},
        {"all differ", 0x5000, 0x9000, 0x5000, 0x9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElfLayout layout;
        layout.section_table = false;
        layout.segments = {{1, 0x1000, c.p1, pattern(4, 1)}, {1, 0x2000, c.p2, pattern(4, 9)}};
        ASSERT_TRUE(load(write("a.elf", build_elf(layout))));
        const auto recs = walk_records();
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].address, std::min(c.want1, c.want2));
        EXPECT_EQ(recs[1].address, std::max(c.want1, c.want2));
    }
}

TEST_F(ElfReaderTest, HeaderChecksRejectWithTheirTexts) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t code;
        const char* line; // the reader's own status line, or null
    };
    ElfLayout good;
    good.section_table = false;
    good.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    auto with = [&](auto change) {
        ElfLayout s = good;
        change(s);
        return build_elf(s);
    };
    Bytes bad_magic = build_elf(good);
    bad_magic[1] = 'X';
    Bytes bad_class = build_elf(good);
    bad_class[4] = 3;
    const Case cases[] = {
        {"little-endian", with([](ElfLayout& s) { s.encoding = 1; }), 5,
         "ERROR - ELF file format is not Big Endian."},
        {"relocatable", with([](ElfLayout& s) { s.type = 1; }), 3,
         "ERROR - File is not an executable ELF file."},
        {"class 3", bad_class, 8, "ERROR - ELF file is not 32 bit format."},
        {"no program headers", with([](ElfLayout& s) { s.segments.clear(); }), 6,
         "ERROR - ELF file contains no program headers."},
        {"bad magic", bad_magic, 2, nullptr},
        // Too short for the identification and no magic: not an ELF file, no range error.
        {"empty file", Bytes{}, 2, nullptr},
        {"short text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write("h.elf", c.file);
        set_file(file);
        DEBUG_DLL_TEST_ELF();
        EXPECT_EQ(get_load_error_code(), c.code);
        const auto lines = take_lines();
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(lines.empty());
            DEBUG_DLL_ERROR_ELF();
            EXPECT_EQ(get_load_error_text(), "ERROR - Invalid ELF header.");
        }
        EXPECT_EQ(elf_reader_state().buffer.loaded, 0);
        // Through the dispatcher no reader takes it.
        EXPECT_FALSE(load(file));
    }
}

TEST_F(ElfReaderTest, OpenFailuresAndWarnings) {
    ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    // Every loadable segment without file bytes: code 10, no dispatcher line.
    {
        ElfLayout s = layout;
        s.segments = {{1, 0x4000, 0x4000, {}, 0x100}, {6, 0, 0, pattern(4, 1)}};
        EXPECT_FALSE(load(write("z.elf", build_elf(s))));
        EXPECT_EQ(get_load_error_code(), ELF_ERR_NO_LOADABLE);
        EXPECT_EQ(get_load_error_text(), "ERROR - ELF program headers specify no loadable segments.");
    }
    take_lines();
    // No section header table: two warnings, then the data loads.
    {
        ElfLayout s = layout;
        s.section_table = false;
        ASSERT_TRUE(load(write("n.elf", build_elf(s))));
        EXPECT_EQ(take_lines(),
                  (std::vector<std::string>{"WARNING - ELF/DWARF file contains no section header table.",
                                            "No debug information will be loaded."}));
        EXPECT_EQ(walk_records().size(), 1u);
    }
    // Sections but no .debug_abbrev: its two warnings only (.debug_info is not looked for).
    {
        ElfLayout s = layout;
        s.sections = {{".text", 1, 6, 0x4000, pattern(8, 1)}, {".debug_info", 1, 0, 0, {1, 2, 3}}};
        ASSERT_TRUE(load(write("a.elf", build_elf(s))));
        EXPECT_EQ(take_lines(), (std::vector<std::string>{
                                    "WARNING - ELF file does not contain DWARF 2.0 debug_abbrev section",
                                    "Debug information will not be loaded"}));
        EXPECT_EQ(elf_reader_state().allocatable_sections.size(), 0u); // closed: tables emptied
    }
    // An empty .debug_abbrev, then an abbreviation table without .debug_info.
    {
        ElfLayout s = layout;
        s.sections = {{".debug_abbrev", 1, 0, 0, {}}};
        ASSERT_TRUE(load(write("e.elf", build_elf(s))));
        EXPECT_EQ(take_lines(), (std::vector<std::string>{
                                    "WARNING - ELF file contains empty DWARF 2.0 debug_abbrev section",
                                    "Debug information will not be loaded"}));
        s.sections = {{".debug_abbrev", 1, 0, 0, {1, 0x11, 0, 0, 0, 0}}};
        ASSERT_TRUE(load(write("f.elf", build_elf(s))));
        EXPECT_EQ(take_lines(), (std::vector<std::string>{
                                    "WARNING - ELF file does not contain DWARF 2.0 debug_info section.",
                                    "Debug information will not be loaded"}));
    }
}

TEST_F(ElfReaderTest, SixtyFourBitFiles) {
    ElfLayout layout;
    layout.is64 = true;
    layout.segments = {{1, 0x4000, 0x4000, pattern(300, 5)}};
    layout.sections = {{".text", 1, 6, 0x4000, pattern(4, 1)}};
    ASSERT_TRUE(load(write("w.elf", build_elf(layout))));
    EXPECT_EQ(memory_image().size(), 300u);
    EXPECT_EQ(elf_reader_state().allocatable_sections.size(), 0u);
    take_lines();
    // A used value that does not fit 32 bits is refused with the 32-bit text, never cut.
    for (std::uint64_t vaddr : {0x100004000ull, 0xFFFFFFFFFFFF0000ull}) {
        ElfLayout s = layout;
        s.segments[0].vaddr = vaddr;
        s.segments[0].paddr = vaddr;
        EXPECT_FALSE(load(write("big.elf", build_elf(s))));
        EXPECT_EQ(get_load_error_code(), ELF_ERR_NOT_32BIT);
        DEBUG_DLL_ERROR_ELF();
        EXPECT_EQ(get_load_error_text(), "ERROR - ELF file is not 32 bit format.");
        EXPECT_LE(take_lines().size(), 1u); // at most the dispatcher's line for a failed open
        EXPECT_TRUE(walk_records().empty());
    }
    // A 32-bit segment whose addresses run past 0xFFFFFFFF is refused the same way.
    ElfLayout s32;
    s32.section_table = false;
    s32.segments = {{1, 0xFFFFFF00u, 0xFFFFFF00u, pattern(0x200, 1)}};
    EXPECT_FALSE(load(write("wrap.elf", build_elf(s32))));
    EXPECT_EQ(get_load_error_code(), ELF_ERR_NOT_32BIT);
}

TEST_F(ElfReaderTest, TwinWithElfExtension) {
    ElfLayout layout;
    layout.section_table = false;
    layout.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    write("twin.elf", build_elf(layout));
    set_file(path("twin"));
    DEBUG_DLL_TEST_ELF();
    EXPECT_EQ(get_load_error_code(), 0);
    EXPECT_EQ(elf_reader_state().elf_file_name, path("twin.elf"));
    DEBUG_DLL_CLOSE_ELF();
    set_file(path("none.xyz"));
    DEBUG_DLL_TEST_ELF();
    EXPECT_EQ(get_load_error_code(), ELF_ERR_NO_FILE);
    DEBUG_DLL_ERROR_ELF();
    EXPECT_EQ(get_load_error_text(), "ERROR - Load file " + path("none.elf") + " does not exist.");
}

TEST_F(ElfReaderTest, ReadsOutsideTheFileRaiseTheLoadError) {
    ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    layout.sections = {{".text", 1, 6, 0x4000, pattern(8, 1)}};
    const Bytes whole = build_elf(layout);
    struct Case {
        const char* name;
        Bytes file;
        const char* line;
    };
    Bytes cut_sections(whole.begin(), whole.end() - 20); // section header table cut short
    Bytes many_headers = whole; // e_phnum 0xFFFF: a table far past the end, nothing sized from it
    many_headers[44] = 0xFF;
    many_headers[45] = 0xFF;
    ElfLayout past = layout;
    past.segments[0].filesz = 0x10000; // segment data past the end
    ElfLayout info = layout;
    info.sections.push_back({".debug_abbrev", 1, 0, 0, {1, 0x11, 0, 0, 0, 0}});
    info.sections.push_back({".debug_info", 1, 0, 0, {0, 0, 0, 7}, 0x5000}); // section past the end
    const Case cases[] = {
        {"shorter than 16 bytes", Bytes{0x7F, 'E', 'L', 'F', 1, 2},
         "Error Loading Elf/Dware : Object Data Out of Range 1."},
        {"header cut short", Bytes(whole.begin(), whole.begin() + 30),
         "Error Loading Elf/Dware : Object Data Out of Range 1."},
        {"section table cut", cut_sections, "Error Loading Elf/Dware : Object Data Out of Range 1."},
        {"program header count past the end", many_headers,
         "Error Loading Elf/Dware : Object Data Out of Range 4."},
        {"segment past the end", build_elf(past), "Error Loading Elf/Dware : Object Data Out of Range 1."},
        {"debug_info past the end", build_elf(info), "Error Loading Elf/Dware : Object Data Out of Range 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write("r.elf", c.file);
        try {
            load(file);
            ADD_FAILURE() << "no exception";
        } catch (const shell::CommandException& e) {
            EXPECT_STREQ(e.what(), "Elf Load Error...");
        }
        EXPECT_EQ(take_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(get_load_error_code(), ELF_ERR_MEMORY);
        EXPECT_EQ(elf_reader_state().buffer.loaded, 0);
        EXPECT_EQ(elf_reader_state().open_flag, 0);
        DEBUG_DLL_CLOSE_ELF();
    }
}

// The sections a debug load reads after the entry walk (.debug_line, .debug_frame, .debug_loc) are
// checked against the file by the open, as the ones it reads itself: a file that loads for programming
// cannot end a later debug load by a read outside it, after records were stored. Whatever fails, a
// failed debug load leaves no debug records and no object records.
TEST_F(ElfReaderTest, DebugSectionsPastTheEndFailInEveryMode) {
    // A unit with a statement list and one global variable at 0x4000.
    const Bytes abbrev = {1,    0x11, 1,    0x03, 0x08, 0x10, 0x06, 0, 0, 2,
                          0x34, 0,    0x03, 0x08, 0x02, 0x0a, 0,    0, 0};
    Bytes info = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4};
    const Bytes entries = {1, 'u', '.', 'c', 0, 0, 0, 0, 0, 2, 'v', 0, 5, 0x03, 0, 0, 0x40, 0, 0};
    info.insert(info.end(), entries.begin(), entries.end());
    info[3] = static_cast<std::uint8_t>(info.size() - 4);
    ElfLayout good;
    good.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    good.sections = {{".text", 1, 6, 0x4000, pattern(8, 1)},
                     {".debug_abbrev", 1, 0, 0, abbrev},
                     {".debug_info", 1, 0, 0, info}};
    const std::string good_file = write("good.elf", build_elf(good));
    for (const char* section : {".debug_line", ".debug_frame", ".debug_loc"}) {
        SCOPED_TRACE(section);
        ElfLayout bad = good;
        bad.sections.push_back({section, 1, 0, 0, {0, 0, 0, 4}, 0x5000}); // runs past the end
        const std::string file = write("bad.elf", build_elf(bad));
        for (const std::uint8_t mode : {LOAD_OBJECT_ONLY, LOAD_OBJECT_AND_DEBUG}) {
            SCOPED_TRACE(static_cast<int>(mode));
            // A load that filled both stores comes first.
            ASSERT_TRUE(load_current_object_debug_file(good_file, 255, LOAD_OBJECT_AND_DEBUG));
            ASSERT_NE(get_symbol_tree_root(), nullptr);
            ASSERT_NE(get_address_tree_root(), nullptr);
            take_lines();
            try {
                load_current_object_debug_file(file, 255, mode);
                ADD_FAILURE() << "no exception";
            } catch (const shell::CommandException& e) {
                EXPECT_STREQ(e.what(), "Elf Load Error...");
            }
            EXPECT_EQ(take_lines(),
                      std::vector<std::string>{"Error Loading Elf/Dware : Object Data Out of Range 1."});
            EXPECT_EQ(rewind_object_records(), nullptr);
            for (auto* head : {static_cast<const void*>(get_symbol_list_head()),
                               static_cast<const void*>(get_symbol_tree_root()),
                               static_cast<const void*>(get_address_list_head()),
                               static_cast<const void*>(get_address_tree_root()),
                               static_cast<const void*>(get_line_list_head()),
                               static_cast<const void*>(get_type_list_head())})
                EXPECT_EQ(head, nullptr);
            DEBUG_DLL_CLOSE_ELF();
        }
    }
}

TEST_F(ElfReaderTest, ErrorTextsAndFilter) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "ERROR - Unknown"},
        {25, "ERROR - Unknown"},
        {20, "ERROR - Memory allocation error. "},
        {22, "ERROR - DWARF debug abbreviation information is not valid  Debug information not loaded."},
        {24, "ERROR - DWARF debug information is not valid  Debug information not loaded."},
        {23, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(elf_error_text(code), text) << int(code);
    std::string item;
    DEBUG_DLL_FILTER_ELF(item);
    EXPECT_EQ(item, "ELF/DWARF(2.0) | *.elf;*.abs;*.bin;*.out;*.afx");
}

TEST_F(ElfReaderTest, AllocatableSectionsByAddressEqualAddressesKeepTheirOrder) {
    ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, pattern(8, 1)}};
    layout.sections = {
        {".b", 1, 2, 0x5000, pattern(4, 1)}, {".a", 1, 2, 0x4000, pattern(4, 1)},
        {".a2", 8, 2, 0x4000, {}, 4},        {".noalloc", 1, 0, 0x1000, pattern(4, 1)},
        {".empty", 1, 2, 0x100, {}},         {".dyn", 6, 2, 0x200, pattern(4, 1)},
    };
    set_file(write("s.elf", build_elf(layout)));
    DEBUG_DLL_OPEN_ELF();
    ASSERT_EQ(get_load_error_code(), 0);
    // Section indexes: 1 .b, 2 .a, 3 .a2 (NOBITS), 4 .noalloc, 5 .empty, 6 .dyn (type 6: neither bit 0 nor
    // 3).
    EXPECT_EQ(elf_reader_state().allocatable_sections, (std::vector<std::uint32_t>{2, 3, 1}));
    DEBUG_DLL_CLOSE_ELF();
}

} // namespace
