// DWARF location expressions: the expression machine, location lists, frame-base ranges.
#include "objfiles/readers/dwarf/dwarf_location.h"

#include "objfiles/load_context.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/elf_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace objfiles {

namespace {

DwarfLocationState loc;

bool big_endian() {
    return !elf_reader_state().target_little_endian;
}

// The expression machine's stopping points other than the end of its bytes.
struct Stop {
    // The reason the machine stopped; Stop is thrown out of step() and caught only in run(), so
    // any opcode can end evaluation from inside a nested helper.
    ExpressionEnd end;
};

class Machine {
public:
    Machine(ByteView bytes, unsigned address_size) : in_(bytes), address_size_(address_size) {}

    ExpressionOutcome run();

private:
    // The stack lives in the shared location state, not in the machine, so values left by one run
    // stay there. The front of the deque is the top of the stack, which top_or_zero reads after
    // the run.
    std::deque<std::uint32_t>& stack() { return loc.expression_stack; }
    // Every pop, pick and binary operator checks depth here first. Too few entries ends the run as
    // stack_underflow instead of reading an empty deque.
    void need(std::size_t n) {
        if (stack().size() < n) throw Stop{ExpressionEnd::stack_underflow};
    }
    std::uint32_t pop() {
        need(1);
        const std::uint32_t v = stack().front();
        stack().pop_front();
        return v;
    }
    void push(std::uint32_t v) { stack().push_front(v); }
    // a: the former top, b: the former second entry.
    template <typename F> void binary(F f) {
        need(2);
        const std::uint32_t a = pop();
        const std::uint32_t b = pop();
        push(f(a, b));
    }
    // Reads a fixed-width operand in the target's byte order. A read past the expression throws
    // ByteViewOverrun, which run() turns into bad_operand.
    std::uint64_t operand(unsigned width) { return in_.read_uint(width, big_endian()); }
    void branch(std::int16_t offset) {
        // The offset counts from the position after the 2-byte operand. For example, with the
        // operand read up to position 7, an offset of -4 jumps to 3; a target of -1 or past the
        // size ends as bad_branch.
        const std::int64_t target = static_cast<std::int64_t>(in_.position()) + offset;
        if (target < 0 || static_cast<std::uint64_t>(target) > in_.size())
            throw Stop{ExpressionEnd::bad_branch};
        // Landing on the end finishes the expression.
        if (static_cast<std::uint64_t>(target) == in_.size())
            in_.take(in_.remaining());
        else
            in_.seek(static_cast<std::uint64_t>(target));
    }
    void step(std::uint8_t op);

