// libFuzzer target: algorithm (.12P) files: read as the download reads them, every line through the
// keyword pass (no target: the keywords that need one fail cleanly) and the S-record decoder.
#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "fuzz_text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string path;
    if (path.empty()) {
        fuzztext::quiet_shell();
        engine::init_algfile();
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(base) + "/halbrook-fuzz-" + std::to_string(::getpid()) + ".12P";
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    engine::reset_algorithm_settings();
    std::vector<std::string> lines;
    if (!engine::read_algorithm_text(path, lines)) return 0;
    std::uint16_t crc = 0;
    (void)engine::test_crc(crc, path);
    for (const auto& line : lines) {
        try {
            (void)engine::apply_keyword_line(line);
        } catch (const shell::CommandException&) {
            // A keyword that needs the target ends the command this way without one.
        }
        engine::SrecLine rec;
        (void)engine::decode_srecord_line(line, true, rec);
    }
    return 0;
}
