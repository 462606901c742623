// DWARF location descriptions: where a variable or parameter lives. A single expression from an
// entry's attribute, or a location list in .debug_loc, becomes a short table of results, one per
// address range: a value computed on the expression stack (kind 100), an expression kept whole for
// debug time (99: register-relative or dereferencing; 98: relative to the frame base, with the frame
// base's expression for the range), or a register (2).
//
// The expression machine: DWARF 2 operations on 32-bit values; evaluation stops at the first
// operation that names a register, dereferences or refers to the frame base; the relational operators
// compare the former top with the former second entry. An expression that reaches DW_OP_stack_value
// computes the object's value rather than its address: it is kept whole (kind 99) for debug time, so
// that its symbol gets no address record. Expressions are untrusted: an operation that
// needs more values than the stack holds, an operand or branch target outside the expression, an
// address size other than 1, 2, 4 or 8, or more than kExpressionOperationBudget operations (a
// DW_OP_skip backwards never ends otherwise) stops the evaluation with value 0, kind 100 (no
// location). Division and remainder by 0 give 0; 0x80000000 / -1 gives 0x80000000, its remainder 0.
#pragma once

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/readers/byte_view.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace objfiles {

using location_list_type = LocationListEntry;

enum : std::uint32_t {
    LOCATION_KIND_REGISTER = 2,
    LOCATION_KIND_FRAME_BASE = 98,
    LOCATION_KIND_EXPRESSION = 99,
    LOCATION_KIND_VALUE = 100,
};

// Records 1..1001 of location_results hold answers (record 0 is not used); frame_base_ranges 0..1000.
constexpr std::size_t LOCATION_RESULT_TABLE_SIZE = 1001;
constexpr std::uint32_t kExpressionOperationBudget = 100000;

struct DwarfLocationState {
    std::deque<std::uint32_t> expression_stack; // front: the top (position 0)
    std::vector<location_list_type> location_results;
    std::uint32_t location_result_count = 0;
    std::vector<location_list_type> frame_base_ranges;
    std::uint32_t frame_base_range_count = 0;
};

DwarfLocationState& dwarf_location_state();

void init_dwarf_location();     // empty stack, tables of their full size, counts 0
void shutdown_dwarf_location(); // frees the stack and the tables

// How an evaluation of expression bytes ended.
enum class ExpressionEnd : std::uint8_t {
    end_of_bytes,  // ran to its end: the value is the top of the stack
    no_value,      // an operation that gives no location (piece, xderef, user and unknown codes)
    xderef_size,   // DW_OP_xderef_size
    deferred,      // kind 99 (also a value computed by DW_OP_stack_value)
    frame_base,    // DW_OP_fbreg
    register_name, // kind 2, with the register number
    stack_underflow,
    bad_operand, // an operand past the bytes, or an address size other than 1, 2, 4 or 8
    bad_branch,  // a DW_OP_bra or DW_OP_skip target outside the bytes
    budget_exhausted,
};

struct ExpressionOutcome {
    ExpressionEnd end = ExpressionEnd::end_of_bytes;
    std::uint32_t register_number = 0;
};

// The expression machine over `bytes` on the module's expression stack; operands in the file's byte
// order, addresses of `address_size` bytes.
ExpressionOutcome run_location_expression(ByteView bytes, unsigned address_size);

// The evaluators. Results in location_results[1..location_result_count].
void evaluate_location_expression(std::size_t unit, std::size_t entry, std::size_t attribute,
                                  std::uint32_t scope_low, std::uint32_t scope_high);
void evaluate_location_list(std::size_t unit, std::size_t entry, std::size_t attribute,
                            std::uint32_t scope_low, std::uint32_t scope_high);
// The expression at .debug_loc bytes [start, end) into record location_result_count.
void evaluate_location_list_entry(std::size_t unit, std::uint32_t start, std::uint32_t end,
                                  std::uint32_t range_low, std::uint32_t range_high);
int compare_location_low(const location_list_type& a, const location_list_type& b);
// The frame-base ranges of the function that encloses entry `entry` of unit `unit` (`table`: the
// unit's abbreviation table).
void collect_frame_base_ranges(std::size_t table, std::size_t unit, std::size_t entry);
std::string die_name_at_offset(std::uint32_t offset);
std::uint32_t section_start_of_address(std::uint32_t address);

} // namespace objfiles
