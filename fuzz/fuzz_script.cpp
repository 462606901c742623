// libFuzzer target: chalbrook script lines through the tokenizer, one line at a time.
#include "cli/script_tokenizer.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        cli::init_script_tokenizer();
        ready = true;
    }
    for (const auto& line : fuzztext::lines(data, size)) {
        (void)cli::parse_script_line(line);
        (void)cli::trim(line);
    }
    return 0;
}
