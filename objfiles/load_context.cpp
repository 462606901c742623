/*
 * Keeps the debug-context selector and one load state per context, and routes each get/set
 * accessor to the load state of the current context. Accessors reach that state through
 * current_load_state. routed_context_index and context_state map a number outside the array to the
 * first entry rather than indexing past it. init_debug_context and shutdown_debug_context reset
 * only the selector; the per-context states are cleared one by one through reset_context_state.
 */
#include "objfiles/load_context.h"
#include "objfiles/load_state.h"

namespace objfiles {

namespace {

struct SelectorState {
    // Context numbers are 1-based. All three start at 1: a single context that is both current and
    // selected.
    std::uint8_t debug_context_number = 1;
    std::uint8_t selected_context = 1;
    std::uint8_t context_count = 1;
};
SelectorState selector;

detail::LoadContextState contexts[DEBUG_CONTEXT_COUNT_MAX];

} // namespace

namespace detail {

// Example: current number 3 gives index 2, while 0 or a number above DEBUG_CONTEXT_COUNT_MAX falls
// back to index 0.
std::size_t routed_context_index() {
    const std::uint8_t n = selector.debug_context_number;
    return (n >= 1 && n <= DEBUG_CONTEXT_COUNT_MAX) ? n - 1u : 0u;
}

bool current_context_in_range() {
    return selector.debug_context_number >= 1 && selector.debug_context_number <= DEBUG_CONTEXT_COUNT_MAX;
}

// An index past the array returns the first context instead of reading outside it.
LoadContextState& context_state(std::size_t index) {
    return contexts[index < DEBUG_CONTEXT_COUNT_MAX ? index : 0];
}

// Closes an open test file before the assignment drops its handle, then returns every field to its
// default.
void reset_context_state(LoadContextState& s) {
    if (s.test_file) std::fclose(s.test_file);
    s = LoadContextState{};
}

void set_load_file_name(const std::string& name) {
    current_load_state().file_name = name;
}
void set_current_reader_number(std::uint16_t n) {
    current_load_state().current_reader_number = n;
}

} // namespace detail

using detail::current_load_state;

void init_debug_context() {
    selector = SelectorState{};
}
void shutdown_debug_context() {
    selector = SelectorState{};
}

std::uint8_t current_context() {
    return selector.debug_context_number;
}
std::uint8_t selected_context() {
    return selector.selected_context;
}
std::uint8_t context_count() {
    return selector.context_count;
}

// Switches only when at least two contexts exist, n lies in 1..count and n differs from the
// selected one. A switch sets both the current and the selected number to n; otherwise neither
// changes.
void select_context(std::uint8_t n) {
    if (selector.context_count >= 2 && n >= 1 && n <= selector.context_count &&
        n != selector.selected_context) {
        selector.debug_context_number = n;
        selector.selected_context = n;
    }
}

// Stored unchecked; select_context then accepts numbers 1..n.
void set_context_count(std::uint8_t n) {
    selector.context_count = n;
}
// Sets the current number alone, leaving the selected one and skipping any range check.
// Out-of-range values are what routed_context_index and current_context_in_range guard against.
void set_debug_context_number(std::uint8_t n) {
    selector.debug_context_number = n;
}

std::uint32_t get_object_record_count() {
    return current_load_state().object_record_count;
}
void set_object_record_count(std::uint32_t n) {
    current_load_state().object_record_count = n;
}
std::uint32_t get_object_byte_count() {
    return current_load_state().object_byte_count;
}
void set_object_byte_count(std::uint32_t n) {
    current_load_state().object_byte_count = n;
}

std::uint16_t get_block_count() {
    return current_load_state().block_count;
}
void set_block_count(std::uint16_t n) {
    // Counts above BLOCK_DATA_SIZE are stored as BLOCK_DATA_SIZE, so the count never claims more
    // bytes than the block holds.
    current_load_state().block_count = n > BLOCK_DATA_SIZE ? static_cast<std::uint16_t>(BLOCK_DATA_SIZE) : n;
}
std::uint32_t get_block_address() {
    return current_load_state().block_address;
}
void set_block_address(std::uint32_t a) {
    current_load_state().block_address = a;
}
void get_block_data(BlockData& out) {
    out = current_load_state().block_data;
}
void set_block_data(const BlockData& data) {
    current_load_state().block_data = data;
}

std::uint16_t get_current_reader_number() {
    return current_load_state().current_reader_number;
}
std::string get_format_name() {
    return current_load_state().format_name;
}
void set_format_name(const std::string& name) {
    current_load_state().format_name = name;
}
std::string get_load_error_text() {
    return current_load_state().error_text;
}
void set_load_error_text(const std::string& text) {
    current_load_state().error_text = text;
}
std::string get_load_file_name() {
    return current_load_state().file_name;
}
std::uint8_t get_load_reader_count() {
    return current_load_state().reader_count;
}
std::uint8_t get_load_error_code() {
    return current_load_state().error_code;
}
void set_load_error_code(std::uint8_t code) {
    current_load_state().error_code = code;
}

std::uint8_t srec_skip_checksum() {
    return current_load_state().srec_skip_checksum;
}
void set_srec_skip_checksum(std::uint8_t v) {
    current_load_state().srec_skip_checksum = v;
}
std::uint8_t ihex_skip_checksum() {
    return current_load_state().ihex_skip_checksum;
}
void set_ihex_skip_checksum(std::uint8_t v) {
    current_load_state().ihex_skip_checksum = v;
}

std::uint8_t get_loaded_format_kind() {
    return current_load_state().loaded_format_kind;
}
std::uint8_t get_compiler_id() {
    return current_load_state().compiler_id;
}
void set_compiler_id(std::uint8_t id) {
    current_load_state().compiler_id = id;
}
std::uint8_t get_small_pointer_size() {
    return current_load_state().small_pointer_size;
}
std::uint8_t get_large_pointer_size() {
    return current_load_state().large_pointer_size;
}

void get_load_filter_text(std::string& out) {
    // Outside 1..DEBUG_CONTEXT_COUNT_MAX the text comes back empty instead of being read from any
    // context's state.
    if (!detail::current_context_in_range()) {
        out.clear();
        return;
    }
    out = current_load_state().filter_text;
}

// Value-returning form of the overload above, with the same empty result out of range.
std::string get_load_filter_text() {
    std::string s;
    get_load_filter_text(s);
    return s;
}

} // namespace objfiles
