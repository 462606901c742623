// libFuzzer target: the text of a .SER file: parsed, written back, counted on.
#include "engine/prog_serial.h"
#include "fuzz_text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzztext::quiet_shell();
        ready = true;
    }
    engine::init_prog_serial();
    const std::string text(fuzztext::as_text(data, size));
    if (engine::parse_serial_text(text)) {
        const std::string line = engine::format_serial_text();
        for (int i = 0; i < 3; ++i)
            (void)engine::increment_serial_number();
        // What the program writes it reads again.
        if (!engine::parse_serial_text(line)) std::abort();
    }
    engine::shutdown_prog_serial();
    return 0;
}