    ByteView in_;
    unsigned address_size_;
    // register_number is only filled in for a register_name stop. The other fields stay at their
    // defaults until run() sets end.
    ExpressionOutcome outcome_;
};

std::int32_t s32(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

void Machine::step(std::uint8_t op) {
    // DW_OP_lit0..lit31 push their own number, so 0x35 pushes 5.
    if (op >= 0x30 && op <= 0x4f) return push(op - 0x30u);
    // DW_OP_reg0..reg31 name a register, not a value, so evaluation stops with the register
    // number, e.g. 0x53 gives register 3.
    if (op >= 0x50 && op <= 0x6f) {
        outcome_.register_number = op - 0x50u;
        throw Stop{ExpressionEnd::register_name};
    }
    // DW_OP_breg0..breg31 need a register's runtime contents. They are left for later evaluation,
    // and the caller keeps the bytes.
    if (op >= 0x70 && op <= 0x8f) throw Stop{ExpressionEnd::deferred};
    // Opcodes from 0xe0 up are the vendor range and give no value.
    if (op >= 0xe0) throw Stop{ExpressionEnd::no_value};
    switch (op) {
    case 0x03: // DW_OP_addr
        // Only the four sizes a fixed read supports are accepted. Any other unit address size ends
        // as bad_operand before a byte is read.
        if (address_size_ != 1 && address_size_ != 2 && address_size_ != 4 && address_size_ != 8)
            throw Stop{ExpressionEnd::bad_operand};
        return push(static_cast<std::uint32_t>(operand(address_size_)));
    case 0x06: // DW_OP_deref
    case 0x92: // DW_OP_bregx
    case 0x94: // DW_OP_deref_size
        throw Stop{ExpressionEnd::deferred};
    // DW_OP_const1u, const1s, const2u and const2s. The signed forms are sign-extended to 32 bits,
    // so a const1s byte 0xff pushes 0xFFFFFFFF.
    case 0x08:
        return push(static_cast<std::uint32_t>(operand(1)));
    case 0x09:
        return push(static_cast<std::uint32_t>(static_cast<std::int8_t>(operand(1))));
    case 0x0a:
        return push(static_cast<std::uint32_t>(operand(2)));
    case 0x0b:
        return push(static_cast<std::uint32_t>(static_cast<std::int16_t>(operand(2))));
    case 0x0c:
    case 0x0d:
        return push(static_cast<std::uint32_t>(operand(4)));
    // The 8-byte constants keep only their low 32 bits, because the stack holds 32-bit values.
    case 0x0e:
    case 0x0f:
        return push(static_cast<std::uint32_t>(operand(8)));
    // DW_OP_constu and consts are also cut to 32 bits after the LEB128 decode.
    case 0x10:
        return push(static_cast<std::uint32_t>(dwarf_read_uleb128(in_)));
    case 0x11:
        return push(static_cast<std::uint32_t>(dwarf_read_sleb128(in_)));
    case 0x12: // DW_OP_dup
        need(1);
        return push(stack()[0]);
    case 0x13:
        pop();
        return;
    case 0x14: // DW_OP_over
        need(2);
        return push(stack()[1]);
    case 0x15: { // DW_OP_pick
        const std::size_t index = static_cast<std::size_t>(operand(1));
        // pick 0 copies the top and needs one entry; pick 2 needs three.
        need(index + 1);
        return push(stack()[index]);
    }
    // DW_OP_swap exchanges the top two entries in place.
    case 0x16:
        need(2);
        std::swap(stack()[0], stack()[1]);
        return;
    case 0x17: { // DW_OP_rot
        // The result is the old second entry on top, then the old third, then the old top. Pushing
        // to the front in the order a, c, b leaves b on top.
        need(3);
        const std::uint32_t a = pop();
        const std::uint32_t b = pop();
        const std::uint32_t c = pop();
        push(a);
        push(c);
        push(b);
        return;
    }
    case 0x18: // DW_OP_xderef
        throw Stop{ExpressionEnd::no_value};
    case 0x19: { // DW_OP_abs: a top of 1 or more stays, any other is negated
        const std::uint32_t a = pop();
        // Negation is done on the unsigned value, so 0x80000000 stays 0x80000000 instead of
        // overflowing a signed int.
        return push(s32(a) >= 1 ? a : 0u - a);
    }
    case 0x1a:
        return binary([](std::uint32_t a, std::uint32_t b) { return b & a; });
    case 0x1b: // DW_OP_div: by 0 gives 0; 0x80000000 / -1 wraps to 0x80000000
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t {
            if (a == 0) return 0;
            // The -1 divisor is handled by negation, because INT32_MIN / -1 in signed arithmetic
            // would overflow.
            if (s32(a) == -1) return 0u - b;
            return static_cast<std::uint32_t>(s32(b) / s32(a));
        });
    case 0x1c:
        return binary([](std::uint32_t a, std::uint32_t b) { return b - a; });
    case 0x1d: // DW_OP_mod: by 0 gives 0, and so does any remainder by -1
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t {
            // A divisor of -1 is caught before the signed %, which could overflow for INT32_MIN,
            // and any remainder by -1 is 0 anyway.
            if (a == 0 || s32(a) == -1) return 0;
            return static_cast<std::uint32_t>(s32(b) % s32(a));
        });
    case 0x1e:
        return binary([](std::uint32_t a, std::uint32_t b) { return b * a; });
    case 0x1f:
        return push(0u - pop());
    case 0x20:
        return push(~pop());
    case 0x21:
        return binary([](std::uint32_t a, std::uint32_t b) { return b | a; });
    case 0x22:
        return binary([](std::uint32_t a, std::uint32_t b) { return b + a; });
    case 0x23: { // DW_OP_plus_uconst
        const std::uint32_t add = static_cast<std::uint32_t>(dwarf_read_uleb128(in_));
        return push(pop() + add);
    }
    case 0x24:
        // Shift counts are taken modulo 32, so a shift by 33 acts as a shift by 1, and no shift is
        // ever 32 or more bits wide.
        return binary([](std::uint32_t a, std::uint32_t b) { return b << (a % 32); });
    case 0x25:
        return binary([](std::uint32_t a, std::uint32_t b) { return b >> (a % 32); });
    case 0x26:
        return binary(
            [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>(s32(b) >> (a % 32)); });
    case 0x27:
        return binary([](std::uint32_t a, std::uint32_t b) { return b ^ a; });
    case 0x28: { // DW_OP_bra
        const std::int16_t offset = static_cast<std::int16_t>(operand(2));
        // The operand is read before the condition is popped, so a missing operand ends as
        // bad_operand even when the branch would not be taken.
        if (pop() != 0) branch(offset);
        return;
    }
    case 0x29:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return a == b; });
    case 0x2a:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return s32(a) >= s32(b); });
    case 0x2b:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return s32(a) > s32(b); });
    case 0x2c:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return s32(a) <= s32(b); });
    case 0x2d:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return s32(a) < s32(b); });
    case 0x2e:
        return binary([](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return a != b; });
    case 0x2f: // DW_OP_skip
        // DW_OP_skip jumps unconditionally with the same bounds check as DW_OP_bra.
        return branch(static_cast<std::int16_t>(operand(2)));
    case 0x90: // DW_OP_regx
        // DW_OP_regx carries the register number as a ULEB128, which is needed for registers above
        // 31.
        outcome_.register_number = static_cast<std::uint32_t>(dwarf_read_uleb128(in_));
        throw Stop{ExpressionEnd::register_name};
    case 0x91:
        // DW_OP_fbreg. The callers resolve it against the frame-base ranges instead of evaluating
        // it here.
        throw Stop{ExpressionEnd::frame_base};
    case 0x93: // DW_OP_piece
        throw Stop{ExpressionEnd::no_value};
    case 0x95:
        // DW_OP_xderef_size gets its own end so the callers can treat list entries and single
        // expressions differently.
        throw Stop{ExpressionEnd::xderef_size};
    case 0x96: // DW_OP_nop
        return;
    case 0x9f: // DW_OP_stack_value: the expression computes the object's value, not its address
        throw Stop{ExpressionEnd::deferred};
    default:
        throw Stop{ExpressionEnd::no_value};
    }
}

