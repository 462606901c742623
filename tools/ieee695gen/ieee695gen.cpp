// ieee695gen: writes a small absolute IEEE-695 object module.
//
//   ieee695gen [-p PROCESSOR] [-m MODULE] [-t TYPE] [-g START] -o OUT ITEM...
//
//   ITEM   ADDR:HEX      load data at ADDR (hexadecimal), the bytes as hexadecimal digit pairs
//          ADDR:HEX*N    the same bytes N times in a row, written once behind a repeat record
//   -p     processor name of the module-begin record (default 68HC12)
//   -m     module name (default the output's base name; "-" leaves it out)
//   -t     object format type in attribute 38 (1 absolute, 2 relocatable; default 1)
//   -g     execution start address (hexadecimal) in the trailer part
//   -x     a text file of debug records for the external and debug parts (below)
//
// Module layout: header part (MB, AD, the eight part pointers ASW0..ASW7), AD extension part (NN,
// attribute 37 format version, attribute 38 format type), environment part (empty), section part
// (one ST, SA and ASS per item), external part and debug part (from -x, else empty), data part (per item SB,
// ASP, then RE and LD records), trailer part (ASG when -g is given), module end ME.
//
// Debug records (-x): one record per line, words separated by blanks, "#" starts a comment. Numbers
// are decimal or 0x-hexadecimal; a name is one word, "-" for an empty one.
//   part external | part debug   following records go to that part (the debug part at first)
//   NN index name                NI index name
//   TY index code [number...]    the numbers are the rest of the record
//   ATN symbol type attribute [number...]   ATI symbol type attribute [number...]
//   ASN symbol value             ASI symbol value
//   BB type length name [number...]         BE [number...]
//   RAW hexbyte...               bytes as they stand (for damaged records)
//
// Each item is its own section, numbered from 1. Numbers take the shortest form (0..127 one byte,
// else 0x8n and n bytes, most significant first); the part pointers always take the 0x84 form so
// that the header's length does not depend on them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Item {
    std::uint32_t address = 0;
    Bytes data;
    std::uint32_t repeat = 0; // 0: no repeat record
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "ieee695gen: %s\n", why);
    std::fprintf(stderr, "usage: ieee695gen [-p PROCESSOR] [-m MODULE|-] [-t TYPE] [-g START] [-x DEBUG] -o "
                         "OUT ADDR:HEX[*N]...\n");
    std::exit(2);
}

void number(Bytes& out, std::uint32_t v) {
    if (v < 0x80) {
        out.push_back(static_cast<std::uint8_t>(v));
        return;
    }
    int n = v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
    out.push_back(static_cast<std::uint8_t>(0x80 + n));
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void number4(Bytes& out, std::uint32_t v) {
    out.push_back(0x84);
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void id(Bytes& out, const std::string& s) {
    if (s.size() > 127) usage("a name is longer than 127 characters");
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

std::uint32_t parse_hex(const std::string& s, const char* what) {
    if (s.empty() || s.size() > 8) usage(what);
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (*end != 0) usage(what);
    return static_cast<std::uint32_t>(v);
}

Item parse_item(const std::string& arg) {
    Item item;
    const auto colon = arg.find(':');
    if (colon == std::string::npos) usage("an item needs ADDR:HEX");
    item.address = parse_hex(arg.substr(0, colon), "bad item address");
    std::string hex = arg.substr(colon + 1);
    const auto star = hex.find('*');
    if (star != std::string::npos) {
        const std::string n = hex.substr(star + 1);
        char* end = nullptr;
        item.repeat = static_cast<std::uint32_t>(std::strtoul(n.c_str(), &end, 10));
        if (n.empty() || *end != 0) usage("bad repeat count");
        hex = hex.substr(0, star);
    }
    if (hex.empty() || hex.size() % 2) usage("item data must be pairs of hexadecimal digits");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        item.data.push_back(static_cast<std::uint8_t>(parse_hex(hex.substr(i, 2), "bad data byte")));
    }
    if (item.repeat != 0 && item.data.size() > 127)
        usage("repeated data must fit one load record (127 bytes)");
    return item;
}

std::uint32_t parse_number(const std::string& s) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end != 0) usage("bad number in the debug records");
    return static_cast<std::uint32_t>(v);
}

