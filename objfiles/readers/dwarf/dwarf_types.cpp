// DWARF type entries: one type record per type entry, in the second walk of the debug load.
#include "objfiles/readers/dwarf/dwarf_types.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/readers/elf_reader.h"
#include "shell/status.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace objfiles {

namespace {

// Type codes written alongside the DEBUG_TYPE_ constants; base_type also writes bare numeric codes
// chosen by size, and CODE_UNKNOWN marks a pointer whose size or target is unusable.
enum : std::uint32_t {
    CODE_SIGNED_CHAR = 2,
    CODE_UNSIGNED_CHAR = 3,
    CODE_INSTRUCTION_ADDRESS = 15,
    CODE_UNKNOWN = 32,
    CODE_BOOLEAN = 150,
};

// Longest name kept from a DW_AT_name or enumerator name; longer names are cut to this many
// characters.
constexpr std::size_t kShortString = 255;

// The lists one entry hands to the type store.
struct TypeRecord {
    std::string name;
    // Stays DEBUG_TYPE_UNTYPED unless a converter recognizes the entry, so a record stored early
    // is untyped.
    std::uint32_t code = DEBUG_TYPE_UNTYPED;
    // Type number of the target, biased by 1000 like the number store gives every entry; 0 when
    // there is none.
    std::uint32_t referenced = 0;
    std::vector<std::uint32_t> values; // enumeration values
    // Enumerator names, member names, or for an array one name per dimension: empty for a constant
    // bound, the bound entry's name for a variable one.
    std::vector<std::string> names;
    std::uint32_t element_type = 0;
    std::uint32_t size = 0;
    // For an array, the total byte size: DW_AT_byte_size when given, otherwise the product of the
    // constant bounds and the element size, and 0 once any bound is variable.
    std::uint32_t array_word = 0;
    std::vector<std::uint32_t> member_types; // member type numbers or dimension bounds
    // One per array dimension, true when that bound comes from another entry rather than a
    // constant.
    std::vector<bool> flags;
    std::uint32_t result_type = 0;
    // For a structure, the location expression bytes of each member, in member order.
    std::vector<std::vector<std::uint32_t>> member_data;
};

// The type number is entry_offset + 1000; references elsewhere add the same 1000 to a target's
// .debug_info offset so the two meet. E.g. an entry at offset 44 becomes type 1044.
void store(const DieRef& die, const TypeRecord& r) {
    PUT_DEBUG_TYPE(r.name, die.die().entry_offset + 1000, r.code, 0, nullptr, r.referenced, r.values, r.names,
                   r.element_type, r.size, r.array_word, r.member_types, r.flags, r.result_type,
                   r.member_data);
}

// Empty when DW_AT_name is absent or cannot be read as short text.
std::string plain_name(const DieRef& die) {
    std::string name;
    get_attribute_short_text(die.table, die.abbreviation, die.unit, die.entry, DW_AT_name, kShortString,
                             name);
    return name;
}

// 0 when the entry has no DW_AT_type; every caller treats 0 as no referenced type.
std::uint32_t reference_of(const DieRef& die) {
    std::uint32_t reference = 0;
    get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_type, 0, reference);
    return reference;
}

// The direct children of an entry: the entries at one level deeper up to the end of its subtree.
template <typename Visit> void for_each_child(const DieRef& die, Visit visit) {
    const DebugInformationUnit& u = die.cu();
    // The subtree's entries lie between this entry and subtree_end; only those exactly one level
    // deeper are direct children, so grandchildren are skipped.
    const std::size_t end = subtree_end(u, die.abbrev(), die.entry);
    const std::uint32_t depth = die.die().depth + 1;
    for (std::size_t e = die.entry + 1; e < end; ++e) {
        if (u.entries[e].depth != depth) continue;
        DieRef child;
        // An entry that cannot be resolved is skipped rather than ending the walk.
        if (!resolve_die(die.table, die.unit, e, child)) continue;
        // visit returns false to stop early, which the structure and array readers do on their
        // first invalid child.
        if (!visit(child)) return;
    }
}