ExpressionOutcome Machine::run() {
    std::uint32_t operations = 0;
    try {
        // Each loop reads one opcode byte; its operands are read inside step(). An expression with
        // no bytes ends at once as end_of_bytes.
        while (!in_.at_end()) {
            // The budget bounds the work of backward branches, so an expression that loops forever
            // ends as budget_exhausted.
            if (++operations > kExpressionOperationBudget) throw Stop{ExpressionEnd::budget_exhausted};
            step(in_.u8());
        }
        outcome_.end = ExpressionEnd::end_of_bytes;
    } catch (const Stop& s) {
        outcome_.end = s.end;
    } catch (const ByteViewOverrun&) {
        outcome_.end = ExpressionEnd::bad_operand;
    }
    return outcome_;
}

// A record that says "no location here" for [low, high].
location_list_type value_record(std::uint32_t low, std::uint32_t high, std::uint32_t value) {
    // The kind is VALUE with the given value, which callers use both for constants and, with value
    // 0, for "no location".
    location_list_type r;
    r.low_address = low;
    r.high_address = high;
    r.value = value;
    r.kind = LOCATION_KIND_VALUE;
    return r;
}

std::uint32_t top_or_zero() {
    // An empty stack, e.g. after an expression made only of DW_OP_nop, yields 0.
    return loc.expression_stack.empty() ? 0 : loc.expression_stack.front();
}