void debug_records(const std::string& file_name, Bytes& external, Bytes& debug) {
    std::ifstream in(file_name);
    if (!in) usage("cannot read the debug records");
    Bytes* out = &debug;
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        const std::string& r = w[0];
        auto name = [&](std::size_t i) { return w.at(i) == "-" ? std::string() : w.at(i); };
        auto numbers = [&](std::size_t from) {
            for (std::size_t i = from; i < w.size(); ++i)
                number(*out, parse_number(w[i]));
        };
        auto need = [&](std::size_t n) {
            if (w.size() < n) usage(("too few words: " + line).c_str());
        };
        if (r == "part") {
            need(2);
            out = w[1] == "external" ? &external : &debug;
        } else if (r == "NN" || r == "NI") {
            need(3);
            out->push_back(r == "NN" ? 0xF0 : 0xE8);
            number(*out, parse_number(w[1]));
            id(*out, name(2));
        } else if (r == "TY") {
            need(3);
            out->push_back(0xF2);
            number(*out, parse_number(w[1]));
            out->push_back(0xCE);
            number(*out, 0);
            number(*out, parse_number(w[2]));
            numbers(3);
        } else if (r == "ATN" || r == "ATI") {
            need(4);
            out->push_back(0xF1);
            out->push_back(r == "ATN" ? 0xCE : 0xC9);
            numbers(1);
        } else if (r == "ASN" || r == "ASI") {
            need(3);
            out->push_back(0xE2);
            out->push_back(r == "ASN" ? 0xCE : 0xC9);
            numbers(1);
        } else if (r == "BB") {
            need(4);
            out->push_back(0xF8);
            number(*out, parse_number(w[1]));
            number(*out, parse_number(w[2]));
            id(*out, name(3));
            numbers(4);
        } else if (r == "BE") {
            out->push_back(0xF9);
            numbers(1);
        } else if (r == "RAW") {
            for (std::size_t i = 1; i < w.size(); ++i)
                out->push_back(static_cast<std::uint8_t>(parse_hex(w[i], "bad raw byte")));
        } else {
            usage(("unknown debug record: " + r).c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string processor = "68HC12";
    std::string module;
    bool module_given = false;
    std::uint32_t format_type = 1;
    bool has_start = false;
    std::uint32_t start = 0;
    std::string out_name;
    std::string debug_name;
    std::vector<Item> items;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("option without its value");
            return argv[++i];
        };
        if (a == "-p")
            processor = value();
        else if (a == "-m") {
            module = value();
            module_given = true;
        } else if (a == "-t")
            format_type = parse_hex(value(), "bad type");
        else if (a == "-g") {
            start = parse_hex(value(), "bad start address");
            has_start = true;
        } else if (a == "-o")
            out_name = value();
        else if (a == "-x")
            debug_name = value();
        else if (!a.empty() && a[0] == '-')
            usage("unknown option");
        else
            items.push_back(parse_item(a));
    }
    if (out_name.empty()) usage("no output file");
    if (!module_given) {
        module = out_name.substr(
            out_name.find_last_of('/') == std::string::npos ? 0 : out_name.find_last_of('/') + 1);
        const auto dot = module.rfind('.');
        if (dot != std::string::npos) module.resize(dot);
    }

    // Parts after the header, each built on its own; the header then points at them.
    Bytes ad_extension;
    ad_extension.push_back(0xF0); // NN 1 = the module's name
    number(ad_extension, 1);
    id(ad_extension, module == "-" ? std::string() : module);
    const std::uint8_t atn[] = {0xF1, 0xCE}; // ATN: symbol 0, type 0, attribute, values
    ad_extension.insert(ad_extension.end(), atn, atn + 2);
    number(ad_extension, 0);
    number(ad_extension, 0);
    number(ad_extension, 37); // format version 4.1
    number(ad_extension, 4);
    number(ad_extension, 1);
    ad_extension.insert(ad_extension.end(), atn, atn + 2);
    number(ad_extension, 0);
    number(ad_extension, 0);
    number(ad_extension, 38);
    number(ad_extension, format_type);

    Bytes environment;
    Bytes sections;
    Bytes data;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const Item& it = items[k];
        const std::uint32_t n = static_cast<std::uint32_t>(k + 1);
        sections.push_back(0xE6); // ST n A S: absolute, access as a whole
        number(sections, n);
        sections.push_back(0xC1);
        sections.push_back(0xD3);
        id(sections, ".sec" + std::to_string(n));
        sections.push_back(0xE7); // SA n alignment 1
        number(sections, n);
        number(sections, 1);
        sections.push_back(0xE2); // ASS n size
        sections.push_back(0xD3);
        number(sections, n);
        number(sections, static_cast<std::uint32_t>(it.data.size() * (it.repeat ? it.repeat : 1)));

        data.push_back(0xE5); // SB n
        number(data, n);
        data.push_back(0xE2); // ASP n address
        data.push_back(0xD0);
        number(data, n);
        number(data, it.address);
        if (it.repeat) {
            data.push_back(0xF7);
            number(data, it.repeat);
        }
        for (std::size_t p = 0; p < it.data.size(); p += 127) {
            const std::size_t count = std::min<std::size_t>(127, it.data.size() - p);
            data.push_back(0xED);
            data.push_back(static_cast<std::uint8_t>(count));
            data.insert(data.end(), it.data.begin() + static_cast<long>(p),
                        it.data.begin() + static_cast<long>(p + count));
        }
    }
    Bytes trailer;
    if (has_start) {
        trailer.push_back(0xE2); // ASG ( start )
        trailer.push_back(0xC7);
        trailer.push_back(0xBE);
        number(trailer, start);
        trailer.push_back(0xBF);
    }

    Bytes external;
    Bytes debug;
    if (!debug_name.empty()) debug_records(debug_name, external, debug);

    Bytes header;
    header.push_back(0xE0); // MB processor [module]
    id(header, processor);
    if (module != "-") id(header, module);
    header.push_back(0xEC); // AD 8 bits per unit, 4 units per address, most significant first
    number(header, 8);
    number(header, 4);
    header.push_back(0xCD);
    const std::size_t header_size = header.size() + 8 * (2 + 1 + 5);
    const Bytes* parts[] = {&ad_extension, &environment, &sections, &external,
                            &debug,        &data,        &trailer,  nullptr};
    std::uint32_t offset = static_cast<std::uint32_t>(header_size);
    std::uint32_t part_offset[8] = {};
    for (int w = 0; w < 8; ++w) {
        // A part that is absent or empty has the pointer 0; the module end points at ME.
        const bool present = w == 7 || (parts[w] && !parts[w]->empty());
        part_offset[w] = present ? offset : 0;
        if (parts[w]) offset += static_cast<std::uint32_t>(parts[w]->size());
    }
    for (int w = 0; w < 8; ++w) {
        header.push_back(0xE2);
        header.push_back(0xD7);
        number(header, static_cast<std::uint32_t>(w));
        number4(header, part_offset[w]);
    }
    Bytes file = header;
    for (const Bytes* p : parts) {
        if (p) file.insert(file.end(), p->begin(), p->end());
    }
    file.push_back(0xE1); // ME

    std::FILE* f = std::fopen(out_name.c_str(), "wb");
    if (!f) usage("cannot write the output file");
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !ok) usage("cannot write the output file");
    return 0;
}
