// libFuzzer target: the DWARF call-frame reader. The input's bytes are the .debug_frame section of a
// well-formed ELF file; the frame step of the debug load parses it, and every FDE's instructions are
// run once more up to a target address from the input.
//
// Input: address size of the first unit (1 byte, 0: no unit), target address (8 bytes, big-endian),
// the .debug_frame bytes.
#include "fuzz_dwarf_open.h"
#include "objfiles/load_context.h"
#include "objfiles/readers/dwarf/dwarf_frame.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const std::uint8_t address_size = data[0];
    std::uint64_t target = 0;
    for (int i = 1; i <= 8; ++i)
        target = (target << 8) | data[i];
    const fuzzelf::Bytes frame(data + 9, data + size);
    return fuzzdwarf::run(fuzzelf::elf_with_sections({{".debug_frame", frame}}), [&] {
        if (address_size != 0) {
            objfiles::dwarf_tables().compilation_units.emplace_back();
            objfiles::dwarf_tables().compilation_units.back().address_size = address_size;
        }
        objfiles::load_debug_frame(objfiles::elf_file_view());
        auto* object = objfiles::runtime_information_object(objfiles::current_context());
        if (!object) std::abort();
        if (object->cie_count != object->cie_records.size() ||
            object->fde_count != object->fde_records.size())
            std::abort();
        for (auto& fde : object->fde_records) {
            if (fde.cie_index >= object->cie_count) std::abort();
            objfiles::run_call_frame_instructions(*object, fde, target);
        }
    });
}