bool has_children(const DieRef& die) {
    return die.abbrev().has_children == 1;
}

void base_type(const DieRef& die) {
    TypeRecord r;
    r.name = plain_name(die);
    std::uint32_t size = 0;
    raw_attribute_u32(die, DW_AT_byte_size, size);
    const std::size_t at = find_attribute(die, DW_AT_encoding);
    // Without DW_AT_encoding the entry gets no record at all.
    if (at == kNoAttribute) return;
    const auto& bytes = attribute_bytes(die, at);
    // An empty value reads as encoding 0, which falls into the untyped default.
    const std::uint8_t encoding = bytes.empty() ? 0 : bytes[0];
    switch (encoding) {
    case 1:
        r.code = CODE_INSTRUCTION_ADDRESS;
        // The size comes from the unit's address size, not from DW_AT_byte_size.
        r.size = die.cu().address_size;
        break;
    case 2:
        r.code = CODE_BOOLEAN;
        r.size = 1;
        break;
    case 4:
        // The code grows with size: 4 bytes give 10, 8 give 11, 10 give 12, 16 give 13. A missing
        // DW_AT_byte_size leaves size 0, giving code 10 with size 0.
        r.code = size <= 4 ? 10 : size <= 8 ? 11 : size <= 12 ? 12 : 13;
        r.size = size;
        break;
    case 5:
        // By size: 1 byte gives 2, 2 gives 4, 3 or 4 give 6, larger gives 8; encoding 7 below uses
        // the codes one higher at each size.
        r.code = size < 2 ? 2 : size == 2 ? 4 : size <= 4 ? 6 : 8;
        r.size = size;
        break;
    case 7:
        r.code = size < 2 ? 3 : size == 2 ? 5 : size <= 4 ? 7 : 9;
        r.size = size;
        break;
    case 6:
        r.code = CODE_SIGNED_CHAR;
        r.size = 1;
        break;
    case 8:
        r.code = CODE_UNSIGNED_CHAR;
        r.size = 1;
        break;
    default: // complex float and unknown encodings
        r.code = DEBUG_TYPE_UNTYPED;
        r.size = 0;
        break;
    }
    store(die, r);
}

void qualifier_or_typedef(const DieRef& die, bool is_typedef) {
    TypeRecord r;
    // Only a typedef carries a name; a const or volatile record is nameless.
    if (is_typedef) r.name = name_or_offset(die);
    const std::uint32_t reference = reference_of(die);
    // With no DW_AT_type the record stays untyped with no target.
    if (reference != 0) {
        r.code = is_typedef ? DEBUG_TYPE_NAME_DEFINITION : DEBUG_TYPE_QUALIFIER;
        r.referenced = reference + 1000;
    }
    store(die, r);
}

// DW_AT_byte_size in a constant form; false when absent, in another form, or 0.
bool constant_size(const DieRef& die, std::uint32_t& size) {
    size = 0;
    const std::size_t at = find_attribute(die, DW_AT_byte_size);
    if (at == kNoAttribute || !is_constant_form(attribute_form(die, at))) return false;
    size = value_u32(attribute_bytes(die, at));
    return size != 0;
}

void pointer_type(const DieRef& die) {
    TypeRecord r;
    r.name = plain_name(die);
    const std::uint32_t reference = reference_of(die);
    bool valid = reference != 0;
    // Default size when DW_AT_byte_size is absent.
    std::uint32_t size = die.cu().address_size;
    // A DW_AT_byte_size that is present but not a nonzero constant marks the pointer invalid and
    // leaves size 0, since constant_size clears it.
    if (find_attribute(die, DW_AT_byte_size) != kNoAttribute && !constant_size(die, size)) valid = false;
    r.size = size;
    // A pointer of a special address class is not represented.
    if (set_in_any_form(die, DW_AT_address_class)) {
        r.code = DEBUG_TYPE_UNTYPED;
    } else if (!valid) {
        r.code = CODE_UNKNOWN;
    } else if (size == get_large_pointer_size()) {
        r.code = DEBUG_TYPE_LARGE_POINTER;
        r.referenced = reference + 1000;
    } else if (size == get_small_pointer_size()) {
        r.code = DEBUG_TYPE_SMALL_POINTER;
        r.referenced = reference + 1000;
    } else {
        r.code = CODE_UNKNOWN;
    }
    store(die, r);
}

