// alg12p build HEADER.txt CODE.s19 OUT.12P   write an algorithm file
// alg12p check FILE.12P                      verify its CRC-16 (exit code 0 when it matches)
// alg12p crc TEXT                            the CRC-16 of a text, as four hexadecimal digits
#include "tools/alg12p/alg12p.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool read_file(const char* path, std::string* out) {
    // Binary mode keeps CR LF as stored, so split_lines and the CRC see the file's real bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Exit code 2 marks wrong arguments, apart from 1 for unreadable files, bad data or a CRC
// mismatch.
int usage() {
    std::fprintf(stderr, "usage: alg12p build HEADER SRECORDS OUT | check FILE | crc TEXT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    // Each command needs its exact argument count; any other count falls through to usage at the
    // end.
    if (std::strcmp(argv[1], "crc") == 0 && argc == 3) {
        std::string t = argv[2];
        // Sums the argument's bytes with no line end added: "AB" prints 4142.
        std::printf("%04X\n", alg12p::crc16(std::vector<std::uint8_t>(t.begin(), t.end())));
        return 0;
    }
    if (std::strcmp(argv[1], "check") == 0 && argc == 3) {
        std::string f;
        if (!read_file(argv[2], &f)) {
            std::fprintf(stderr, "alg12p: cannot read %s\n", argv[2]);
            return 1;
        }
        std::uint16_t c = 0;
        bool ok = alg12p::check(std::vector<std::uint8_t>(f.begin(), f.end()), &c);
        // The computed CRC is printed even on a mismatch or when no 0x1A was found.
        std::printf("%s CRC16=%04X %s\n", argv[2], c, ok ? "ok" : "MISMATCH");
        return ok ? 0 : 1;
    }
    if (std::strcmp(argv[1], "build") == 0 && argc == 5) {
        std::string header, srec;
        if (!read_file(argv[2], &header) || !read_file(argv[3], &srec)) {
            std::fprintf(stderr, "alg12p: cannot read the inputs\n");
            return 1;
        }
        std::vector<std::uint8_t> out;
        std::string error;
        if (!alg12p::build(alg12p::split_lines(header), srec, &out, &error)) {
            std::fprintf(stderr, "alg12p: %s\n", error.c_str());
            return 1;
        }
        // The output goes to OUT.tmp and is renamed only after that write succeeded, so a failed
        // write returns before OUT is touched; the .tmp file may remain.
        std::string tmp = std::string(argv[4]) + ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary);
            o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
            if (!o) {
                std::fprintf(stderr, "alg12p: cannot write %s\n", tmp.c_str());
                return 1;
            }
        }
        if (std::rename(tmp.c_str(), argv[4]) != 0) {
            std::fprintf(stderr, "alg12p: cannot write %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    return usage();
}
