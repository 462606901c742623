// Valid object files of every format with one character inserted, replaced or deleted at places drawn from
// a fixed set of seeds, of every class (blanks, invisible format characters, control characters, hexadecimal
// digits, other characters and bytes). Each is loaded in process by the object-file loader, and the text
// formats are walked with sorting off too. A load that ends well never lacks an address of a record after
// the file's first record (the first may turn into a text line, or take the file from its reader), and where
// the change was a blank put in it gives exactly the intact file's bytes.
#include "engine_fixture.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "engine/record_source.h"
#include "objfiles/load_dispatcher.h"
#include "tests/support/elf_image.h"
#include "tests/support/object_records.h"
#include "tests/support/script_blanks.h"

namespace enginetest {
namespace {

using Image = std::map<std::uint32_t, std::uint8_t>;
using testsupport::Bytes;

struct Block {
    std::uint32_t address;
    Bytes bytes;
};

// A fixed generator (xorshift), so that the places and characters are the same on every machine.
struct Draw {
    std::uint32_t x;
    explicit Draw(std::uint32_t seed) : x(seed * 2654435761u + 1u) {}
    std::uint32_t below(std::uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    }
};

std::string hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// S1, S2 and S3 lines as srec_cat writes them (each address in the fewest bytes it fits), a header, the
// count record and the end record.
std::string srecord_file(const std::vector<Block>& blocks) {
    auto line = [](char type, std::uint32_t address, const Bytes& data) {
        const unsigned abytes = type == '3' || type == '7' ? 4 : type == '2' || type == '8' ? 3 : 2;
        const unsigned count = abytes + static_cast<unsigned>(data.size()) + 1;
        unsigned sum = count;
        std::string s = std::string("S") + type + hex2(count);
        for (int i = static_cast<int>(abytes) - 1; i >= 0; --i) {
            s += hex2(address >> (8 * i));
            sum += (address >> (8 * i)) & 0xFF;
        }
        for (std::uint8_t b : data) {
            s += hex2(b);
            sum += b;
        }
        return s + hex2(~sum) + "\r\n";
    };
    std::string text = line('0', 0, {'m', 'u', 't'});
    for (const Block& b : blocks)
        text += line(b.address > 0xFFFFFF ? '3' : b.address > 0xFFFF ? '2' : '1', b.address, b.bytes);
    text += line('5', static_cast<std::uint32_t>(blocks.size()), {});
    return text + line('9', 0, {});
}

std::string intel_hex_file(const std::vector<Block>& blocks) {
    auto line = [](unsigned type, unsigned offset, const Bytes& data) {
        unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
        std::string s =
            ":" + hex2(static_cast<unsigned>(data.size())) + hex2(offset >> 8) + hex2(offset) + hex2(type);
        for (std::uint8_t b : data) {
            s += hex2(b);
            sum += b;
        }
        return s + hex2(0x100 - (sum & 0xFF)) + "\n";
    };
    std::string text;
    std::uint32_t base = 0xFFFFFFFF;
    for (const Block& b : blocks) {
        if ((b.address & 0xFFFF0000u) != base) {
            base = b.address & 0xFFFF0000u;
            text +=
                line(4, 0, {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)});
        }
        text += line(0, b.address & 0xFFFF, b.bytes);
    }
    return text + line(1, 0, {});
}

std::string elf_file(const std::vector<Block>& blocks) {
    testsupport::ElfLayout layout;
    for (const Block& b : blocks)
        layout.segments.push_back({1, b.address, b.address, b.bytes});
    const Bytes bytes = testsupport::build_elf(layout);
    return std::string(bytes.begin(), bytes.end());
}

struct Change {
    std::string name;  // class and kind, for the trace
    std::size_t at;    // byte of the intact file
    std::size_t erase; // bytes taken out there
    std::string put;   // bytes put in there
    bool blank_put;    // a blank (or an invisible format character) put in, nothing taken out
};

// The characters of each class a change puts in.
std::vector<std::pair<std::string, std::vector<std::string>>> character_classes() {
    std::vector<std::pair<std::string, std::vector<std::string>>> classes(5);
    classes[0].first = "blank";
    for (const auto& b : testsupport::script_blanks())
        classes[0].second.push_back(b.bytes);
    classes[1].first = "format character";
    for (const auto& b : testsupport::format_blanks())
        classes[1].second.push_back(b.bytes);
    classes[2].first = "control character";
    for (const auto& c : testsupport::control_characters())
        classes[2].second.push_back(c.bytes);
    classes[3].first = "hexadecimal digit";
    for (const char* d : {"0", "1", "2", "3", "5", "7", "9", "A", "C", "F", "b", "e"})
        classes[3].second.push_back(d);
    classes[4].first = "other";
    for (const char* o : {"S", "s", ":", "x", "G", "#", ";", "\xFF", "\xC3", "\x80", "\xE0", "\xED"})
        classes[4].second.push_back(o);
    return classes;
}

Change draw_change(Draw& d, std::size_t size) {
    static const auto classes = character_classes();
    const auto& [class_name, chars] = classes[d.below(static_cast<std::uint32_t>(classes.size()))];
    const std::string& c = chars[d.below(static_cast<std::uint32_t>(chars.size()))];
    Change ch;
    ch.at = d.below(static_cast<std::uint32_t>(size));
    switch (d.below(3)) {
    case 0:
        ch.name = "insert " + class_name;
        ch.erase = 0;
        ch.put = c;
        ch.at = d.below(static_cast<std::uint32_t>(size + 1));
        ch.blank_put = class_name == "blank" || class_name == "format character";
        break;
    case 1:
        ch.name = "replace by " + class_name;
        ch.erase = 1;
        ch.put = c;
        ch.blank_put = false;
        break;
    default:
        ch.name = "delete";
        ch.erase = 1;
        ch.blank_put = false;
        break;
    }
    return ch;
}

class ObjectFileMutationTest : public EngineTest {
protected:
    // The loader's image of the file, false when the load failed.
    bool load(const std::string& file, Image& image) {
        objfiles::free_current_object_records();
        try {
            if (!objfiles::load_current_object_debug_file(file, 255, objfiles::LOAD_OBJECT_ONLY))
                return false;
        } catch (const shell::CommandException&) {
            return false; // "Elf Load Error...": a read beyond the end of the file ends the command
        }
        image = testsupport::memory_image();
        return true;
    }
    // The walk with sorting off, false when it refused the file.
    bool walk_unsorted(const std::string& file, Image& image) {
        engine::eng.object_file_name = file;
        engine::RecordSource source;
        if (!source.open(false)) return false;
        for (;;) {
            const engine::RecordSource::Next got = source.next();
            if (got == engine::RecordSource::Next::end) return true;
            if (got == engine::RecordSource::Next::unreadable) return false;
            for (std::uint32_t i = 0; i < source.length(); ++i)
                image[source.byte_address(i)] = source.data()[i];
        }
    }

