// DWARF type entries: the second walk of the debug load turns each base, pointer, typedef, const,
// volatile, structure, union, enumeration, array and subroutine type entry into one type record
// numbered entry offset + 1000. What cannot be represented is stored untyped, so every type number
// a symbol or another type refers to exists.
//
// The element-size and dimension walks of arrays follow type references from entry to entry; a cycle
// of references ends as an untyped record, and a walk longer than kTypeChainLimit steps too.
#pragma once

#include "objfiles/readers/dwarf/dwarf_walker.h"

#include <cstdint>

namespace objfiles {

inline constexpr std::size_t kTypeChainLimit = 256;

// The ten tags the second walk converts.
bool is_type_tag(std::uint16_t tag);

// One type entry; a tag outside the ten makes nothing.
void convert_type_entry(const DieRef& die);

} // namespace objfiles
