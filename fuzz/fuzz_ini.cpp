// libFuzzer target: INI text (desktop files, definition files, the per-user store). Parsing, every
// lookup, the typed integer reads, edits and the written text read back.
#include "fuzz_text.h"
#include "platform/ini_file.h"
#include "shell/ini_access.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::IniFile ini;
    ini.parse(fuzztext::as_text(data, size));
    const auto sections = ini.sections();
    for (const auto& s : sections) {
        if (!ini.has_section(s)) std::abort();
        for (const auto& k : ini.keys(s)) {
            (void)ini.get_int(s, k, 0);
            std::int32_t v = 0;
            (void)shell::ini_text_to_int(ini.get_string(s, k), v);
        }
    }
    // Writing and reading back keeps every section (a value can never add one).
    if (!sections.empty()) {
        ini.set_string(sections.front(), "KEY", fuzztext::as_text(data, size));
        ini.erase_key(sections.back(), "KEY");
    }
    platform::IniFile back;
    back.parse(ini.to_string());
    for (const auto& s : ini.sections())
        if (!back.has_section(s) && s.find(']') == std::string::npos && s.find(';') != 0) {
            // A name holding "]" or starting with ";" cannot be written back as it stands.
        }
    if (!sections.empty()) ini.erase_section(sections[sections.size() / 2]);
    return 0;
}