void subroutine_type(const DieRef& die) {
    TypeRecord r;
    r.name = name_or_offset(die);
    // With DW_AT_address_class the record keeps only its name and stays untyped.
    if (!set_in_any_form(die, DW_AT_address_class)) {
        const std::uint32_t reference = reference_of(die);
        // A procedure with no DW_AT_type has result type 0.
        r.result_type = reference > 0 ? reference + 1000 : 0;
        r.code = DEBUG_TYPE_PROCEDURE;
        r.size = die.cu().address_size;
    }
    store(die, r);
}

void enumeration_type(const DieRef& die) {
    TypeRecord r;
    r.name = name_or_offset(die);
    raw_attribute_u32(die, DW_AT_byte_size, r.size);
    // An absent or zero DW_AT_byte_size defaults to 4 bytes.
    if (r.size == 0) r.size = 4;
    // An enumeration without children is still stored, untyped, keeping its name and size.
    if (!has_children(die)) {
        shell::writeln_status("Error - Enumeration type specifies no enumerators.");
        shell::writeln_status("Ignoring type and continuing to load");
        r.code = DEBUG_TYPE_UNTYPED;
        store(die, r);
        return;
    }
    for_each_child(die, [&](const DieRef& child) {
        // Children with another tag are skipped, not rejected.
        if (child.abbrev().tag != DW_TAG_enumerator) return true;
        const std::size_t name_at = find_attribute(child, DW_AT_name);
        // Only a name in a string-class form is taken; names and values are gathered separately,
        // so the two lists can differ in length.
        if (name_at != kNoAttribute && DwarfFormClass(attribute_form(child, name_at)) == DW_CLASS_STRING) {
            const auto& bytes = attribute_bytes(child, name_at);
            r.names.emplace_back(bytes.begin(),
                                 bytes.begin() + static_cast<long>(std::min(bytes.size(), kShortString)));
        }
        const auto& names = child.abbrev().attribute_names;
        for (std::size_t a = 0; a < names.size(); ++a)
            if (names[a] == DW_AT_const_value) r.values.push_back(value_u32(attribute_bytes(child, a)));
        return true;
    });
    r.code = DEBUG_TYPE_ENUMERATION;
    store(die, r);
}

void structure_or_union(const DieRef& die, bool structure) {
    TypeRecord r;
    r.name = name_or_offset(die);
    // A nonzero constant DW_AT_byte_size and children are required before any member is read.
    bool valid = constant_size(die, r.size) && has_children(die);
    std::size_t members = 0;
    if (valid) {
        for_each_child(die, [&](const DieRef& child) {
            if (child.abbrev().tag != DW_TAG_member) return true;
            ++members;
            std::string name;
            // An empty name is not added, so the name count falls short of the member count below
            // and the type is rejected.
            if (get_attribute_short_text(child.table, child.abbreviation, child.unit, child.entry, DW_AT_name,
                                         kShortString, name) &&
                !name.empty())
                r.names.push_back(name);
            const std::uint32_t reference = reference_of(child);
            if (reference != 0) r.member_types.push_back(reference + 1000);
            if (structure) {
                const auto& names = child.abbrev().attribute_names;
                for (std::size_t a = 0; a < names.size(); ++a) {
                    if (names[a] != DW_AT_data_member_location) continue;
                    // A location in a non-block form rejects the whole structure.
                    if (!is_block_form(attribute_form(child, a))) {
                        valid = false;
                        return false;
                    }
                    const auto& bytes = attribute_bytes(child, a);
                    r.member_data.emplace_back(bytes.begin(), bytes.end());
                }
            }
            // Checked after each member: every member so far must have added one name, one type
            // and, for a structure, one non-empty location. E.g. a second member without
            // DW_AT_type leaves 1 type for 2 members and stops the walk.
            if (r.member_types.empty() || r.names.size() != members || r.member_types.size() != members ||
                (structure && (r.member_data.size() != members || r.member_data.back().empty()))) {
                valid = false;
                return false;
            }
            return true;
        });
    }
    // A union with no members stays valid with empty lists; only a structure needs at least one.
    if (structure && members == 0) valid = false;
    if (valid) {
        r.code = structure ? DEBUG_TYPE_STRUCTURE : DEBUG_TYPE_UNION;
    } else {
        // An invalid type is written as an untyped record carrying only its name.
        r = TypeRecord{};
        r.name = name_or_offset(die);
    }
    store(die, r);
}

