// fwimage [--no-header | --plain] INPUT.s19 OUTPUT
// Encodes an S-record file as a pod firmware image file (default: scrambled with the header).
#include "tools/fwimage/fwimage.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    fwimage::Encoding encoding = fwimage::Encoding::scrambled_with_header;
    int i = 1;
    // Only one option is read, and only as the first argument; a second option is taken as a file
    // name, which leaves three arguments and the usage message.
    if (i < argc && std::strcmp(argv[i], "--no-header") == 0) {
        encoding = fwimage::Encoding::scrambled;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "--plain") == 0) {
        encoding = fwimage::Encoding::plain;
        ++i;
    }
    // Exactly INPUT and OUTPUT must remain; usage errors exit with 2, file errors with 1.
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: fwimage [--no-header | --plain] INPUT.s19 OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fwimage: cannot read %s\n", argv[i]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The input bytes are encoded as read, without parsing or checking the S-records.
    const std::string bytes = fwimage::encode_text(text.str(), encoding);
    std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the check makes a failed write show up here rather than unnoticed in the
    // destructor.
    if (!out.flush()) {
        std::fprintf(stderr, "fwimage: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    return 0;
}
