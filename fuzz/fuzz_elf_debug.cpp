// libFuzzer target: whole ELF files through the load dispatcher in load mode 2 (object data and debug
// information), so that every step of a debug load runs on what the open accepted: call frames,
// location lists, the entry walk, types and the line programs. Seeded with real compiler output
// (clang and GCC, DWARF 2 to 4). A load that fails, by its result or by the exception of a read
// outside the file, must leave no debug records; one that succeeds leaves a database that keeps its
// ordering rules.
#include "fuzz_debug.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzload::setup_once(objfiles::READER_ELF);
    const std::string path = fuzzload::write_input(".elf", data, size);
    bool loaded = false;
    try {
        loaded = objfiles::load_current_object_debug_file(path, 255, objfiles::LOAD_OBJECT_AND_DEBUG);
    } catch (const shell::CommandException&) {
        // A read outside an ELF file ends the load this way by design.
    }
    const objfiles::DebugDatabase& db = objfiles::current_debug_database();
    if (loaded)
        fuzzdebug::check_trees_and_lists();
    else if (!db.files.empty() || db.type_first || !db.lines.records.empty() || !db.symbols.records.empty() ||
             !db.addresses.records.empty())
        std::abort();
    objfiles::free_debug_records();
    objfiles::free_current_object_records();
    objfiles::DEBUG_DLL_CLOSE_ELF();
    return 0;
}
