// libFuzzer target: the DWARF tables that the ELF open reads. The input is split into the bytes of
// .debug_abbrev, .debug_str and .debug_info, which go into a well-formed ELF file, so that every
// run reaches the DWARF readers instead of stopping at the ELF headers.
//
// Input: abbreviation length (1 byte), string length (1 byte), abbreviations, strings, info.
#include "fuzz_elf_sections.h"
#include "fuzz_load.h"

namespace {

using Bytes = fuzzelf::Bytes;

Bytes wrap(const Bytes& abbrev, const Bytes& str, const Bytes& info) {
    return fuzzelf::elf_with_sections(
        {{".debug_abbrev", abbrev}, {".debug_str", str}, {".debug_info", info}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t abbrev_len = data[0];
    std::size_t str_len = data[1];
    data += 2;
    size -= 2;
    if (abbrev_len > size) abbrev_len = size;
    if (str_len > size - abbrev_len) str_len = size - abbrev_len;
    const Bytes abbrev(data, data + abbrev_len);
    const Bytes str(data + abbrev_len, data + abbrev_len + str_len);
    const Bytes info(data + abbrev_len + str_len, data + size);
    const Bytes file = wrap(abbrev, str, info);
    return fuzzload::run(objfiles::READER_ELF, ".elf", file.data(), file.size());
}