bool overlaps(const location_list_type& range, std::uint32_t low, std::uint32_t high) {
    // Both ends are inclusive: [0x10,0x1f] and [0x1f,0x30] overlap at 0x1f.
    return !(range.high_address < low || range.low_address > high);
}

// A record of the frame-base relative kind for [low, high] with frame-base range r.
location_list_type frame_base_record(std::uint32_t low, std::uint32_t high,
                                     const std::vector<std::uint8_t>& bytes,
                                     const location_list_type& range) {
    location_list_type rec;
    rec.low_address = low;
    rec.high_address = high;
    rec.kind = LOCATION_KIND_FRAME_BASE;
    rec.expression = bytes;
    rec.frame_base_expression = range.frame_base_expression;
    return rec;
}

// The result table is full: nothing is written past it.
void store_result(std::size_t number, location_list_type record) {
    // Slots run from 1 to LOCATION_RESULT_TABLE_SIZE, and slot 0 is never used. Filling past the
    // end throws bad_alloc, which callers report as ELF_ERR_MEMORY.
    if (number < 1 || number > LOCATION_RESULT_TABLE_SIZE) throw std::bad_alloc();
    loc.location_results[number] = std::move(record);
}

// One result per frame-base range that overlaps [low, high], clipped to it, from record `first` on;
// the number written.
std::uint32_t store_frame_base_results(std::size_t first, std::uint32_t low, std::uint32_t high,
                                       const std::vector<std::uint8_t>& bytes) {
    std::uint32_t written = 0;
    // Only as many ranges as the table holds are looked at, even if the count says more.
    const std::uint32_t ranges =
        std::min<std::uint32_t>(loc.frame_base_range_count, LOCATION_RESULT_TABLE_SIZE);
    for (std::uint32_t i = 0; i < ranges; ++i) {
        const location_list_type& range = loc.frame_base_ranges[i];
        if (!overlaps(range, low, high)) continue;
        // Each record is clipped to both intervals. For example, range [0x100,0x1ff] against
        // [0x180,0x2ff] gives [0x180,0x1ff].
        store_result(first + written, frame_base_record(std::max(range.low_address, low),
                                                        std::min(range.high_address, high), bytes, range));
        ++written;
    }
    return written;
}

const DebugInformationEntry* find_unit_entry(std::size_t unit, std::size_t entry) {
    const auto& units = dwarf_tables().compilation_units;
    // An out-of-range unit or entry gives nullptr, and callers then leave their default result.
    if (unit >= units.size() || entry >= units[unit].entries.size()) return nullptr;
    return &units[unit].entries[entry];
}

const DebugAbbreviation* entry_abbreviation(std::size_t table, const DebugInformationEntry& e) {
    const auto& tables = dwarf_tables().abbreviation_tables;
    std::size_t index = 0;
    // An abbreviation table index past the end, or a code absent from that table, gives nullptr.
    if (table >= tables.size() || !find_abbreviation(tables[table], e.abbrev_code, index)) return nullptr;
    return &tables[table].entries[index];
}

// A stored value (least significant byte first) as a number; bytes past the eighth do not count.
std::uint64_t stored_number(const std::vector<std::uint8_t>& v) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i)
        n |= static_cast<std::uint64_t>(v[i]) << (8 * i);
    return n;
}

bool is_block_form(std::uint16_t form) {
    // Block and exprloc forms hold the expression bytes inline.
    const std::uint8_t c = DwarfFormClass(form);
    return c == DW_CLASS_BLOCK || c == DW_CLASS_EXPRESSION;
}

// The constant, reference and section-offset forms name a location list (ref_sig8 names a type).
bool is_list_form(std::uint16_t form) {
    const std::uint8_t c = DwarfFormClass(form);
    return c == DW_CLASS_CONSTANT || c == DW_CLASS_SECTION_OFFSET ||
           (c == DW_CLASS_REFERENCE && form != 0x20);
}

std::uint32_t all_ones(unsigned address_size) {
    // The value that marks an end address as "all ones" for each unit address size. Sizes 4 and 8
    // both compare against 32 bits, because list addresses are held as 32-bit values.
    switch (address_size) {
    case 1:
        return 0xFF;
    case 2:
        return 0xFFFF;
    default:
        return 0xFFFFFFFFu;
    }
}

