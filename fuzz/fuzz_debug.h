// Shared body of the debug-reader fuzz targets: the input becomes a file that the load dispatcher
// loads in a debug mode with only the reader under test registered; the database that results must
// hold its ordering rules, and is freed before the next input.
#pragma once

#include "fuzz_load.h"
#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/readers/imagecraft_reader.h"
#include "tests/debuginfo/debug_invariants.h"

#include <cstdlib>

namespace fuzzdebug {

// After a load the stores are trees (or nothing after a failure): they must be ordered and balanced,
// and turn back into ordered lists. `chain_scopes`: the chains ascend by scope size.
inline void check_trees_and_lists(bool chain_scopes = true) {
    const objfiles::DebugDatabase& db = objfiles::current_debug_database();
    if (!debugcheck::check_database(db, true, chain_scopes).empty()) std::abort();
    objfiles::line_tree_to_list();
    objfiles::symbol_tree_to_list();
    objfiles::address_tree_to_list();
    if (!debugcheck::check_database(db, false, chain_scopes).empty()) std::abort();
}

inline int run(std::uint16_t reader, const char* extension, const std::string& prefix,
               const std::uint8_t* data, std::size_t size, std::uint8_t mode) {
    static bool ready = false;
    if (!ready) {
        fuzzload::setup(reader);
        ready = true;
    }
    const std::string path = fuzzload::input_path(extension);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!prefix.empty() && std::fwrite(prefix.data(), 1, prefix.size(), f) != prefix.size()) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    objfiles::load_current_object_debug_file(path, 255, mode);
    check_trees_and_lists(reader != objfiles::READER_IEEE695); // it writes scopes after storing
    objfiles::free_debug_records();
    objfiles::free_current_object_records();
    objfiles::DEBUG_DLL_CLOSE_695();
    objfiles::DEBUG_DLL_CLOSE_SREC();
    objfiles::DEBUG_DLL_CLOSE_IMAGECRAFT();
    return 0;
}

} // namespace fuzzdebug
