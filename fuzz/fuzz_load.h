// Shared body of the reader fuzz targets: the input becomes a file that the load dispatcher loads
// with only the reader under test registered, as a programming run loads it (mode 0).
#pragma once

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_reader.h"
#include "objfiles/object_records.h"
#include "objfiles/objfiles.h"
#include "objfiles/readers/elf_reader.h"
#include "objfiles/readers/ieee695_reader.h"
#include "objfiles/readers/ihex_reader.h"
#include "objfiles/readers/srec_reader.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzload {

inline std::string input_path(const char* extension) {
    static std::string path;
    if (path.empty()) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(base) + "/halbrook-fuzz-" + std::to_string(::getpid()) + extension;
    }
    return path;
}

inline void setup(std::uint16_t reader) {
    shell::init_status();
    shell::set_output_suppressed(true);
    objfiles::init_object_files();
    objfiles::init_elf_reader();
    objfiles::init_ieee695_reader();
    objfiles::register_ieee695_reader();
    objfiles::register_elf_reader();
    // Only the reader under test answers the probe.
    for (std::uint16_t n = 1; n <= objfiles::LOAD_READER_COUNT; ++n)
        if (n != reader) objfiles::install_load_reader(n, objfiles::LoadReader{});
}

// The set-up above, once per process.
inline void setup_once(std::uint16_t reader) {
    static bool ready = false;
    if (!ready) {
        setup(reader);
        ready = true;
    }
}

// The input as the target's file; its path.
inline std::string write_input(const char* extension, const std::uint8_t* data, std::size_t size) {
    const std::string path = input_path(extension);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

inline int run(std::uint16_t reader, const char* extension, const std::uint8_t* data, std::size_t size) {
    setup_once(reader);
    const std::string path = write_input(extension, data, size);
    try {
        objfiles::load_current_object_debug_file(path, 255, objfiles::LOAD_OBJECT_ONLY);
    } catch (const shell::CommandException&) {
        // A read outside an ELF file ends the load this way by design.
    }
    // The store must walk cleanly, in order, whatever was loaded.
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    std::uint8_t block[256];
    objfiles::rewind_object_records();
    while (objfiles::next_object_record(address, length, block)) {
    }
    objfiles::free_current_object_records();
    // What a reader left open is closed before the next input, as the next probe would.
    objfiles::DEBUG_DLL_CLOSE_ELF();
    objfiles::DEBUG_DLL_CLOSE_695();
    objfiles::DEBUG_DLL_CLOSE_SREC();
    objfiles::DEBUG_DLL_CLOSE_INTELHEX();
    return 0;
}

} // namespace fuzzload
