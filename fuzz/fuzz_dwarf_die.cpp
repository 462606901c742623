// libFuzzer target: the DWARF debug load (entry walker and type entries) through the load dispatcher
// in a debug mode. The input is split into .debug_abbrev, .debug_str, .debug_loc and .debug_info,
// which go into a well-formed ELF file, so that every run reaches the walker; the database that
// results must keep its ordering rules.
//
// Input: abbreviation, string and location lengths (2 bytes each, big-endian), the three sections,
// then the info section.
#include "fuzz_debug.h"
#include "objfiles/debuginfo/debug_records.h"
#include "tests/debuginfo/debug_invariants.h"
#include "tests/support/elf_image.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The four sections in a well-formed big-endian ELF executable with 4 bytes of code.
Bytes wrap(const Bytes& abbrev, const Bytes& str, const Bytes& loc, const Bytes& info) {
    testsupport::ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, Bytes{0xCF, 0x3F, 0x00, 0x20}}};
    layout.sections = {{".debug_abbrev", 1, 0, 0, abbrev},
                       {".debug_str", 1, 0, 0, str},
                       {".debug_loc", 1, 0, 0, loc},
                       {".debug_info", 1, 0, 0, info}};
    return testsupport::build_elf(layout);
}

std::size_t take_length(const std::uint8_t*& data, std::size_t& size) {
    if (size < 2) return 0;
    const std::size_t n = static_cast<std::size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzzload::setup(objfiles::READER_ELF);
        ready = true;
    }
    std::size_t lengths[3];
    for (std::size_t& n : lengths)
        n = take_length(data, size);
    Bytes parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = lengths[i] < size ? lengths[i] : size;
        parts[i].assign(data, data + n);
        data += n;
        size -= n;
    }
    const Bytes file = wrap(parts[0], parts[1], parts[2], Bytes(data, data + size));
    const std::string path = fuzzload::input_path(".elf");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
    std::fclose(f);
    try {
        objfiles::load_current_object_debug_file(path, 255, objfiles::LOAD_DEBUG_ONLY);
    } catch (const shell::CommandException&) {
        // A read outside an ELF file ends the load this way by design.
    }
    fuzzdebug::check_trees_and_lists();
    objfiles::free_debug_records();
    objfiles::DEBUG_DLL_CLOSE_ELF();
    return 0;
}
