// libFuzzer target: the DWARF tables that the ELF open reads. The input is split into the bytes of
// .debug_abbrev, .debug_str and .debug_info, which go into a well-formed ELF file, so that every
// run reaches the DWARF readers instead of stopping at the ELF headers.
//
// Input: abbreviation length (1 byte), string length (1 byte), abbreviations, strings, info.
#include "fuzz_load.h"

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void be16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// Header, one program header, 4 bytes of code, the three sections, .shstrtab, section headers.
Bytes wrap(const Bytes& abbrev, const Bytes& str, const Bytes& info) {
    const char names[] = "\0.debug_abbrev\0.debug_str\0.debug_info\0.shstrtab";
    const Bytes shstr(names, names + sizeof names);
    const std::uint32_t code_off = 52 + 32;
    const std::uint32_t abbrev_off = code_off + 4;
    const std::uint32_t str_off = abbrev_off + static_cast<std::uint32_t>(abbrev.size());
    const std::uint32_t info_off = str_off + static_cast<std::uint32_t>(str.size());
    const std::uint32_t shstr_off = info_off + static_cast<std::uint32_t>(info.size());
    const std::uint32_t shoff = shstr_off + static_cast<std::uint32_t>(shstr.size());
    Bytes f = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    be16(f, 2);
    be16(f, 0x35);
    be32(f, 1);
    be32(f, 0x4000);
    be32(f, 52);
    be32(f, shoff);
    be32(f, 0);
    be16(f, 52);
    be16(f, 32);
    be16(f, 1);
    be16(f, 40);
    be16(f, 5);
    be16(f, 4);
    for (std::uint32_t v : {1u, code_off, 0x4000u, 0x4000u, 4u, 4u, 5u, 1u})
        be32(f, v);
    f.insert(f.end(), {0xCF, 0x3F, 0x00, 0x20});
    f.insert(f.end(), abbrev.begin(), abbrev.end());
    f.insert(f.end(), str.begin(), str.end());
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), shstr.begin(), shstr.end());
    auto sh = [&](std::uint32_t name, std::uint32_t type, std::uint32_t off, std::size_t size) {
        for (std::uint32_t v : {name, type, 0u, 0u, off, static_cast<std::uint32_t>(size), 0u, 0u, 1u, 0u})
            be32(f, v);
    };
    sh(0, 0, 0, 0);
    sh(1, 1, abbrev_off, abbrev.size());
    sh(15, 1, str_off, str.size());
    sh(26, 1, info_off, info.size());
    sh(38, 3, shstr_off, shstr.size());
    return f;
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
