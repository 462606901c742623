// Readable texts of the debug records' type codes and symbol attribute codes (loader trace and dumps).
#pragma once

#include <cstdint>
#include <string>

namespace objfiles {

std::string debug_type_name(std::uint16_t code);
// The numbering follows the loaded format kind of the current context: ELF/DWARF and ImageCraft
// have their own, every other format the IEEE-695 attribute numbers.
std::string debug_attribute_name(std::uint16_t code);

} // namespace objfiles
