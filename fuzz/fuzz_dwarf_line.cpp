// libFuzzer target: the DWARF line-number programs. The input gives the units that point into the
// section (as the entry walk fills them) and the bytes of .debug_line, which go into a well-formed
// ELF file; the line analysis then runs over them.
//
// Input: address size of the first unit (1 byte), unit count (1 byte, at most 4), per unit its
// statement-list offset (2 bytes, 0xFFFF: none), the .debug_line bytes.
#include "fuzz_dwarf_open.h"
#include "objfiles/readers/dwarf/dwarf_line.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t address_size = data[0];
    const std::size_t units = data[1] % 5;
    if (size < 2 + 2 * units) return 0;
    std::vector<std::int64_t> stmt_lists;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned v = (data[2 + 2 * i] << 8) | data[3 + 2 * i];
        stmt_lists.push_back(v == 0xFFFF ? -1 : static_cast<std::int64_t>(v));
    }
    const std::size_t head = 2 + 2 * units;
    const fuzzelf::Bytes line(data + head, data + size);
    return fuzzdwarf::run(fuzzelf::elf_with_sections({{".debug_line", line}}), [&] {
        auto& table = objfiles::dwarf_tables().compilation_units;
        for (std::size_t i = 0; i < stmt_lists.size(); ++i) {
            table.emplace_back();
            table.back().stmt_list = stmt_lists[i];
            table.back().address_size = i == 0 ? address_size : 2;
            table.back().unit_name = i % 2 ? "main.c" : "a/b.c";
            table.back().comp_dir = "C:/work";
        }
        objfiles::ANALYZE_DEBUG_LINE(objfiles::elf_file_view());
    });
}
