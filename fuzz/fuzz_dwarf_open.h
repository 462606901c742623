// Shared body of the DWARF fuzz targets that drive one debug step directly: the ELF file is written,
// loaded for its name, opened again with the ELF reader's open entry (its tables stay for the step), the step
// runs, and the reader is closed and the debug database freed before the next input.
#pragma once

#include "fuzz_elf_sections.h"
#include "fuzz_load.h"
#include "objfiles/debuginfo/debug_records.h"
#include "tests/debuginfo/debug_invariants.h"

#include <cstdlib>

namespace fuzzdwarf {

template <typename Step> int run(const fuzzelf::Bytes& file, Step step) {
    static bool ready = false;
    if (!ready) {
        fuzzload::setup(objfiles::READER_ELF);
        ready = true;
    }
    const std::string path = fuzzload::input_path(".elf");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!file.empty() && std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
    std::fclose(f);
    try {
        // The load names the file for the entries (and closes the reader again).
        objfiles::load_current_object_debug_file(path, 255, objfiles::LOAD_OBJECT_ONLY);
        objfiles::free_current_object_records();
        objfiles::DEBUG_DLL_OPEN_ELF();
        if (objfiles::get_load_error_code() == 0) step();
    } catch (const shell::CommandException&) {
        // A read outside the file ends an entry this way by design.
    }
    // What the step stored must keep the database's ordering rules.
    if (!debugcheck::check_database(objfiles::current_debug_database(), false).empty()) std::abort();
    objfiles::dispose_debug_records();
    objfiles::DEBUG_DLL_CLOSE_ELF();
    return 0;
}

} // namespace fuzzdwarf
