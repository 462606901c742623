// libFuzzer target: the number parser (typed addresses) and the shell's number routines, one line at a
// time.
#include "fuzz_text.h"
#include "shell/number_parser.h"
#include "shell/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzztext::quiet_shell();
        shell::init_number_parser();
        ready = true;
    }
    for (const auto& line : fuzztext::lines(data, size)) {
        shell::parse_number_string(line);
        std::int32_t l = 0;
        std::uint16_t w = 0;
        (void)shell::Str2Long(line, l);
        (void)shell::Str2Word(line, w);
    }
    return 0;
}