// The result of an evaluation that did not end at DW_OP_fbreg. A list entry's register result keeps
// its bytes, and its DW_OP_xderef_size gives 0.
location_list_type outcome_record(const ExpressionOutcome& out, const std::vector<std::uint8_t>& bytes,
                                  std::uint32_t low, std::uint32_t high, bool list_entry) {
    // The record starts as value 0, so every end not listed below, such as stack_underflow or
    // bad_branch, stays "no location".
    location_list_type r = value_record(low, high, 0);
    switch (out.end) {
    case ExpressionEnd::end_of_bytes:
        r.value = top_or_zero();
        break;
    case ExpressionEnd::xderef_size:
        if (!list_entry) r.value = top_or_zero();
        break;
    case ExpressionEnd::deferred:
        // A deferred expression is kept whole so it can be evaluated later with runtime state.
        r.kind = LOCATION_KIND_EXPRESSION;
        r.expression = bytes;
        break;
    case ExpressionEnd::register_name:
        r.kind = LOCATION_KIND_REGISTER;
        r.register_number = out.register_number;
        if (list_entry) r.expression = bytes;
        break;
    default: // no location: value 0, kind 100
        break;
    }
    return r;
}

} // namespace

DwarfLocationState& dwarf_location_state() {
    // Gives direct access to the same state this file's functions read and write.
    return loc;
}

void init_dwarf_location() {
    loc = DwarfLocationState{};
    // One extra slot, because results are numbered from 1.
    loc.location_results.resize(LOCATION_RESULT_TABLE_SIZE + 1);
    loc.frame_base_ranges.resize(LOCATION_RESULT_TABLE_SIZE);
}

void shutdown_dwarf_location() {
    loc = DwarfLocationState{};
}

ExpressionOutcome run_location_expression(ByteView bytes, unsigned address_size) {
    return Machine(bytes, address_size).run();
}

void evaluate_location_expression(std::size_t unit, std::size_t entry, std::size_t attribute,
                                  std::uint32_t scope_low, std::uint32_t scope_high) {
    // This lazily sets up the tables when init_dwarf_location has not run. Otherwise writing slot
    // 1 would index an empty vector.
    if (loc.location_results.size() != LOCATION_RESULT_TABLE_SIZE + 1) init_dwarf_location();
    loc.location_result_count = 1;
    // The default answer is one "no location" record covering the whole scope. It stays in place
    // when the entry or attribute is missing.
    loc.location_results[1] = value_record(scope_low, scope_high, 0);
    const DebugInformationEntry* e = find_unit_entry(unit, entry);
    if (!e || attribute >= e->values.size()) return;
    const std::vector<std::uint8_t>& bytes = e->values[attribute];
    const ExpressionOutcome out = run_location_expression(
        ByteView(bytes.data(), bytes.size()), dwarf_tables().compilation_units[unit].address_size);
    try {
        if (out.end == ExpressionEnd::frame_base) {
            // No overlapping frame-base range leaves record 1 as "no location".
            const std::uint32_t n = store_frame_base_results(1, scope_low, scope_high, bytes);
            // The count stays at least 1, so the default record 1 still counts when no range
            // overlaps.
            loc.location_result_count = std::max<std::uint32_t>(n, 1);
        } else {
            loc.location_results[1] = outcome_record(out, bytes, scope_low, scope_high, false);
        }
    } catch (const std::bad_alloc&) {
        set_load_error_code(ELF_ERR_MEMORY);
    }
}