// Follows a chain of type references; every entry is visited at most once, and the chain at most
// kTypeChainLimit steps. False on a cycle, a chain too long, or a reference that names no entry
// (which also ends the load).
class ChainWalk {
public:
    bool step(std::uint32_t reference, DieRef& out) {
        // The step is counted before the check, so at most kTypeChainLimit references resolve; a
        // repeated reference ends the walk without failing the load.
        if (++steps_ > kTypeChainLimit || !seen_.insert(reference).second) return false;
        if (!resolve_die_at_offset(reference, out)) {
            fail_reference();
            return false;
        }
        return true;
    }

private:
    std::size_t steps_ = 0;
    std::unordered_set<std::uint32_t> seen_;
};

// Element size through the reference chain; false when the array is invalid.
bool element_size(std::uint32_t reference, std::uint32_t& size) {
    ChainWalk walk;
    size = 0;
    // Reaching reference 0 anywhere in the chain, e.g. a typedef of nothing, ends the loop and
    // reports the array invalid.
    while (reference != 0) {
        DieRef target;
        if (!walk.step(reference, target)) return false;
        switch (target.abbrev().tag) {
        case DW_TAG_base_type:
            // A base type without DW_AT_byte_size gives size 0 but still counts as valid.
            raw_attribute_u32(target, DW_AT_byte_size, size);
            return true;
        case DW_TAG_structure_type:
        case DW_TAG_union_type:
            return constant_size(target, size);
        case DW_TAG_enumeration_type:
            raw_attribute_u32(target, DW_AT_byte_size, size);
            if (size == 0) size = 4;
            return true;
        case DW_TAG_pointer_type:
            if (find_attribute(target, DW_AT_byte_size) == kNoAttribute) {
                size = target.cu().address_size;
                return true;
            }
            return constant_size(target, size);
        case DW_TAG_array_type:
        case DW_TAG_typedef:
        case DW_TAG_const_type:
        case DW_TAG_volatile_type:
            // Arrays, typedefs and qualifiers pass through to their own DW_AT_type, so a nested
            // array yields the size of its innermost element.
            reference = reference_of(target);
            break;
        default:
            size = 0;
            return false;
        }
    }
    return false;
}

