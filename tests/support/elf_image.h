// A writer of small big-endian ELF files (68HC12) for the cases no toolchain produces: the object-file
// reader tests and the programming runs on the simulated pod share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Big-endian number writers.
inline void be16(Bytes& b, std::uint32_t v) {
    // Writes the high byte first; bits above the low 16 of `v` are dropped.
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
inline void be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void be64(Bytes& b, std::uint64_t v) {
    for (int i = 7; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void cstr(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// One program header and the bytes it covers; `type` 1 is a loadable segment.
struct ElfSegment {
    std::uint32_t type = 1;
    std::uint64_t vaddr = 0;
    std::uint64_t paddr = 0;
    Bytes bytes;
    std::int64_t memsz = -1;  // -1: the file size
    std::int64_t filesz = -1; // -1: the byte count (a larger value points past the file)
};

struct ElfSection {
    std::string name;
    std::uint32_t type = 1; // PROGBITS
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    Bytes bytes;
    std::int64_t size = -1; // -1: the byte count
};

// Without a section table the section bytes and .shstrtab are still written into the body, but the
// header gives a section-table offset, count and string-table index of 0.
struct ElfLayout {
    bool is64 = false;
    std::uint8_t encoding = 2; // big-endian
    std::uint16_t type = 2;    // executable
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    bool section_table = true;
};

// Header, program headers, segment bytes, section bytes, .shstrtab, section headers.
inline Bytes build_elf(const ElfLayout& layout) {
    // Header, program-header and section-header sizes are 52/32/40 for ELF32 and 64/56/64 for
    // ELF64.
    const bool w = layout.is64;
    const std::uint32_t ehsize = w ? 64 : 52;
    const std::uint32_t phentsize = w ? 56 : 32;
    const std::uint32_t shentsize = w ? 64 : 40;
    Bytes body;
    // Segment bytes start right after the program headers: two segments in ELF32 put the first at
    // 52 + 2*32 = 116.
    std::uint64_t cursor = ehsize + phentsize * layout.segments.size();
    std::vector<std::uint64_t> seg_off, sec_off;
    for (const auto& s : layout.segments) {
        seg_off.push_back(cursor);
        body.insert(body.end(), s.bytes.begin(), s.bytes.end());
        cursor += s.bytes.size();
    }
    // The string table opens with a zero byte, so name offset 0 is the empty name of the null
    // section header.
    Bytes shstr{0};
    std::vector<std::uint32_t> name_off;
    for (const auto& s : layout.sections) {
        sec_off.push_back(cursor);
        body.insert(body.end(), s.bytes.begin(), s.bytes.end());
        cursor += s.bytes.size();
        name_off.push_back(static_cast<std::uint32_t>(shstr.size()));
        cstr(shstr, s.name);
    }
    const std::uint32_t shstr_name = static_cast<std::uint32_t>(shstr.size());
    cstr(shstr, ".shstrtab");
    const std::uint64_t shstr_off = cursor;
    body.insert(body.end(), shstr.begin(), shstr.end());
    cursor += shstr.size();
    const std::uint64_t shoff = cursor;
    // Each layout section, plus the null header and .shstrtab.
    const std::uint16_t shnum =
        layout.section_table ? static_cast<std::uint16_t>(layout.sections.size() + 2) : 0;

    // Identification bytes: class 2 (64-bit) or 1 (32-bit), the layout's encoding, version 1, then
    // zero padding to 16 bytes.
    Bytes f = {0x7F, 'E', 'L', 'F', std::uint8_t(w ? 2 : 1), layout.encoding, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto addr = [&](Bytes& b, std::uint64_t v) { w ? be64(b, v) : be32(b, static_cast<std::uint32_t>(v)); };
    be16(f, layout.type);
    be16(f, 0x35); // 68HC12
    be32(f, 1);
    addr(f, 0x4000);
    // Program headers follow the header directly, which the offsets in `cursor` rely on.
    addr(f, ehsize);
    addr(f, layout.section_table ? shoff : 0);
    be32(f, 0);
    be16(f, ehsize);
    be16(f, phentsize);
    be16(f, static_cast<std::uint16_t>(layout.segments.size()));
    be16(f, shentsize);
    be16(f, shnum);
    // .shstrtab's header is the last one written, at index shnum - 1.
    be16(f, layout.section_table ? static_cast<std::uint16_t>(shnum - 1) : 0);
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        const auto& s = layout.segments[i];
        const std::uint64_t filesz = s.filesz < 0 ? s.bytes.size() : static_cast<std::uint64_t>(s.filesz);
        const std::uint64_t memsz = s.memsz < 0 ? filesz : static_cast<std::uint64_t>(s.memsz);
        be32(f, s.type);
        // ELF64 puts p_flags right after p_type; ELF32 puts it after p_memsz. The value 5 is read
        // plus execute.
        if (w) be32(f, 5);
        addr(f, seg_off[i]);
        addr(f, s.vaddr);
        addr(f, s.paddr);
        addr(f, filesz);
        addr(f, memsz);
        if (!w) be32(f, 5);
        // Alignment 1, so no padding is expected between segments.
        addr(f, 1);
    }
    // The body is appended as laid out, so every offset stored in seg_off, sec_off and shstr_off
    // points into it.
    f.insert(f.end(), body.begin(), body.end());
    if (layout.section_table) {
        auto sh = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t a,
                      std::uint64_t off, std::uint64_t size) {
            be32(f, name);
            be32(f, type);
            // sh_flags is address-width, so it takes 8 bytes in ELF64.
            addr(f, flags);
            addr(f, a);
            addr(f, off);
            addr(f, size);
            // sh_link and sh_info are 0, then sh_addralign 1 and sh_entsize 0.
            be32(f, 0);
            be32(f, 0);
            addr(f, 1);
            addr(f, 0);
        };
        // Section header 0 is the all-zero null entry.
        for (std::uint32_t i = 0; i < shentsize; ++i)
            f.push_back(0);
        for (std::size_t i = 0; i < layout.sections.size(); ++i) {
            const auto& s = layout.sections[i];
            // A set `size` can claim more than the bytes written, pointing past the file.
            sh(name_off[i], s.type, s.flags, s.addr, sec_off[i],
               s.size < 0 ? s.bytes.size() : static_cast<std::uint64_t>(s.size));
        }
        // Type 3 marks the string table.
        sh(shstr_name, 3, 0, 0, shstr_off, shstr.size());
    }
    return f;
}

} // namespace testsupport