void evaluate_location_list_entry(std::size_t unit, std::uint32_t start, std::uint32_t end,
                                  std::uint32_t range_low, std::uint32_t range_high) {
    // The caller has already raised the count, so c is this entry's own slot. Frame-base results
    // beyond the first extend the count from here.
    const std::uint32_t c = loc.location_result_count;
    try {
        const std::vector<std::uint8_t>& image = elf_reader_state().debug_loc_image;
        const auto& units = dwarf_tables().compilation_units;
        // start and end are offsets into the .debug_loc image. A bad pair yields a "no location"
        // record instead of a read outside the image.
        if (unit >= units.size() || start > end || end > image.size()) {
            store_result(c, value_record(range_low, range_high, 0));
            return;
        }
        // The expression is copied out because the result keeps these bytes after the call.
        const std::vector<std::uint8_t> bytes(image.begin() + start, image.begin() + end);
        const ExpressionOutcome out =
            run_location_expression(ByteView(bytes.data(), bytes.size()), units[unit].address_size);
        if (out.end != ExpressionEnd::frame_base)
            return store_result(c, outcome_record(out, bytes, range_low, range_high, true));
        location_list_type r = value_record(range_low, range_high, 0);
        // With a single frame-base range the record covers the whole list range without clipping.
        if (loc.frame_base_range_count == 1) {
            r = frame_base_record(range_low, range_high, bytes, loc.frame_base_ranges[0]);
        } else if (loc.frame_base_range_count > 1) {
            const std::uint32_t n = store_frame_base_results(c, range_low, range_high, bytes);
            if (n > 0) {
                // n results fill slots c to c+n-1. For example, with c=3 and n=2 the count becomes
                // 4.
                loc.location_result_count = c + n - 1;
                return;
            }
        }
        store_result(c, std::move(r));
    } catch (const std::bad_alloc&) {
        set_load_error_code(ELF_ERR_MEMORY);
    }
}

int compare_location_low(const location_list_type& a, const location_list_type& b) {
    if (a.low_address < b.low_address) return -1;
    if (a.low_address > b.low_address) return 1;
    return 0;
}

void evaluate_location_list(std::size_t unit, std::size_t entry, std::size_t attribute,
                            std::uint32_t scope_low, std::uint32_t scope_high) {
    if (loc.location_results.size() != LOCATION_RESULT_TABLE_SIZE + 1) init_dwarf_location();
    // Results are appended from slot 1 as entries match the scope. A count still at 0 after the
    // loop falls back to a single "no location" record.
    loc.location_result_count = 0;
    const DebugInformationEntry* e = find_unit_entry(unit, entry);
    const std::vector<std::uint8_t>& image = elf_reader_state().debug_loc_image;
    if (e && attribute < e->values.size()) {
        const DebugInformationUnit& u = dwarf_tables().compilation_units[unit];
        const unsigned size = u.address_size;
        const std::uint64_t list = stored_number(e->values[attribute]);
        // Any other address size leaves no list to read.
        const bool sized = size == 1 || size == 2 || size == 4 || size == 8;
        std::uint64_t offset = list;
        // A base address selection entry (begin = the largest address) sets the base of the entries
        // after it in this list.
        const std::uint64_t largest_address = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
        bool base_selected = false;
        std::uint32_t selected_base = 0;
        try {
            // At least two bytes must remain at offset. Shorter reads past the image throw
            // ByteViewOverrun and end the list as invalid.
            while (sized && image.size() > 1 && offset < image.size() - 1) {
                // The view is rebuilt for each entry and moved to offset, which holds the position
                // after the previous entry.
                ByteView in(image.data(), image.size());
                in.seek(offset);
                const std::uint64_t first = dwarf_read_sized(in, size);
                const std::uint64_t second = dwarf_read_sized(in, size);
                std::uint32_t begin = static_cast<std::uint32_t>(first);
                std::uint32_t end = static_cast<std::uint32_t>(second);
                // The begin/end pair 0,0 ends the list.
                if (begin == 0 && end == 0) break;
                if (first == largest_address) {
                    base_selected = true;
                    selected_base = end;
                    offset = in.position();
                    continue;
                }
                // Each ordinary entry has a 2-byte expression length and then the expression,
                // which is skipped here and evaluated below from its offsets.
                const std::uint16_t length = dwarf_read_u16(in);
                const std::uint64_t expression_start = in.position();
                in.take(length);
                offset = in.position();
                std::uint32_t base = 0;
                if (base_selected) {
                    base = selected_base;
                } else if (u.low_pc == 0 && u.high_pc == 0) {
                    if (get_compiler_id() == 2 && end != 0xFFFFFFFFu)
                        base = section_start_of_address(scope_low);
                } else {
                    // An end of all ones for the address size makes the entry addresses absolute.
                    base = end == all_ones(size) ? 0 : u.low_pc;
                }
                // When get_compiler_id returns 4 and a rebased begin would lie past the unit's
                // high_pc, the addresses are taken as absolute.
                if (!base_selected && get_compiler_id() == 4 && u.low_pc != 0 && u.high_pc != 0 &&
                    u.high_pc < begin + base)
                    base = 0;
                begin += base;
                // List end addresses are exclusive and results are inclusive. For example, begin
                // 0x10, end 0x20 and base 0x1000 give [0x1010,0x101f].
                end = end - 1 + base;
                // Entries wholly outside the scope are skipped; the others are clipped to it
                // below.
                if (end < scope_low || begin > scope_high) continue;
                begin = std::max(begin, scope_low);
                end = std::min(end, scope_high);
                // A list longer than the result table is refused, not cut.
                if (loc.location_result_count >= LOCATION_RESULT_TABLE_SIZE) throw std::bad_alloc();
                // The slot is reserved before evaluation, and evaluate_location_list_entry writes
                // into it.
                ++loc.location_result_count;
                evaluate_location_list_entry(unit, static_cast<std::uint32_t>(expression_start),
                                             static_cast<std::uint32_t>(expression_start + length), begin,
                                             end);
                // A memory error from the entry stops the whole list.
                if (get_load_error_code() != 0) return;
            }
        } catch (const ByteViewOverrun&) {
            // An entry that runs past .debug_loc: the list is not valid debug information.
            set_load_error_code(ELF_ERR_DEBUG_INFO_INVALID);
            return;
        } catch (const std::bad_alloc&) {
            set_load_error_code(ELF_ERR_MEMORY);
            return;
        }
    }
    if (loc.location_result_count == 0) {
        loc.location_result_count = 1;
        loc.location_results[1] = value_record(scope_low, scope_high, 0);
        return;
    }
    auto first = loc.location_results.begin() + 1;
    auto last = first + loc.location_result_count;
    const auto lower = [](const location_list_type& a, const location_list_type& b) {
        return compare_location_low(a, b) < 0;
    };
    // A stable sort keeps entries with equal low addresses in list order. The check avoids sorting
    // lists that are already in order.
    if (!std::is_sorted(first, last, lower)) std::stable_sort(first, last, lower);
}