void array_type(const DieRef& die) {
    TypeRecord r;
    r.name = name_or_offset(die);
    std::uint32_t given = 0;
    raw_attribute_u32(die, DW_AT_byte_size, given);
    // A given DW_AT_byte_size is the total outright; otherwise the total starts at 1 and takes
    // each constant bound as a factor.
    std::uint32_t total = given != 0 ? given : 1;
    bool variable = false;
    std::uint32_t element = 0;
    bool valid = element_size(reference_of(die), element);
    // A reference that named no entry has already ended the load, so nothing is stored.
    if (dwarf_walker_state().reference_failed) return;

    std::uint32_t reference = 0;
    DieRef array = die;
    ChainWalk walk;
    // Each pass reads the bounds of one array entry, then follows DW_AT_type into a nested array,
    // so bounds split over nested array entries end up in one list.
    while (valid) {
        if (!has_children(array)) {
            valid = false;
            break;
        }
        const std::size_t before = r.member_types.size();
        for_each_child(array, [&](const DieRef& child) {
            if (child.abbrev().tag != DW_TAG_subrange_type) return true;
            const auto& names = child.abbrev().attribute_names;
            for (std::size_t a = 0; a < names.size(); ++a) {
                if (names[a] != DW_AT_upper_bound && names[a] != DW_AT_count) continue;
                const bool upper = names[a] == DW_AT_upper_bound;
                const std::uint16_t form = attribute_form(child, a);
                const std::uint32_t raw = value_u32(attribute_bytes(child, a));
                if (is_constant_form(form)) {
                    // An upper bound counts from 0, so upper bound 9 gives 10 elements;
                    // DW_AT_count is taken as is.
                    const std::uint32_t bound = upper ? raw + 1 : raw;
                    r.member_types.push_back(bound);
                    r.flags.push_back(false);
                    r.names.emplace_back();
                    if (!variable && given == 0) total *= bound;
                } else if (form >= 0x10 && form <= 0x15) {
                    std::uint64_t target = value_u32(attribute_bytes(child, a));
                    if (form != 0x10)
                        target += child.cu().unit_offset;
                    else if (get_compiler_id() == 1)
                        target -= elf_reader_state().debug_info_offset;
                    DieRef bound_entry;
                    if (!resolve_die_at_offset(target, bound_entry)) {
                        fail_reference();
                        valid = false;
                        return false;
                    }
                    // A variable bound stores 1 for an upper bound or 0 for a count, flagged, with
                    // the bound entry's name, and the total becomes 0.
                    r.member_types.push_back(upper ? 1 : 0);
                    r.flags.push_back(true);
                    r.names.push_back(name_or_offset(bound_entry));
                    variable = true;
                    total = 0;
                } else {
                    valid = false;
                    return false;
                }
            }
            return true;
        });
        if (!valid) break;
        // Every array entry in the chain must contribute at least one bound.
        if (r.member_types.size() == before) {
            valid = false;
            break;
        }
        reference = reference_of(array);
        if (reference == 0) {
            valid = false;
            break;
        }
        DieRef next;
        if (!walk.step(reference, next)) {
            valid = false;
            break;
        }
        // The first non-array target ends the walk; reference then names the element type.
        if (next.abbrev().tag != DW_TAG_array_type) break;
        array = next;
    }
    if (dwarf_walker_state().reference_failed) return;
    if (!valid) {
        TypeRecord untyped;
        untyped.name = r.name;
        store(die, untyped);
        return;
    }
    // E.g. bounds 10 and 3 with a 4-byte element and no DW_AT_byte_size give 1 * 10 * 3 * 4 = 120.
    if (!variable && given == 0) total *= element;
    r.code = DEBUG_TYPE_ARRAY;
    r.element_type = reference + 1000;
    r.size = element;
    r.array_word = total;
    store(die, r);
}

} // namespace

// Accepts exactly the ten tags convert_type_entry dispatches on.
bool is_type_tag(std::uint16_t tag) {
    switch (tag) {
    case DW_TAG_array_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_pointer_type:
    case DW_TAG_structure_type:
    case DW_TAG_subroutine_type:
    case DW_TAG_typedef:
    case DW_TAG_union_type:
    case DW_TAG_base_type:
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
        return true;
    default:
        return false;
    }
}

// Other tags store nothing. Only std::bad_alloc is caught here, so any other exception leaves this
// function.
void convert_type_entry(const DieRef& die) {
    try {
        switch (die.abbrev().tag) {
        case DW_TAG_base_type:
            base_type(die);
            break;
        case DW_TAG_const_type:
        case DW_TAG_volatile_type:
            qualifier_or_typedef(die, false);
            break;
        case DW_TAG_typedef:
            qualifier_or_typedef(die, true);
            break;
        case DW_TAG_pointer_type:
            pointer_type(die);
            break;
        case DW_TAG_subroutine_type:
            subroutine_type(die);
            break;
        case DW_TAG_enumeration_type:
            enumeration_type(die);
            break;
        case DW_TAG_structure_type:
            structure_or_union(die, true);
            break;
        case DW_TAG_union_type:
            structure_or_union(die, false);
            break;
        case DW_TAG_array_type:
            array_type(die);
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        // The entry gets no record; the walk goes on and the code is reported at the end.
        set_load_error_code(ELF_ERR_MEMORY);
    }
}

} // namespace objfiles