    // Changes `changes` copies of the file and checks every load of them. `exempt` names the changes no
    // reader can tell from a valid file.
    void mutate(const std::string& name, const std::string& intact, const std::vector<Block>& blocks,
                bool text, int changes, const std::function<bool(const Change&)>& exempt = {}) {
        const std::string path = write_file(name, intact);
        Image whole;
        ASSERT_TRUE(load(path, whole)) << status_text();
        std::set<std::uint32_t> after_first;
        for (std::size_t k = 1; k < blocks.size(); ++k)
            for (std::uint32_t i = 0; i < blocks[k].bytes.size(); ++i)
                after_first.insert(blocks[k].address + i);
        ASSERT_EQ(whole.size(), after_first.size() + blocks[0].bytes.size());
        int loaded = 0, refused = 0;
        for (int seed = 1; seed <= changes; ++seed) {
            Draw d(static_cast<std::uint32_t>(seed));
            const Change ch = draw_change(d, intact.size());
            if (exempt && exempt(ch)) continue;
            std::string file = intact;
            file.replace(ch.at, ch.erase, ch.put);
            if (file == intact) continue;
            write_file(name, file);
            for (const bool sorted : {true, false}) {
                if (!sorted && !text) continue;
                Image got;
                const bool ok = sorted ? load(path, got) : walk_unsorted(path, got);
                ++(ok ? loaded : refused);
                if (!ok) continue;
                std::size_t missing = 0;
                for (const std::uint32_t a : after_first)
                    missing += got.count(a) == 0 ? 1 : 0;
                const std::string what = "seed " + std::to_string(seed) + ": " + ch.name + " " +
                                         ::testing::PrintToString(ch.put) + " at byte " +
                                         std::to_string(ch.at) + (sorted ? "" : ", sorting off");
                EXPECT_EQ(missing, 0u) << what;
                if (ch.blank_put && text) {
                    EXPECT_EQ(got, whole) << what;
                }
            }
        }
        // Both outcomes came up: the changes reached the records, and left some loadable.
        EXPECT_GT(loaded, 0);
        EXPECT_GT(refused, 0);
    }
};

// Blocks at addresses of every width, each line its own record.
const std::vector<Block>& text_blocks() {
    static const std::vector<Block> blocks = [] {
        std::vector<Block> b;
        const std::uint32_t addresses[] = {0x4000, 0xC010, 0x0F8020, 0x0FE0E0, 0x12345600, 0xC040, 0x0FFFF0};
        std::uint8_t v = 0x10;
        for (std::uint32_t a : addresses) {
            Bytes bytes(16);
            for (auto& x : bytes)
                x = v++;
            b.push_back({a, bytes});
        }
        return b;
    }();
    return blocks;
}

// The binary formats carry no check of their own: a change to the fields that say where the data goes
// (an ELF file's header and program headers, a byte of an IEEE-695 load pointer's address replaced by
// another) reads as another valid file, and the loader cannot tell. Every other change is checked, there
// as in the text formats: a byte put in or taken out anywhere in an IEEE-695 module moves the records
// after it, which the reader sees where the data part ends.
TEST_F(ObjectFileMutationTest, EveryFormatIsReadWholeOrRefused) {
    const std::vector<Block>& blocks = text_blocks();
    std::string items;
    for (const Block& b : blocks) {
        char a[16];
        std::snprintf(a, sizeof a, " %X:", b.address);
        items += a;
        for (std::uint8_t x : b.bytes)
            items += hex2(x);
    }
    // A module with a trailer part (its execution start) and one without, which ends at the module end.
    auto ieee695_module = [&](const std::string& options) {
        const std::string out = (dir / "intact.695").string();
        EXPECT_EQ(std::system(
                      (std::string(HALBROOK_BIN_DIR) + "/ieee695gen " + options + "-o '" + out + "'" + items)
                          .c_str()),
                  0);
        std::ifstream in(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string ieee695 = ieee695_module("-g C000 "), ieee695_plain = ieee695_module("");
    const std::string srecord = srecord_file(blocks);

    // The checksum of an S-record does not cover its type: a data line whose type turns into another data
    // type is a valid record of another address size (files of mixed sizes are common: srec_cat writes
    // them).
    auto srecord_type_swap = [&](const Change& ch) {
        return ch.erase == 1 && ch.put.size() == 1 && ch.at > 0 && srecord[ch.at - 1] == 'S' &&
               std::string("123").find(srecord[ch.at]) != std::string::npos &&
               std::string("123").find(ch.put[0]) != std::string::npos;
    };
    // ELF header and program header table (one 32-byte entry per block after the 52-byte header).
    auto elf_headers = [&](const Change& ch) { return ch.at < 52 + 32 * blocks.size(); };
    // The address bytes of an IEEE-695 module's load pointers (ASP: E2 D0, section, address).
    auto load_addresses = [](const std::string& module) {
        std::set<std::size_t> at;
        for (std::size_t i = 0; i + 3 < module.size(); ++i) {
            if (static_cast<unsigned char>(module[i]) != 0xE2 ||
                static_cast<unsigned char>(module[i + 1]) != 0xD0)
                continue;
            const unsigned char first = static_cast<unsigned char>(module[i + 3]);
            for (std::size_t k = 0; k < (first >= 0x80 ? 1u + (first & 0x0F) : 1u); ++k)
                at.insert(i + 3 + k);
        }
        // Seven pointers: three of 2, three of 3 and one of 4 address bytes, each after its length byte.
        EXPECT_EQ(at.size(), 3u * 3 + 3u * 4 + 5u);
        return at;
    };
    auto address_replaced = [](std::set<std::size_t> addresses) {
        return [addresses](const Change& ch) {
            return ch.erase == 1 && ch.put.size() == 1 && addresses.count(ch.at) != 0;
        };
    };
    struct Format {
        const char* name;
        std::string intact;
        bool text;
        std::function<bool(const Change&)> exempt;
    };
    const Format formats[] = {
        {"m.s19", srecord, true, srecord_type_swap},
        {"m.hex", intel_hex_file(blocks), true, {}},
        {"m.elf", elf_file(blocks), false, elf_headers},
        {"m.695", ieee695, false, address_replaced(load_addresses(ieee695))},
        {"without a trailer.695", ieee695_plain, false, address_replaced(load_addresses(ieee695_plain))},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        mutate(f.name, f.intact, blocks, f.text, 400, f.exempt);
    }
}

} // namespace
} // namespace enginetest