void collect_frame_base_ranges(std::size_t table, std::size_t unit, std::size_t entry) {
    if (loc.frame_base_ranges.size() != LOCATION_RESULT_TABLE_SIZE) init_dwarf_location();
    const auto& units = dwarf_tables().compilation_units;
    if (unit >= units.size() || entry >= units[unit].entries.size()) return;
    const auto& entries = units[unit].entries;
    // depth starts at the entry's own depth, so only entries above it are considered while walking
    // back.
    std::uint32_t depth = entries[entry].depth;
    for (std::size_t k = entry; k-- > 0;) {
        const DebugInformationEntry& e = entries[k];
        // Entries at the same depth or deeper are siblings or their children, not ancestors.
        if (e.depth >= depth) continue;
        const DebugAbbreviation* a = entry_abbreviation(table, e);
        if (!a) return;
        // 0x2e and 0x1d are DW_TAG_subprogram and DW_TAG_inlined_subroutine. Any other ancestor
        // lowers depth, so the search continues only above it.
        if (a->tag != 0x2e && a->tag != 0x1d) {
            depth = e.depth;
            continue;
        }
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::size_t frame_base = a->attribute_names.size();
        // The attribute codes are DW_AT_low_pc (0x11) and DW_AT_frame_base (0x40). Only the first
        // frame_base attribute is used.
        for (std::size_t i = 0; i < a->attribute_names.size() && i < e.values.size(); ++i) {
            if (a->attribute_names[i] == 0x11) low = static_cast<std::uint32_t>(stored_number(e.values[i]));
            if (a->attribute_names[i] == 0x40 && frame_base == a->attribute_names.size()) frame_base = i;
        }
        for (std::size_t i = 0; i < a->attribute_names.size() && i < e.values.size(); ++i) {
            if (a->attribute_names[i] != 0x12) continue;
            high = static_cast<std::uint32_t>(stored_number(e.values[i]));
            // A constant high_pc is an offset from low_pc, and the decrement makes it inclusive.
            // For example, low 0x1000 with a constant 0x40 gives [0x1000,0x103f].
            if (DwarfFormClass(a->attribute_forms[i]) == DW_CLASS_CONSTANT) high += low;
            if (high != 0) --high;
        }
        // A subprogram without a frame base ends the search and leaves the ranges as they were.
        if (frame_base >= a->attribute_names.size() || frame_base >= e.values.size()) return;
        const std::uint16_t form = a->attribute_forms[frame_base];
        if (is_block_form(form)) {
            loc.frame_base_range_count = 1;
            location_list_type range = value_record(low, high, 0);
            range.frame_base_expression = e.values[frame_base];
            loc.frame_base_ranges[0] = std::move(range);
        } else if (is_list_form(form)) {
            if (loc.expression_stack.size() > 1) loc.expression_stack.clear();
            // With the count at 0, fbreg entries inside the frame base's own list resolve as "no
            // location" instead of against older ranges.
            loc.frame_base_range_count = 0;
            evaluate_location_list(unit, k, frame_base, low, high);
            const std::uint32_t n =
                std::min<std::uint32_t>(loc.location_result_count, LOCATION_RESULT_TABLE_SIZE);
            for (std::uint32_t i = 1; i <= n; ++i) {
                const location_list_type& r = loc.location_results[i];
                location_list_type range = value_record(r.low_address, r.high_address, 0);
                // Each list result's expression becomes one frame-base range's expression; slot i
                // of the results fills range i-1.
                range.frame_base_expression = r.expression;
                loc.frame_base_ranges[i - 1] = std::move(range);
            }
            loc.frame_base_range_count = n;
        } else {
            loc.frame_base_range_count = 0;
        }
        return;
    }
}

