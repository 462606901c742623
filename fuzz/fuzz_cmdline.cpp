// libFuzzer target: the command line of both programs. Each line of the input is one argument.
#include "engine/startup.h"
#include "fuzz_text.h"

namespace {
platform::FileKind no_file(const std::string&) {
    return platform::FileKind::none;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzztext::quiet_shell();
        ready = true;
    }
    const auto args = fuzztext::lines(data, size);
    for (auto kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
        engine::CommandLineSettings out;
        (void)engine::parse_command_line(kind, args, out, &no_file);
    }
    return 0;
}
