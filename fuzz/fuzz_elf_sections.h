// A well-formed big-endian ELF executable around the sections a DWARF fuzz target varies: one loadable
// segment of 4 bytes of code and the given sections, so that every run reaches the DWARF readers
// instead of stopping at the ELF headers.
#pragma once

#include "tests/support/elf_image.h"

#include <string>
#include <utility>
#include <vector>

namespace fuzzelf {

using Bytes = testsupport::Bytes;

inline Bytes elf_with_sections(const std::vector<std::pair<std::string, Bytes>>& sections) {
    testsupport::ElfLayout layout;
    layout.segments = {{1, 0x4000, 0x4000, Bytes{0xCF, 0x3F, 0x00, 0x20}}};
    for (const auto& [name, bytes] : sections)
        layout.sections.push_back({name, 1, 0, 0, bytes});
    return testsupport::build_elf(layout);
}

} // namespace fuzzelf