std::string die_name_at_offset(std::uint32_t offset) {
    const DwarfTables& t = dwarf_tables();
    const std::string decimal = std::to_string(offset);
    // The decimal offset is the fallback name whenever no DW_AT_name can be found.
    if (t.compilation_units.empty()) return decimal;
    std::size_t u = 0;
    // An offset in no known unit is looked up in the first unit.
    if (!find_unit_holding(offset, u)) u = 0;
    const DebugInformationUnit& unit = t.compilation_units[u];
    std::size_t index = 0;
    if (!find_entry(unit, offset, index)) return decimal;
    std::size_t table = 0;
    if (!find_abbreviation_table(unit, table)) table = 0;
    const DebugInformationEntry& e = unit.entries[index];
    const DebugAbbreviation* a = entry_abbreviation(table, e);
    if (!a) return decimal;
    for (std::size_t i = 0; i < a->attribute_names.size() && i < e.values.size(); ++i) {
        // 0x03 is DW_AT_name. The stored bytes become the name, cut to 255 characters.
        if (a->attribute_names[i] != 0x03) continue;
        std::string name(e.values[i].begin(), e.values[i].end());
        if (name.size() > 255) name.resize(255);
        return name.empty() ? decimal : name;
    }
    return decimal;
}

std::uint32_t section_start_of_address(std::uint32_t address) {
    const ElfReaderState& st = elf_reader_state();
    if (!st.has_section_headers || st.section_headers.empty() || st.allocatable_sections.empty()) return 0;
    for (const std::uint32_t i : st.allocatable_sections) {
        if (i >= st.section_headers.size()) continue;
        const SectionHeader& s = st.section_headers[i];
        // The first allocatable section with sh_addr <= address < sh_addr + sh_size wins. The sum
        // is taken in 64 bits so a section ending at the top of the address space does not wrap.
        if (s.sh_addr <= address &&
            static_cast<std::uint64_t>(address) < static_cast<std::uint64_t>(s.sh_addr) + s.sh_size)
            return s.sh_addr;
    }
    // An address in no allocatable section gives 0.
    return 0;
}

} // namespace objfiles
