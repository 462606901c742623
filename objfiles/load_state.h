// Internal to objfiles: the per-context load state shared by the accessors and the dispatcher.
#pragma once

#include "objfiles/load_context.h"
#include "objfiles/load_reader.h"

#include <cstdio>
#include <string>

namespace objfiles::detail {

struct LoadContextState {
    std::uint32_t object_record_count = 0;
    std::uint32_t object_byte_count = 0;
    std::uint16_t block_count = 0;
    std::uint32_t block_address = 0;
    BlockData block_data{};
    std::uint16_t current_reader_number = 0;
    std::string format_name;
    std::string error_text;
    std::string file_name;
    std::uint8_t reader_count = 0;
    std::uint8_t error_code = 0;
    LoadReader readers[LOAD_READER_COUNT + 1]; // slot 0 unused
    std::uint8_t srec_skip_checksum = 0;
    std::uint8_t ihex_skip_checksum = 0;

    std::uint8_t loaded_format_kind = 1;
    std::uint8_t compiler_id = 0;
    std::uint8_t small_pointer_size = 2;
    std::uint8_t large_pointer_size = 4;
    std::string filter_text;
    std::FILE* test_file = nullptr; // dump mode's "test.dat"
    bool initialised = false;
};

// Index 0..2 of the context that the current context number selects (outside 1..3: context 1).
std::size_t routed_context_index();
// True when the current context number is 1..3.
bool current_context_in_range();
LoadContextState& context_state(std::size_t index);
inline LoadContextState& current_load_state() {
    return context_state(routed_context_index());
}
void reset_context_state(LoadContextState& s);
void set_load_file_name(const std::string& name);
void set_current_reader_number(std::uint16_t n);

} // namespace objfiles::detail
